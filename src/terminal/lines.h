// Lines of cells with their attribute tables, the ring that holds the
// screen's lines, and the compact store of the scrollback. Only the
// terminal's own files include this (through termint.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "terminal/cells.h"

// A line: this header, then `width` cell words. A cell's index i > 0 names
// entries[i - 1]; index 0 is the default attribute without marks. Screen
// lines own their entry table and grow it; lines kept in the scrollback are
// compact copies whose entries follow their cells in the same block.
struct Line {
    CellEntry *entries;
    uint32_t lattr;      // LINE_* bits
    uint16_t width;      // cells held
    uint16_t nentries;   // entries in use, counting index 0
    uint32_t *cells() { return reinterpret_cast<uint32_t *>(this + 1); }
    const uint32_t *cells() const { return reinterpret_cast<const uint32_t *>(this + 1); }
};
static_assert(sizeof(Line) == 8 + sizeof(void *));

// The low 16 bits of the attribute word of a scrollback line hold the
// number of columns the line had (0 on screen lines): its wrap bits mean
// nothing at another width.
inline constexpr uint32_t LINE_COLUMNS_MASK = 0x0000FFFFu;
// The line's entry table grows when it is next full instead of being
// compacted (the last compaction freed little): no attribute of the text.
inline constexpr uint32_t LINE_TABLE_GROW = 0x40000000u;
inline uint32_t &line_attr(Line *l) { return l->lattr; }
// The line's attribute bits as they apply with `columns` columns.
inline uint32_t line_attr_at(const Line *l, int columns) {
    uint32_t cols = l->lattr & LINE_COLUMNS_MASK;
    if (cols && int(cols) != columns)
        return l->lattr & LINE_SIZE_MASK;
    return l->lattr & ~(LINE_COLUMNS_MASK | LINE_TABLE_GROW);
}
// A cell of any line: a cell beyond the cells held is a default blank.
inline uint32_t line_cell(const Line *l, int x) { return x < l->width ? l->cells()[x] : BLANK_CELL; }
const CellEntry &line_entry(const Line *l, uint32_t index);
inline const CellEntry &cell_entry(const Line *l, uint32_t cell) { return line_entry(l, cell_index(cell)); }

// Screen lines: a line of `width` cells of `fill` (character and entry).
Line *line_new(int width, uint32_t fill_char, const CellEntry &fill);
void line_free(Line *l);
// The line resized to width (new cells blank, the attribute word keeps only
// its size bits); may return a new pointer.
Line *line_fit(Line *l, int width);
// Every cell becomes fill_char in fill, the attribute word 0, the table
// empty but for fill. used, when known, is the line's used width.
void line_blank(Line *l, uint32_t fill_char, const CellEntry &fill, int used = -1);
// The index of e in the line's table, adding it if needed (which may
// renumber the entries of the line's cells). hint is tried first and is set
// to the index found.
uint32_t line_intern(Line *l, const CellEntry &e, uint32_t *hint = nullptr);
// The index of e, or -1 when the line has no such entry (nothing is added).
int line_find(const Line *l, const CellEntry &e);
// Cell x of dst becomes cell sx of src (which may be another line).
void line_copy_cell(Line *dst, int x, const Line *src, int sx);
// Cells from the end that are default blanks.
int line_used_width(const Line *l);
// A screen line of `width` cells made from any line.
Line *line_dup(const Line *src, int width);

// A sequence of lines with constant-time access at both ends and by index;
// insertion and removal inside move the shorter side. The screen's rings
// own their lines; the scrollback's ring points into its pages.
class LineRing {
  public:
    LineRing() = default;
    LineRing(const LineRing &) = delete;
    LineRing &operator=(const LineRing &) = delete;
    void swap(LineRing &other) noexcept;

    int size() const { return count_; }
    Line *at(int i) const { return buf_[(start_ + unsigned(i)) & mask_]; }
    void set(int i, Line *line) { buf_[(start_ + unsigned(i)) & mask_] = line; }
    void push_back(Line *line);
    void push_front(Line *line);
    Line *pop_back();
    Line *pop_front();
    Line *remove_at(int i);
    void insert_at(int i, Line *line);
    // Forgets every line (owners free them first).
    void reset() { count_ = 0, start_ = 0; }
    size_t bytes() const { return buf_.capacity() * sizeof(Line *); }

  private:
    void grow();
    std::vector<Line *> buf_;
    unsigned start_ = 0, mask_ = 0;
    int count_ = 0;
};

// The screen's lines, owned.
class ScreenLines : public LineRing {
  public:
    ScreenLines() = default;
    ~ScreenLines() { clear(); }
    void clear();
};

// The scrollback: compact, unchangeable copies of the lines that left the
// screen, oldest first, packed into large pages. A copy holds the cells up
// to the last one that is not a default blank and, of a table of more than
// four entries, only the entries those cells use. Lines leave only at either end, so a page is released when its
// last line is gone.
class ScrollStore {
  public:
    ScrollStore() = default;
    ~ScrollStore();
    ScrollStore(const ScrollStore &) = delete;
    ScrollStore &operator=(const ScrollStore &) = delete;

    int size() const { return lines_.size(); }
    const Line *at(int i) const { return lines_.at(i); }
    // Returns the source's used width.
    int push_back(const Line *src);
    void pop_front();
    void pop_back();
    void clear();
    // Bytes held: pages, the index of lines.
    size_t bytes() const;

  private:
    struct Page {
        unsigned char *data;
        size_t size, used;
        int lines;
    };
    void *room(size_t n);
    void release(Page &p);
    LineRing lines_;
    // The last page given up, kept for the next one: a full scrollback gives
    // up and takes a page every few hundred lines, and handing them back to
    // the allocator had it return memory to the system and fault it in again.
    Page spare_{};
    std::deque<Page> pages_;  // oldest first; the last one takes new lines
};

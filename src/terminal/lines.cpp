// Lines of cells with their attribute tables, the ring that holds them and
// the scrollback's pages.
#include "terminal/lines.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "base/misc.h"
#include "terminal/termint.h"

namespace {

const CellEntry default_entry{};

size_t line_block(int width) { return sizeof(Line) + size_t(width) * sizeof(uint32_t); }

constexpr uint32_t ENTRIES_MAX = CELL_INDEX_LIMIT - 1;  // index 0 is not stored

// Tables are allocated in powers of two from 4 up (the last step stops at
// ENTRIES_MAX), so the room of a table follows from what it holds: never
// more than what was allocated for it.
uint32_t table_room(uint32_t stored, bool allocated) {
    if (!allocated)
        return 0;
    uint32_t c = 4;
    while (c < stored)
        c *= 2;
    return std::min(c, ENTRIES_MAX);
}

// Drops the entries no cell uses and renumbers the rest.
void line_compact(Line *l) {
    uint16_t map[CELL_INDEX_LIMIT];
    uint32_t n = l->nentries;
    std::memset(map, 0, sizeof(uint16_t) * n);
    uint32_t *c = l->cells();
    for (int x = 0; x < l->width; x++)
        map[cell_index(c[x])] = 1;
    uint32_t next = 1;
    for (uint32_t i = 1; i < n; i++) {
        if (!map[i])
            continue;
        if (next != i)
            l->entries[next - 1] = l->entries[i - 1];
        map[i] = uint16_t(next++);
    }
    if (next == n)
        return;
    for (int x = 0; x < l->width; x++) {
        uint32_t idx = cell_index(c[x]);
        if (idx)
            c[x] = make_cell(cell_char(c[x]), map[idx]);
    }
    l->nentries = uint16_t(next);
}

}  // namespace

const CellEntry &line_entry(const Line *l, uint32_t index) {
    return index == 0 || index >= l->nentries ? default_entry : l->entries[index - 1];
}

Line *line_new(int width, uint32_t fill_char, const CellEntry &fill) {
    Line *l = static_cast<Line *>(mem_new(1, line_block(width)));
    l->entries = nullptr;
    l->width = uint16_t(width);
    line_blank(l, fill_char, fill);
    return l;
}

void line_free(Line *l) {
    if (!l)
        return;
    mem_free(l->entries);
    mem_free(l);
}

Line *line_fit(Line *l, int width) {
    int old = l->width;
    if (old == width)
        return l;
    l = static_cast<Line *>(mem_resize(l, 1, line_block(width)));
    l->width = uint16_t(width);
    uint32_t *c = l->cells();
    for (int i = old; i < width; i++)
        c[i] = BLANK_CELL;
    l->lattr &= LINE_SIZE_MASK;
    return l;
}

void line_blank(Line *l, uint32_t fill_char, const CellEntry &fill, int used) {
    l->nentries = 1;
    l->lattr = 0;
    bool plain = (fill.attr.flags | fill.attr.fg | fill.attr.bg | fill.attr.ul | fill.marks.m[0]) == 0;
    uint32_t cell = make_cell(fill_char, plain ? 0 : line_intern(l, fill));
    // Past the used width every cell is a default blank already.
    int n = cell == BLANK_CELL && used >= 0 ? std::min<int>(used, l->width) : l->width;
    uint32_t *c = l->cells();
    uint64_t two = uint64_t(cell) << 32 | cell;
    int i = 0;
    for (; i + 2 <= n; i += 2)
        std::memcpy(c + i, &two, 8);
    if (i < n)
        c[i] = cell;
}

int line_find(const Line *l, const CellEntry &e) {
    if (e == default_entry)
        return 0;
    for (uint32_t i = 1; i < l->nentries; i++)
        if (l->entries[i - 1] == e)
            return int(i);
    return -1;
}

uint32_t line_intern(Line *l, const CellEntry &e, uint32_t *hint) {
    if ((e.attr.flags | e.attr.fg | e.attr.bg | e.attr.ul | e.marks.m[0]) == 0 && e == default_entry)
        return 0;
    uint32_t n = l->nentries;
    if (hint && *hint && *hint < n && l->entries[*hint - 1] == e)
        return *hint;
    // Newest first: what was added last is what is written next.
    for (uint32_t i = n - 1; i >= 1; i--) {
        if (l->entries[i - 1] == e) {
            if (hint)
                *hint = i;
            return i;
        }
    }
    uint32_t stored = n - 1;
    uint32_t room = table_room(stored, l->entries != nullptr);
    if (stored == room) {
        // A line redrawn in ever new colours collects entries no cell uses
        // any more: they go before the table grows.
        // Compacting costs a pass over the line: when the last one freed
        // less than a quarter of the table, the table grows instead. (A
        // larger table is a longer search on every new colour, so it grows
        // only when compacting stops paying.)
        if (stored >= 8 && !(l->lattr & LINE_TABLE_GROW)) {
            line_compact(l);
            stored = l->nentries - 1u;
            if (stored > room / 4)
                l->lattr |= LINE_TABLE_GROW;
        } else {
            l->lattr &= ~LINE_TABLE_GROW;
        }
        if (stored == room) {
            if (room == ENTRIES_MAX)
                return 0;  // cannot happen: a line has fewer cells than indices
            uint32_t cap = room ? std::min(2 * room, ENTRIES_MAX) : 4;
            l->entries = static_cast<CellEntry *>(mem_resize(l->entries, cap, sizeof(CellEntry)));
        }
    }
    uint32_t idx = l->nentries;
    l->entries[idx - 1] = e;
    l->nentries = uint16_t(idx + 1);
    if (hint)
        *hint = idx;
    return idx;
}

void line_copy_cell(Line *dst, int x, const Line *src, int sx) {
    uint32_t c = line_cell(src, sx);
    uint32_t idx = cell_index(c);
    if (dst != src && idx)
        idx = line_intern(dst, line_entry(src, idx));
    dst->cells()[x] = make_cell(cell_char(c), idx);
}

int line_used_width(const Line *l) {
    int n = l->width;
    const uint32_t *c = l->cells();
    // Four cells at a time while they are all blank.
    constexpr uint64_t two = uint64_t(BLANK_CELL) << 32 | BLANK_CELL;
    while (n >= 4) {
        uint64_t a, b;
        std::memcpy(&a, c + n - 4, 8);
        std::memcpy(&b, c + n - 2, 8);
        if ((a ^ two) | (b ^ two))
            break;
        n -= 4;
    }
    while (n > 0 && c[n - 1] == BLANK_CELL)
        n--;
    return n;
}

Line *line_dup(const Line *src, int width) {
    Line *l = line_new(width, BLANK_CELL, default_entry);
    int n = std::min<int>(width, src->width);
    if (src->nentries > 1) {
        uint32_t stored = src->nentries - 1u;
        uint32_t cap = table_room(stored, true);
        l->entries = static_cast<CellEntry *>(mem_resize(l->entries, cap, sizeof(CellEntry)));
        std::memcpy(l->entries, src->entries, stored * sizeof(CellEntry));
        l->nentries = src->nentries;
    }
    std::memcpy(l->cells(), src->cells(), size_t(n) * sizeof(uint32_t));
    l->lattr = line_attr_at(src, width);
    return l;
}

// ---- LineRing ----

void LineRing::swap(LineRing &other) noexcept {
    buf_.swap(other.buf_);
    std::swap(start_, other.start_);
    std::swap(mask_, other.mask_);
    std::swap(count_, other.count_);
}

void LineRing::grow() {
    size_t cap = buf_.empty() ? 16 : buf_.size() * 2;
    std::vector<Line *> nb(cap, nullptr);
    for (int i = 0; i < count_; i++)
        nb[size_t(i)] = at(i);
    buf_.swap(nb);
    start_ = 0;
    mask_ = unsigned(cap - 1);
}

void LineRing::push_back(Line *line) {
    if (size_t(count_) == buf_.size())
        grow();
    count_++;
    set(count_ - 1, line);
}

void LineRing::push_front(Line *line) {
    if (size_t(count_) == buf_.size())
        grow();
    start_ = (start_ - 1) & mask_;
    count_++;
    set(0, line);
}

Line *LineRing::pop_back() {
    assert(count_ > 0);
    Line *line = at(count_ - 1);
    count_--;
    return line;
}

Line *LineRing::pop_front() {
    assert(count_ > 0);
    Line *line = at(0);
    start_ = (start_ + 1) & mask_;
    count_--;
    return line;
}

Line *LineRing::remove_at(int i) {
    assert(i >= 0 && i < count_);
    Line *line = at(i);
    if (i < count_ / 2) {
        for (int k = i; k > 0; k--)
            set(k, at(k - 1));
        start_ = (start_ + 1) & mask_;
    } else {
        for (int k = i; k < count_ - 1; k++)
            set(k, at(k + 1));
    }
    count_--;
    return line;
}

void LineRing::insert_at(int i, Line *line) {
    assert(i >= 0 && i <= count_);
    if (size_t(count_) == buf_.size())
        grow();
    if (i < count_ / 2) {
        start_ = (start_ - 1) & mask_;
        count_++;
        for (int k = 0; k < i; k++)
            set(k, at(k + 1));
    } else {
        count_++;
        for (int k = count_ - 1; k > i; k--)
            set(k, at(k - 1));
    }
    set(i, line);
}

void ScreenLines::clear() {
    for (int i = 0; i < size(); i++)
        line_free(at(i));
    reset();
}

// ---- ScrollStore ----

namespace {

constexpr size_t PAGE_BYTES = 64 * 1024;

size_t round8(size_t n) { return (n + 7) & ~size_t(7); }

// On Windows cells are copied by this loop rather than memcpy: the
// runtime's memcpy (msvcrt) takes a third of the time of a scroll for these
// short copies (GCC would turn the loop back into a memcpy call). Elsewhere
// the C library's is the fastest.
#if defined(_WIN32)
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-loop-distribute-patterns")))
#endif
void copy_words(uint32_t *dst, const uint32_t *src, size_t n) {
    size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        uint64_t two;
        std::memcpy(&two, src + i, 8);
        std::memcpy(dst + i, &two, 8);
    }
    if (i < n)
        dst[i] = src[i];
}
#else
void copy_words(uint32_t *dst, const uint32_t *src, size_t n) {
    std::memcpy(dst, src, n * sizeof(uint32_t));
}
#endif

size_t stored_bytes(const Line *l) {
    return round8(line_block(l->width) + size_t(l->nentries - 1u) * sizeof(CellEntry));
}

}  // namespace

ScrollStore::~ScrollStore() {
    clear();
    mem_free(spare_.data);
}

void ScrollStore::release(Page &p) {
    if (!spare_.data && p.size == PAGE_BYTES)
        spare_ = Page{p.data, p.size, 0, 0};
    else
        mem_free(p.data);
}

void *ScrollStore::room(size_t n) {
    if (pages_.empty() || pages_.back().size - pages_.back().used < n) {
        if (!pages_.empty() && pages_.back().lines == 0) {
            release(pages_.back());
            pages_.pop_back();
        }
        if (spare_.data && n <= spare_.size) {
            pages_.push_back(spare_);
            spare_ = Page{};
        } else {
            size_t size = std::max(PAGE_BYTES, n);
            pages_.push_back(Page{static_cast<unsigned char *>(mem_new(1, size)), size, 0, 0});
        }
    }
    Page &p = pages_.back();
    unsigned char *at = p.data + p.used;
    p.used += n;
    p.lines++;
    // The page is memory not touched for long (the oldest lines were in it):
    // asking for it some lines ahead hides much of the wait for it.
    unsigned char *end = p.data + p.size;
    for (unsigned char *ahead = at + 2048, *stop = std::min(at + 2048 + n, end); ahead < stop; ahead += 64)
        __builtin_prefetch(ahead, 1);
    return at;
}

int ScrollStore::push_back(const Line *src) {
    int n = line_used_width(src);
    const uint32_t *sc = src->cells();
    uint32_t have = src->nentries;
    // Room for every entry; what the kept cells do not use is given back.
    size_t bytes = round8(line_block(n) + (have - 1) * sizeof(CellEntry));
    Line *l = static_cast<Line *>(room(bytes));
    uint32_t *dc = l->cells();
    l->width = uint16_t(n);
    uint32_t cols = src->lattr & LINE_COLUMNS_MASK;
    l->lattr = (src->lattr & ~LINE_COLUMNS_MASK) | (cols ? cols : src->width);
    l->entries = reinterpret_cast<CellEntry *>(dc + n);
    if (have <= 5) {
        // A small table goes along whole: checking which entries the kept
        // cells use costs more than the few bytes it could save.
        copy_words(dc, sc, size_t(n));
        if (have > 1)
            copy_words(reinterpret_cast<uint32_t *>(l->entries), reinterpret_cast<const uint32_t *>(src->entries),
                       (have - 1) * sizeof(CellEntry) / sizeof(uint32_t));
        l->nentries = uint16_t(have);
        lines_.push_back(l);
        return n;
    }
    // Only the entries the kept cells use go along, renumbered in order.
    uint16_t map[CELL_INDEX_LIMIT];
    std::memset(map, 0, sizeof(uint16_t) * have);
    for (int x = 0; x < n; x++) {
        uint32_t c = sc[x];
        dc[x] = c;
        map[cell_index(c)] = 1;
    }
    uint32_t kept = 1;
    for (uint32_t i = 1; i < have; i++)
        if (map[i])
            map[i] = uint16_t(kept++);
    if (kept != have) {
        for (int x = 0; x < n; x++) {
            uint32_t idx = cell_index(dc[x]);
            if (idx)
                dc[x] = make_cell(cell_char(dc[x]), map[idx]);
        }
    }
    for (uint32_t i = 1; i < have; i++)
        if (map[i])
            l->entries[map[i] - 1] = src->entries[i - 1];
    l->nentries = uint16_t(kept);
    pages_.back().used -= bytes - round8(line_block(n) + (kept - 1) * sizeof(CellEntry));
    lines_.push_back(l);
    return n;
}

void ScrollStore::pop_front() {
    lines_.pop_front();
    Page &p = pages_.front();
    if (--p.lines == 0) {
        if (pages_.size() > 1) {
            release(p);
            pages_.pop_front();
        } else {
            p.used = 0;
        }
    }
}

void ScrollStore::pop_back() {
    const Line *l = lines_.pop_back();
    Page &p = pages_.back();
    p.used -= stored_bytes(l);
    if (--p.lines == 0 && pages_.size() > 1) {
        release(p);
        pages_.pop_back();
    }
}

void ScrollStore::clear() {
    for (Page &p : pages_)
        mem_free(p.data);
    pages_.clear();
    lines_.reset();
}

size_t ScrollStore::bytes() const {
    size_t total = lines_.bytes() + spare_.size;
    for (const Page &p : pages_)
        total += p.size;
    return total;
}

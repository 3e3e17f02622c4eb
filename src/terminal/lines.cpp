// Lines of cells and the ring that holds them.
#include <algorithm>
#include <cassert>
#include <utility>

#include "base/misc.h"
#include "terminal/termint.h"

uint32_t *line_new(int width, uint32_t fill) {
    uint32_t *raw = mem_new_array<uint32_t>(size_t(width) + 2);
    raw[0] = uint32_t(width);
    uint32_t *line = raw + 1;
    for (int i = 0; i < width; i++)
        line[i] = fill;
    line[width] = 0;
    return line;
}

void line_free(uint32_t *line) {
    if (line)
        mem_free(line - 1);
}

uint32_t *line_fit(uint32_t *line, int width) {
    int old = line_width(line);
    if (old == width)
        return line;
    uint32_t attr = line[old] & LINE_SIZE_MASK;
    uint32_t *raw = static_cast<uint32_t *>(mem_resize(line - 1, size_t(width) + 2, sizeof(uint32_t)));
    raw[0] = uint32_t(width);
    line = raw + 1;
    for (int i = old; i < width; i++)
        line[i] = BLANK_CELL;
    line[width] = attr;
    return line;
}

void line_blank(uint32_t *line, uint32_t fill) {
    int w = line_width(line);
    std::fill(line, line + w, fill);
    line[w] = 0;
}

LineRing::~LineRing() { clear(); }

void LineRing::swap(LineRing &other) noexcept {
    buf_.swap(other.buf_);
    std::swap(start_, other.start_);
    std::swap(mask_, other.mask_);
    std::swap(count_, other.count_);
}

void LineRing::grow() {
    size_t cap = buf_.empty() ? 16 : buf_.size() * 2;
    std::vector<uint32_t *> nb(cap, nullptr);
    for (int i = 0; i < count_; i++)
        nb[size_t(i)] = at(i);
    buf_.swap(nb);
    start_ = 0;
    mask_ = unsigned(cap - 1);
}

void LineRing::push_back(uint32_t *line) {
    if (size_t(count_) == buf_.size())
        grow();
    count_++;
    set(count_ - 1, line);
}

void LineRing::push_front(uint32_t *line) {
    if (size_t(count_) == buf_.size())
        grow();
    start_ = (start_ - 1) & mask_;
    count_++;
    set(0, line);
}

uint32_t *LineRing::pop_back() {
    assert(count_ > 0);
    uint32_t *line = at(count_ - 1);
    count_--;
    return line;
}

uint32_t *LineRing::pop_front() {
    assert(count_ > 0);
    uint32_t *line = at(0);
    start_ = (start_ + 1) & mask_;
    count_--;
    return line;
}

uint32_t *LineRing::remove_at(int i) {
    assert(i >= 0 && i < count_);
    uint32_t *line = at(i);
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

void LineRing::insert_at(int i, uint32_t *line) {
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

void LineRing::clear() {
    for (int i = 0; i < count_; i++)
        line_free(at(i));
    count_ = 0;
    start_ = 0;
}

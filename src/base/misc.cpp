/*
 * Supplies common helpers: allocation that ends the process through fatal_exit instead of
 * reporting failure, string building, fixed-size text fields, percent and base64 encoding, and
 * file names. Both allocators test the requested size before they multiply it out. A Filename is a
 * fixed field, so it is written through str_to_field and compared through field_text, and takes
 * over their cutting and terminating.
 */
#include "base/misc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/fatal.h"

namespace {
[[noreturn]] void out_of_memory() {
    fatal_exit(FatalKind::OutOfMemory, "Out of memory!");
}

// Divides rather than multiplies, so the test itself cannot overflow. Requests stop at 2147483647
// bytes: with size 8, a count of 268435455 passes and 268435456 does not.
bool too_big(size_t count, size_t size) {
    return size != 0 && count > size_t(2147483647) / size;
}
}  // namespace

void *mem_new(size_t count, size_t size) {
    if (too_big(count, size))
        out_of_memory();
    size_t bytes = count * size;
    // malloc(0) may return null, which the next test would take for exhaustion.
    void *p = std::malloc(bytes ? bytes : 1);
    if (!p)
        out_of_memory();
    return p;
}

void *mem_resize(void *ptr, size_t count, size_t size) {
    if (too_big(count, size))
        out_of_memory();
    size_t bytes = count * size;
    // A size of 0 could make realloc free the block and return null, hence at least 1 byte here
    // too.
    void *p = std::realloc(ptr, bytes ? bytes : 1);
    if (!p)
        out_of_memory();
    return p;
}

void mem_free(void *ptr) { std::free(ptr); }

void mem_install_new_handler() { std::set_new_handler(out_of_memory); }

void mem_wipe(void *ptr, size_t len) {
    volatile unsigned char *p = static_cast<volatile unsigned char *>(ptr);
    while (len--)
        *p++ = 0;
}

std::string str_copy(const char *text) { return text ? std::string(text) : std::string(); }

std::string str_join(std::initializer_list<std::string_view> parts) {
    size_t total = 0;
    for (auto p : parts)
        total += p.size();
    std::string out;
    out.reserve(total);
    for (auto p : parts)
        out.append(p);
    return out;
}

std::string str_vformat(const char *fmt, va_list ap) {
    std::string buf(512, '\0');
    for (;;) {
        va_list aq;
        // vsnprintf uses up the list it is given, so each pass needs its own copy; ap itself stays
        // with the caller to end.
        va_copy(aq, ap);
        int len = std::vsnprintf(buf.data(), buf.size(), fmt, aq);
        va_end(aq);
        if (len >= 0 && size_t(len) < buf.size()) {
            buf.resize(size_t(len));
            return buf;
        }
        // A 600-character result returns 600 on the first pass, the buffer grows to 601 for the
        // terminator, and the second pass fits. A length of exactly 512 also needs that second
        // pass.
        buf.resize(len > 0 ? size_t(len) + 1 : buf.size() + 512);
    }
}

std::string str_format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = str_vformat(fmt, ap);
    va_end(ap);
    return s;
}

void str_to_field(char *field, size_t size, std::string_view text) {
    if (size == 0)
        return;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

std::string_view field_text(const char *field, size_t size) {
    const void *end = std::memchr(field, '\0', size);
    return std::string_view(field, end ? size_t(static_cast<const char *>(end) - field) : size);
}

std::string percent_encode(std::string_view text, bool (*escape)(unsigned char c, size_t index)) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        // Unsigned, so that byte 0xE9 picks hex digits 14 and 9 and gives "%E9"; a negative char
        // would index before the table.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (escape(c, i)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

void base64_atom(const unsigned char *in, int count, char *out) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Missing bytes count as zero bits in the 24-bit group. The single byte 0x4D gives 0x4D0000,
    // whose top two sextets are 19 and 16, so the output is "TQ==".
    uint32_t word = uint32_t(in[0]) << 16;
    if (count > 1)
        word |= uint32_t(in[1]) << 8;
    if (count > 2)
        word |= in[2];
    out[0] = alphabet[(word >> 18) & 0x3F];
    out[1] = alphabet[(word >> 12) & 0x3F];
    out[2] = count > 1 ? alphabet[(word >> 6) & 0x3F] : '=';
    out[3] = count > 2 ? alphabet[word & 0x3F] : '=';
}

Filename filename_from_text(std::string_view text) {
    Filename f;
    str_to_field(f.path, text);
    return f;
}

const char *filename_text(const Filename &f) { return f.path; }

// Compares byte for byte up to the terminator, so a difference in letter case makes two names
// different.
bool filename_same(const Filename &a, const Filename &b) {
    return field_text(a.path) == field_text(b.path);
}

bool filename_empty(const Filename &f) { return f.path[0] == '\0'; }

// A variable that is set but empty gives an empty string, not nullopt.
std::optional<std::string> x_display_name() {
    const char *d = std::getenv("DISPLAY");
    if (!d)
        return std::nullopt;
    return std::string(d);
}

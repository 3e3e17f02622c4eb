// Allocation that never fails, owned strings, base64, file names.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The program's name as shown in captions and titles.
inline constexpr const char *appname = "Ravokyn";

// Memory. These never return null: exhaustion ends the program with
// "Out of memory!" (fatal_exit).
void *mem_new(size_t count, size_t size);
void *mem_resize(void *ptr, size_t count, size_t size);
void mem_free(void *ptr);

template <class T> T *mem_new_array(size_t count) {
    return static_cast<T *>(mem_new(count, sizeof(T)));
}

// Makes operator new end the program the same way instead of throwing.
void mem_install_new_handler();

// Overwrites memory so that a secret does not outlive its use; the compiler
// may not remove it as a dead store.
void mem_wipe(void *ptr, size_t len);

// Owned strings.
std::string str_copy(const char *text);
std::string str_join(std::initializer_list<std::string_view> parts);
std::string str_vformat(const char *fmt, va_list ap);
std::string str_format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Copies text into a fixed field of `size` bytes, cutting it to size-1 and
// always terminating it.
void str_to_field(char *field, size_t size, std::string_view text);
template <size_t N> void str_to_field(char (&field)[N], std::string_view text) {
    str_to_field(field, N, text);
}
// The text of a fixed field up to its terminator or its end.
std::string_view field_text(const char *field, size_t size);
template <size_t N> std::string_view field_text(const char (&field)[N]) {
    return field_text(field, N);
}

// Writes each byte for which escape(byte, index) holds as "%" and two
// upper-case hexadecimal digits, and every other byte as itself.
std::string percent_encode(std::string_view text, bool (*escape)(unsigned char c, size_t index));

// One group of base64: 1 to 3 bytes in, 4 characters out.
void base64_atom(const unsigned char *in, int count, char *out);

// A path of at most 259 characters.
struct Filename {
    char path[260];
};
Filename filename_from_text(std::string_view text);
const char *filename_text(const Filename &f);
bool filename_same(const Filename &a, const Filename &b);
bool filename_empty(const Filename &f);

// Font name, bold flag, height (points if positive, pixels if negative, the
// font's own default if 0) and character set.
struct FontSpec {
    char name[64];
    int isbold;
    int height;
    int charset;
};

// The DISPLAY environment variable, if set.
std::optional<std::string> x_display_name();

// Little helpers for the wire formats that many parts share.
inline uint32_t get_uint32_be(const void *p) {
    const unsigned char *b = static_cast<const unsigned char *>(p);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}
inline void put_uint32_be(void *p, uint32_t v) {
    unsigned char *b = static_cast<unsigned char *>(p);
    b[0] = v >> 24; b[1] = v >> 16; b[2] = v >> 8; b[3] = v;
}
inline uint16_t get_uint16_be(const void *p) {
    const unsigned char *b = static_cast<const unsigned char *>(p);
    return uint16_t((b[0] << 8) | b[1]);
}
inline void put_uint16_be(void *p, uint16_t v) {
    unsigned char *b = static_cast<unsigned char *>(p);
    b[0] = v >> 8; b[1] = uint8_t(v);
}

// The platform's code-page conversions. On Windows these are the system's
// own; natively a small layer of ours stands in for the code pages the
// terminal offers (the Windows single-byte sets, the OEM sets 437 and 850,
// KOI8-R and Latin-1), so that the portable code can be tested.
#pragma once

#include <cstdint>

// Flag for cp_to_wide: control bytes become their OEM glyphs.
inline constexpr int CPF_GLYPH_CHARS = 1;

int cp_ansi();
int cp_oem();
// Whether the platform knows the code page; *max_char_size gets its
// longest byte sequence (1 for single-byte sets).
bool cp_info(int codepage, int *max_char_size);
bool cp_is_lead_byte(int codepage, uint8_t byte);
// Returns the unit count, 0 on failure (an unknown code page, an undefined
// byte or too little room).
int cp_to_wide(int codepage, int flags, const char *bytes, int len, char16_t *out, int outsize);
// Returns the byte count, 0 on failure. Units without a mapping become
// default_char (or "?") and set *used_default.
int cp_from_wide(int codepage, const char16_t *text, int len, char *out, int outsize,
                 const char *default_char, int *used_default);

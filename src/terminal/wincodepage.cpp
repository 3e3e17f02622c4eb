// The platform's code-page conversions on Windows.
#include <windows.h>

#include "terminal/codepage.h"

// Wraps the Win32 code-page calls in plain int and bool functions, handing code page numbers
// straight through. The two converters take explicit lengths and return the number of units
// written, without adding a terminator; they return 0 for empty input, for no room, and when
// Windows refuses the conversion.
int cp_ansi() { return int(GetACP()); }
int cp_oem() { return int(GetOEMCP()); }

bool cp_info(int codepage, int *max_char_size) {
    CPINFO info;
    if (!GetCPInfo(UINT(codepage), &info)) {
        if (max_char_size)
            *max_char_size = 0;
        return false;
    }
    if (max_char_size)
        *max_char_size = int(info.MaxCharSize);
    return true;
}

bool cp_is_lead_byte(int codepage, uint8_t byte) {
    return IsDBCSLeadByteEx(UINT(codepage), byte) != 0;
}

int cp_to_wide(int codepage, int flags, const char *bytes, int len, char16_t *out, int outsize) {
    // With an output size of 0 the Win32 call would report the size needed instead of converting,
    // so that case ends here.
    if (len <= 0 || outsize <= 0)
        return 0;
    DWORD f = (flags & CPF_GLYPH_CHARS) ? MB_USEGLYPHCHARS : 0;
    return MultiByteToWideChar(UINT(codepage), f, bytes, len, reinterpret_cast<wchar_t *>(out),
                               outsize);
}

int cp_from_wide(int codepage, const char16_t *text, int len, char *out, int outsize,
                 const char *default_char, int *used_default) {
    // Cleared ahead of the early return, so the flag is defined for empty input too.
    if (used_default)
        *used_default = 0;
    if (len <= 0 || outsize <= 0)
        return 0;
    BOOL used = FALSE;
    // UTF-8 accepts neither a default character nor the used flag.
    bool utf8 = codepage == 65001;
    int n = WideCharToMultiByte(UINT(codepage), 0, reinterpret_cast<const wchar_t *>(text), len,
                                out, outsize, utf8 ? nullptr : default_char,
                                utf8 ? nullptr : &used);
    if (used_default)
        *used_default = used ? 1 : 0;
    return n;
}

// Drawing runs of cells and the cursor, character widths and the colours.
#include <algorithm>
#include <cstring>

// unicode.h declares CP_UTF8, a macro of windows.h: it comes first.
#include "terminal/unicode.h"

#include "frontend/winwindow.h"
#include "terminal/cells.h"
#include "terminal/terminal.h"

namespace {

const UnicodeData *tables() { return session().unicode_tables; }

// The cursor text and cursor colours of a block cursor.
uint32_t block_cursor_attr(uint32_t attr) {
    const WindowState &w = wstate();
    attr &= ~(CELL_COLOUR_MASK | CELL_REVERSE | CELL_BLINK);
    attr |= (uint32_t(COLOUR_CURSOR_TEXT) << CELL_FG_SHIFT) | (uint32_t(COLOUR_CURSOR) << CELL_BG_SHIFT);
    if (w.bold_mode == BOLD_AS_COLOUR)
        attr &= ~CELL_BOLD;
    return attr;
}

bool big_cursor() {
    Terminal *term = session().terminal;
    return wcfg().CurType == 0 || (term && terminal_modes(term).large_cursor);
}

void draw_line(HDC hdc, int x1, int y1, int x2, int y2, COLORREF colour) {
    HPEN pen = CreatePen(PS_SOLID, 0, colour);
    HGDIOBJ old = SelectObject(hdc, pen);
    MoveToEx(hdc, x1, y1, nullptr);
    LineTo(hdc, x2, y2);
    SelectObject(hdc, old);
    DeleteObject(pen);
}

}  // namespace

void palette_build() {
    WindowState &w = wstate();
    const Config &cfg = wcfg();
    SystemColours sys{};
    auto sysc = [](int idx) {
        COLORREF c = GetSysColor(idx);
        return Rgb{GetRValue(c), GetGValue(c), GetBValue(c)};
    };
    sys.window_text = sysc(COLOR_WINDOWTEXT);
    sys.window = sysc(COLOR_WINDOW);
    sys.highlight_text = sysc(COLOR_HIGHLIGHTTEXT);
    sys.highlight = sysc(COLOR_HIGHLIGHT);
    palette_from_config(cfg, &sys, w.slots);

    if (w.palette) {
        DeleteObject(w.palette);
        w.palette = nullptr;
    }
    bool palette_display = false;
    if (cfg.TryPalette && w.hwnd) {
        HDC hdc = GetDC(w.hwnd);
        palette_display = (GetDeviceCaps(hdc, RASTERCAPS) & RC_PALETTE) != 0;
        ReleaseDC(w.hwnd, hdc);
    }
    if (palette_display) {
        std::vector<unsigned char> buf(sizeof(LOGPALETTE) + PALETTE_SLOTS * sizeof(PALETTEENTRY));
        auto *lp = reinterpret_cast<LOGPALETTE *>(buf.data());
        lp->palVersion = 0x300;
        lp->palNumEntries = PALETTE_SLOTS;
        for (int i = 0; i < PALETTE_SLOTS; i++) {
            lp->palPalEntry[i].peRed = w.slots[i].r;
            lp->palPalEntry[i].peGreen = w.slots[i].g;
            lp->palPalEntry[i].peBlue = w.slots[i].b;
            lp->palPalEntry[i].peFlags = PC_NOCOLLAPSE;
        }
        w.palette = CreatePalette(lp);
        HDC hdc = GetDC(w.hwnd);
        palette_realise(hdc);
        ReleaseDC(w.hwnd, hdc);
    }
    for (int i = 0; i < PALETTE_SLOTS; i++) {
        const Rgb &c = w.slots[i];
        w.colours[i] = w.palette ? PALETTERGB(c.r, c.g, c.b) : RGB(c.r, c.g, c.b);
    }
}

void palette_realise(HDC hdc) {
    WindowState &w = wstate();
    if (w.palette) {
        SelectPalette(hdc, w.palette, FALSE);
        RealizePalette(hdc);
    }
}

void palette_apply_slot(int slot, int r, int g, int b) {
    WindowState &w = wstate();
    w.slots[slot] = Rgb{uint8_t(r), uint8_t(g), uint8_t(b)};
    w.colours[slot] = w.palette ? PALETTERGB(r, g, b) : RGB(r, g, b);
    if (w.palette) {
        PALETTEENTRY pe{uint8_t(r), uint8_t(g), uint8_t(b), PC_NOCOLLAPSE};
        SetPaletteEntries(w.palette, UINT(slot), 1, &pe);
    }
}

void window_fill_background(HDC hdc, const RECT &r) {
    HBRUSH brush = CreateSolidBrush(wstate().colours[SLOT_DEFAULT_BG]);
    FillRect(hdc, &r, brush);
    DeleteObject(brush);
}

int window_char_width(TermDrawCtx *dc, int uc) {
    WindowState &w = wstate();
    if (!w.font_dual_width)
        return 1;
    const UnicodeData *ucs = tables();
    if (cell_is_page_char(uint32_t(uc)) && ucs) {
        uint32_t page = uint32_t(uc) & CELL_PAGE_MASK;
        unsigned b = unsigned(uc) & 0xFF;
        if (page == PAGE_ASCII)
            uc = ucs->table_line[b];
        else if (page == PAGE_LINEDRAW)
            uc = ucs->table_linedraw[b];
        else if (page == PAGE_SCOACS)
            uc = ucs->table_scoacs[b];
    }
    if (uc >= 0x20 && uc < 0x7F)
        return 1;
    HDC hdc = dc ? dc->hdc : nullptr;
    bool own = false;
    if (!hdc) {
        hdc = GetDC(w.hwnd);
        own = true;
    }
    INT px = 0;
    bool ok;
    if (cell_is_font_byte(uint32_t(uc))) {
        if (w.dbcs_font) {
            if (own)
                ReleaseDC(w.hwnd, hdc);
            return 1;
        }
        HFONT f = (uint32_t(uc) & CELL_PAGE_MASK) == PAGE_OEM ? font_variant(FV_OEM) : w.fonts[0];
        if (!f) {
            if (own)
                ReleaseDC(w.hwnd, hdc);
            return 1;
        }
        HGDIOBJ old = SelectObject(hdc, f);
        ok = GetCharWidth32A(hdc, UINT(uc & 0xFF), UINT(uc & 0xFF), &px) != 0;
        SelectObject(hdc, old);
    } else {
        HGDIOBJ old = SelectObject(hdc, w.fonts[0]);
        ok = GetCharWidth32W(hdc, UINT(uc), UINT(uc), &px) != 0;
        SelectObject(hdc, old);
    }
    if (own)
        ReleaseDC(w.hwnd, hdc);
    if (!ok)
        return 0;
    return (px + w.font_width / 2 - 1) / w.font_width;
}

void window_draw_text(TermDrawCtx *dc, int x, int y, const char *text, int len, uint32_t attr,
                      int lattr) {
    WindowState &w = wstate();
    const Config &cfg = wcfg();
    if (!dc || len <= 0)
        return;
    HDC hdc = dc->hdc;
    int rows, cols;
    window_term_size(&rows, &cols);
    lattr &= int(LINE_SIZE_MASK);

    int char_width = w.font_width * (lattr != int(LINE_NORMAL) ? 2 : 1);
    int advance = char_width * ((attr & CELL_WIDE) ? 2 : 1);
    if (lattr != int(LINE_NORMAL) && x * 2 >= cols)
        return;

    if ((attr & 0xFF) == TCUR_ACTIVE && big_cursor())
        attr = block_cursor_attr(attr);

    int variant = 0;
    if (cfg.FontVTMode != 3) {
        if (lattr == int(LINE_WIDE))
            variant |= FV_WIDE;
        else if (lattr == int(LINE_TOP) || lattr == int(LINE_BOTTOM))
            variant |= FV_WIDE | FV_HIGH;
    }
    if (attr & CELL_NARROW)
        variant |= FV_NARROW;

    int page = int((attr >> 8) & 0xFF);
    int text_adjust = 0;
    bool force_manual_underline = false;
    std::string bytes(text, size_t(len));
    const UnicodeData *ucs = tables();
    if (page == 0x23 && len > 0 && uint8_t(bytes[0]) >= 0xBA && uint8_t(bytes[0]) <= 0xBD) {
        // Scan lines: the horizontal line moved up or down.
        static const int shift_fifths[4] = {-2, -1, 1, 2};
        text_adjust = shift_fifths[uint8_t(bytes[0]) - 0xBA] * w.font_height / 5;
        if (lattr == int(LINE_TOP) || lattr == int(LINE_BOTTOM))
            text_adjust *= 2;
        uint16_t q = ucs ? ucs->table_linedraw['q'] : 0x2500;
        page = q >> 8;
        std::fill(bytes.begin(), bytes.end(), char(q & 0xFF));
        if (attr & CELL_UNDERLINE) {
            force_manual_underline = true;
        }
    }
    bool replacement = page >= 0xD8 && page <= 0xDB;
    if (page == int(PAGE_OEM >> 8))
        variant |= FV_OEM;
    if ((attr & CELL_BOLD) && w.bold_mode == BOLD_AS_FONT)
        variant |= FV_BOLD;
    if ((attr & CELL_UNDERLINE) && w.und_mode == UNDERLINE_BY_FONT)
        variant |= FV_UNDERLINE;
    HFONT font = font_variant(variant);
    if (!font) {
        if (variant & FV_UNDERLINE)
            force_manual_underline = true;
        variant &= ~(FV_BOLD | FV_UNDERLINE);
        font = font_variant(variant);
        if (!font)
            font = w.fonts[0];
    }
    if (force_manual_underline == false && (attr & CELL_UNDERLINE) && w.und_mode == UNDERLINE_BY_LINE)
        force_manual_underline = true;

    int fg = cell_fg(attr), bg = cell_bg(attr);
    int fg_slot = palette_slot_of_colour(fg % 24), bg_slot = palette_slot_of_colour(bg % 24);
    if (attr & CELL_REVERSE)
        std::swap(fg_slot, bg_slot);
    if (w.bold_mode == BOLD_AS_COLOUR && (attr & CELL_BOLD))
        fg_slot |= (fg_slot < 16 || fg_slot == 16 || fg_slot == 18) ? 1 : 0;
    if (w.bold_mode == BOLD_AS_COLOUR && (attr & CELL_BLINK))
        bg_slot |= (bg_slot < 16 || bg_slot == 16 || bg_slot == 18) ? 1 : 0;
    COLORREF fgc = w.colours[fg_slot], bgc = w.colours[bg_slot];

    RECT line_box;
    line_box.left = w.offset_width + x * char_width;
    line_box.top = w.offset_height + y * w.font_height;
    line_box.right = line_box.left + advance * len;
    int text_right = w.offset_width + w.font_width * cols;
    if (line_box.right > text_right)
        line_box.right = text_right;
    line_box.bottom = line_box.top + w.font_height;
    int ty = line_box.top - (lattr == int(LINE_BOTTOM) ? w.font_height : 0) + text_adjust;

    if (w.advances.size() < size_t(len) + 16)
        w.advances.resize(size_t(len) + 16);
    std::fill(w.advances.begin(), w.advances.begin() + len, advance);

    HGDIOBJ oldfont = SelectObject(hdc, font);
    SetTextColor(hdc, fgc);
    SetBkColor(hdc, bgc);
    SetBkMode(hdc, OPAQUE);
    UINT opaque = ETO_CLIPPED | ETO_OPAQUE;

    bool shadow = (attr & CELL_BOLD) && w.bold_mode == BOLD_AS_SHADOW;
    auto draw_wide = [&](int dx) {
        ExtTextOutW(hdc, line_box.left + dx, ty, dx ? ETO_CLIPPED : opaque, &line_box,
                    w.wide.data(), UINT(w.wide.size()), w.advances.data());
    };

    if (replacement) {
        w.wide.assign(size_t(len), L'\xFFFD');
        draw_wide(0);
        if (shadow) {
            SetBkMode(hdc, TRANSPARENT);
            draw_wide(-1);
        }
    } else if (w.dbcs_font && page == int(PAGE_ANSI >> 8)) {
        // Double-byte text: a lead and trail byte become one character of
        // two cells.
        w.wide.clear();
        std::vector<INT> adv;
        for (int i = 0; i < len;) {
            wchar_t wc[2];
            int nb = (i + 1 < len && IsDBCSLeadByteEx(UINT(w.font_codepage), BYTE(bytes[size_t(i)]))) ? 2 : 1;
            int n = MultiByteToWideChar(UINT(w.font_codepage), MB_USEGLYPHCHARS, bytes.data() + i, nb, wc, 2);
            if (n <= 0) {
                wc[0] = L'\xFFFD';
                n = 1;
            }
            w.wide.push_back(wc[0]);
            adv.push_back(advance * nb);
            i += nb;
        }
        ExtTextOutW(hdc, line_box.left, ty, opaque, &line_box, w.wide.data(), UINT(w.wide.size()), adv.data());
        if (shadow) {
            SetBkMode(hdc, TRANSPARENT);
            ExtTextOutW(hdc, line_box.left - 1, ty, ETO_CLIPPED, &line_box, w.wide.data(),
                        UINT(w.wide.size()), adv.data());
        }
    } else if (page == int(PAGE_OEM >> 8) || page == int(PAGE_ANSI >> 8)) {
        UINT flags = opaque;
        if (w.bg_on && bg_slot == SLOT_DEFAULT_BG && w.bg_dc) {
            // The picture is anchored to the screen.
            POINT origin{line_box.left, line_box.top};
            ClientToScreen(w.hwnd, &origin);
            BitBlt(hdc, line_box.left, line_box.top, line_box.right - line_box.left,
                   line_box.bottom - line_box.top, w.bg_dc, origin.x, origin.y, SRCCOPY);
            SetBkMode(hdc, TRANSPARENT);
            flags = ETO_CLIPPED;
        }
        ExtTextOutA(hdc, line_box.left, ty, flags, &line_box, bytes.data(), UINT(len), w.advances.data());
        if (shadow) {
            SetBkMode(hdc, TRANSPARENT);
            ExtTextOutA(hdc, line_box.left - 1, ty, ETO_CLIPPED, &line_box, bytes.data(), UINT(len),
                        w.advances.data());
        }
    } else {
        w.wide.resize(size_t(len));
        for (int i = 0; i < len; i++)
            w.wide[size_t(i)] = wchar_t((page << 8) | uint8_t(bytes[size_t(i)]));
        draw_wide(0);
        if (shadow) {
            SetBkMode(hdc, TRANSPARENT);
            draw_wide(-1);
        }
    }
    SelectObject(hdc, oldfont);

    if (force_manual_underline && (attr & CELL_UNDERLINE) && lattr != int(LINE_TOP)) {
        int dy = w.descent;
        if (lattr == int(LINE_BOTTOM))
            dy = 2 * w.descent - w.font_height;
        if (dy >= 0 && dy < w.font_height)
            draw_line(hdc, line_box.left, line_box.top + dy, line_box.right, line_box.top + dy, fgc);
    }
}

void window_draw_cursor(TermDrawCtx *dc, int x, int y, const char *text, int len, uint32_t attr,
                        int lattr) {
    WindowState &w = wstate();
    if (!dc)
        return;
    HDC hdc = dc->hdc;
    int kind = int(attr & 0xFF);
    int type = wcfg().CurType;
    lattr &= int(LINE_SIZE_MASK);
    bool big = big_cursor();
    int char_width = w.font_width * (lattr != int(LINE_NORMAL) ? 2 : 1);
    COLORREF cursor = w.colours[23];
    int left = w.offset_width + x * char_width;
    int top = w.offset_height + y * w.font_height;
    uint32_t ch = (uint32_t((attr >> 8) & 0xFF) << 8) | (len > 0 ? uint8_t(text[0]) : 0);

    if ((kind & ~TCUR_WRAP_PENDING) == TCUR_ACTIVE && big) {
        if (ch == WIDE_TAIL) {
            int right = left + char_width - 1;
            draw_line(hdc, right, top, right, top + w.font_height, cursor);
            return;
        }
        window_draw_text(dc, x, y, text, len, (attr & ~0xFFu) | TCUR_ACTIVE, lattr);
        return;
    }
    if (kind == TCUR_NONE)
        return;
    int width = char_width * ((attr & CELL_WIDE) ? 2 : 1);
    if ((kind & ~TCUR_WRAP_PENDING) == TCUR_PASSIVE && big) {
        HPEN pen = CreatePen(PS_SOLID, 0, cursor);
        HGDIOBJ oldp = SelectObject(hdc, pen);
        HGDIOBJ oldb = SelectObject(hdc, GetStockObject(NULL_BRUSH));
        Rectangle(hdc, left, top, left + width, top + w.font_height);
        SelectObject(hdc, oldb);
        SelectObject(hdc, oldp);
        DeleteObject(pen);
        return;
    }
    bool active = (kind & ~TCUR_WRAP_PENDING) == TCUR_ACTIVE;
    if (type == 1) {
        int yy = top + w.descent;
        if (yy >= top + w.font_height)
            yy = top + w.font_height - 1;
        for (int i = 0; i < char_width; i++)
            if (active || i % 2 == 0)
                SetPixel(hdc, left + i, yy, cursor);
    } else if (type == 2) {
        int xx = (kind & TCUR_WRAP_PENDING) ? left + char_width - 1 : left;
        for (int i = 0; i < w.font_height; i++)
            if (active || i % 2 == 0)
                SetPixel(hdc, xx, top + i, cursor);
    }
}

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

// The zeroed fallback lets drawing and palette code run while the session has no terminal.
const TermPalette &term_palette() {
    static TermPalette fallback{};
    Terminal *term = session().terminal;
    return term ? *terminal_palette(term) : fallback;
}

// The terminal's large cursor mode forces the block shape whatever cursor type is configured.
bool big_cursor() {
    Terminal *term = session().terminal;
    return wcfg().CurType == 0 || (term && terminal_modes(term).large_cursor);
}

// LineTo leaves out the end point, so x2 and y2 are exclusive, which fits the exclusive edges of a
// cell box. The transparent mode keeps the gaps of dotted and dashed pens from being filled with
// the background colour.
void draw_line(HDC hdc, int x1, int y1, int x2, int y2, COLORREF colour, int style = PS_SOLID) {
    HPEN pen = CreatePen(style, 0, colour);
    HGDIOBJ old = SelectObject(hdc, pen);
    int oldbk = SetBkMode(hdc, TRANSPARENT);
    MoveToEx(hdc, x1, y1, nullptr);
    LineTo(hdc, x2, y2);
    SetBkMode(hdc, oldbk);
    // The pen has to be out of the device context before it can be deleted.
    SelectObject(hdc, old);
    DeleteObject(pen);
}

// An underline that waves up and down by a pixel every two.
void draw_curl(HDC hdc, int x1, int x2, int y, COLORREF colour) {
    std::vector<POINT> pts;
    // From x1 = 10 to x2 = 16 this gives points at 10, 12, 14 and 16, alternating one pixel above
    // and one below y.
    for (int x = x1, k = 0; x <= x2; x += 2, k++)
        pts.push_back(POINT{x, y + ((k & 1) ? 1 : -1)});
    if (pts.size() < 2)
        return;
    HPEN pen = CreatePen(PS_SOLID, 0, colour);
    HGDIOBJ old = SelectObject(hdc, pen);
    Polyline(hdc, pts.data(), int(pts.size()));
    SelectObject(hdc, old);
    DeleteObject(pen);
}

// Draws one glyph by number, left edge at x, baseline at y.
void draw_glyph(HDC hdc, int x, int y, const RECT &clip, WORD glyph) {
    ExtTextOutW(hdc, x, y, ETO_CLIPPED | ETO_GLYPH_INDEX, &clip, reinterpret_cast<LPCWSTR>(&glyph), 1, nullptr);
}

// Combining marks are centred over their cell, each drawn from the font
// that has it.
void draw_marks(HDC hdc, const CellMarks *marks, int len, int left, int advance, int baseline,
                const RECT &clip, int variant) {
    // Marks may come from fonts of different heights, so they are placed by baseline. The old
    // alignment has to come back at the end, because the text runs are placed by their top edge.
    UINT align = SetTextAlign(hdc, TA_BASELINE | TA_LEFT);
    int bk = SetBkMode(hdc, TRANSPARENT);
    for (int i = 0; i < len; i++) {
        // A cell's marks end at the first zero or when the array is full.
        for (int k = 0; k < MARKS_MAX && marks[i].m[k]; k++) {
            uint32_t m = marks[i].m[k];
            // Joiners, variation selectors and the like have nothing to show.
            if ((m >= 0x200B && m <= 0x200F) || (m >= 0x2028 && m <= 0x202E) ||
                (m >= 0x2060 && m <= 0x206F) || (m >= 0xFE00 && m <= 0xFE0F) || m == 0xFEFF ||
                (m >= 0xE0000 && m <= 0xE01EF))
                continue;
            int face = font_face_for(m);
            if (face < 0)
                continue;
            uint32_t glyph = face_glyph(face, m);
            // Glyph 0 means the face lacks the mark, and glyph numbers passed to GDI are 16 bits
            // wide.
            if (!glyph || glyph > 0xFFFF)
                continue;
            HFONT font = face_font(face, variant);
            HGDIOBJ old = SelectObject(hdc, font);
            int ink_w = 0, ink_left = 0;
            int x = left + i * advance;
            // Centres the ink, not the glyph's own advance. With an advance of 10, ink 4 wide and
            // an ink offset of -5, x moves by 3 + 5 = 8, so the ink begins 3 pixels into the cell.
            // Without ink measurements the mark starts at the cell's left edge.
            if (face_ink(face, variant, glyph, &ink_w, &ink_left))
                x += (advance - ink_w) / 2 - ink_left;
            draw_glyph(hdc, x, baseline, clip, WORD(glyph));
            SelectObject(hdc, old);
        }
    }
    SetBkMode(hdc, bk);
    SetTextAlign(hdc, align);
}

// The text of a run of Unicode characters: in one call with the terminal
// font when it has every character of the basic plane, else the background
// first and then each stretch of characters in the font that has them.
void draw_unicode(HDC hdc, const RECT &box, int ty, const uint32_t *text, const CellMarks *marks, int len,
                  int advance, int variant, HFONT font, bool opaque, bool shadow) {
    // faces, wide and advances in the window state are scratch buffers reused from run to run. The
    // caller must have filled advances for at least len cells before coming here.
    WindowState &w = wstate();
    if (w.faces.size() < size_t(len))
        w.faces.resize(size_t(len));
    bool simple = true;
    for (int i = 0; i < len; i++) {
        uint32_t c = text[i];
        // Characters below 0x7F are taken to be in the terminal font, face 0, which spares the
        // lookup for ordinary text. A negative face means that no font has the character.
        int face = c < 0x7F ? 0 : font_face_for(c);
        w.faces[size_t(i)] = face;
        if (face != 0 || c > 0xFFFF)
            simple = false;
    }
    UINT base = ETO_CLIPPED | (opaque ? ETO_OPAQUE : 0);
    if (simple) {
        w.wide.resize(size_t(len));
        for (int i = 0; i < len; i++)
            w.wide[size_t(i)] = wchar_t(text[i]);
        ExtTextOutW(hdc, box.left, ty, base, &box, w.wide.data(), UINT(len), w.advances.data());
        // The shadow stands in for bold: the same text again, one pixel to the left and
        // transparent, so that the first copy stays visible.
        if (shadow) {
            int old = SetBkMode(hdc, TRANSPARENT);
            ExtTextOutW(hdc, box.left - 1, ty, ETO_CLIPPED, &box, w.wide.data(), UINT(len), w.advances.data());
            SetBkMode(hdc, old);
        }
    } else {
        // An empty string with ETO_OPAQUE just fills the box. Filling per stretch instead would
        // let one stretch's background wipe out glyph parts that reach over from its neighbour.
        if (opaque)
            ExtTextOutW(hdc, box.left, ty, ETO_OPAQUE | ETO_CLIPPED, &box, L"", 0, nullptr);
        int oldbk = SetBkMode(hdc, TRANSPARENT);
        int base_ascent = face_ascent(0, variant);
        // The second pass exists only for the shadow and repeats all stretches one pixel to the
        // left.
        for (int pass = 0; pass < (shadow ? 2 : 1); pass++) {
            int dx = pass ? -1 : 0;
            for (int i = 0; i < len;) {
                int face = w.faces[size_t(i)];
                int j = i + 1;
                while (j < len && w.faces[size_t(j)] == face)
                    j++;
                int x = box.left + i * advance + dx;
                // Here each character must fit in one UTF-16 unit so that units and advances stay
                // in step; a stretch with anything above 0xFFFF is drawn by glyph number.
                if (face == 0 && std::all_of(text + i, text + j, [](uint32_t c) { return c <= 0xFFFF; })) {
                    w.wide.resize(size_t(j - i));
                    for (int k = i; k < j; k++)
                        w.wide[size_t(k - i)] = wchar_t(text[k]);
                    SelectObject(hdc, font);
                    // Every stretch uses advances from its first element, which works because
                    // draw_run gives all cells of a run the same advance.
                    ExtTextOutW(hdc, x, ty, ETO_CLIPPED, &box, w.wide.data(), UINT(j - i), w.advances.data());
                } else {
                    // By glyph number: this reaches beyond the basic plane and
                    // needs no mapping by GDI.
                    int f = face < 0 ? 0 : face;
                    w.wide.resize(size_t(j - i));
                    for (int k = i; k < j; k++)
                        w.wide[size_t(k - i)] = wchar_t(face_glyph(f, text[k]));
                    SelectObject(hdc, f == 0 ? font : face_font(f, variant));
                    // Text is placed by its top edge, so faces are shifted to share a baseline:
                    // with ascents of 12 for the terminal font and 15 for this one, y is ty - 3.
                    int y = ty + base_ascent - face_ascent(f, variant);
                    ExtTextOutW(hdc, x, y, ETO_CLIPPED | ETO_GLYPH_INDEX, &box, w.wide.data(), UINT(j - i),
                                w.advances.data());
                }
                i = j;
            }
        }
        // The stretches may have left another face selected, so the run's own font is put back.
        SelectObject(hdc, font);
        SetBkMode(hdc, oldbk);
    }
    if (marks)
        draw_marks(hdc, marks, len, box.left, advance, ty + face_ascent(0, variant), box, variant);
}

}  // namespace

// With a logical palette in use, PALETTERGB makes GDI match the colour against that palette;
// otherwise plain RGB is enough.
COLORREF window_colour(Rgb c) {
    return wstate().palette ? PALETTERGB(c.r, c.g, c.b) : RGB(c.r, c.g, c.b);
}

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
    TermPalette base;
    palette_configured(cfg, &sys, &base);
    // palette_update reads its colours through the terminal, so the terminal must have the new
    // base palette before that call.
    if (Terminal *term = session().terminal)
        terminal_set_base_palette(term, &base);

    if (w.palette) {
        DeleteObject(w.palette);
        w.palette = nullptr;
    }
    bool palette_display = false;
    if (cfg.TryPalette && w.hwnd) {
        HDC hdc = GetDC(w.hwnd);
        // Only devices that report RC_PALETTE have a hardware palette to fill.
        palette_display = (GetDeviceCaps(hdc, RASTERCAPS) & RC_PALETTE) != 0;
        ReleaseDC(w.hwnd, hdc);
    }
    if (palette_display) {
        w.palette = CreatePalette(nullptr);
        palette_update();
    }
}

void palette_update() {
    WindowState &w = wstate();
    if (!w.palette)
        return;
    // The colours of a palette display: the 16 configured ones and the
    // default and cursor colours; the rest are matched to the nearest.
    const TermPalette &p = term_palette();
    static const int entries[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                  PAL_DEFAULT_FG, PAL_BOLD_FG, PAL_DEFAULT_BG, PAL_BOLD_BG,
                                  PAL_CURSOR_TEXT, PAL_CURSOR};
    constexpr int n = int(sizeof entries / sizeof entries[0]);
    // LOGPALETTE already contains one entry, so the buffer has room for one more than the n that
    // are used.
    std::vector<unsigned char> buf(sizeof(LOGPALETTE) + n * sizeof(PALETTEENTRY));
    auto *lp = reinterpret_cast<LOGPALETTE *>(buf.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = n;
    for (int i = 0; i < n; i++) {
        const Rgb &c = p.entry[entries[i]];
        // PC_NOCOLLAPSE asks for a slot of its own for each colour, not a merge with a matching
        // one already in the system palette.
        lp->palPalEntry[i] = PALETTEENTRY{c.r, c.g, c.b, PC_NOCOLLAPSE};
    }
    DeleteObject(w.palette);
    w.palette = CreatePalette(lp);
    if (w.hwnd) {
        HDC hdc = GetDC(w.hwnd);
        palette_realise(hdc);
        ReleaseDC(w.hwnd, hdc);
    }
}

// Must be called for a device context before palette colours are drawn in it: the palette has to
// be selected before it can be realised. FALSE selects it as a foreground palette while the window
// has the focus. Without a palette this does nothing.
void palette_realise(HDC hdc) {
    WindowState &w = wstate();
    if (w.palette) {
        SelectPalette(hdc, w.palette, FALSE);
        RealizePalette(hdc);
    }
}

Rgb window_default_bg() { return term_palette().entry[PAL_DEFAULT_BG]; }

void window_fill_background(HDC hdc, const RECT &r) {
    HBRUSH brush = CreateSolidBrush(window_colour(window_default_bg()));
    FillRect(hdc, &r, brush);
    DeleteObject(brush);
}

// Returns how many cells the font's own glyph fills, or 0 when its width cannot be read. Without a
// dual-width font the answer is 1 and nothing is measured.
int window_char_width(TermDrawCtx *dc, uint32_t ch, uint32_t draw) {
    WindowState &w = wstate();
    if (!w.font_dual_width)
        return 1;
    bool font_byte = (draw & (DRAW_FONT_OEM | DRAW_FONT_ANSI)) != 0;
    // Printable ASCII is one cell by definition here, and characters above 0xFFFF cannot be passed
    // to the width call below.
    if (!font_byte && ((ch >= 0x20 && ch < 0x7F) || ch > 0xFFFF))
        return 1;
    HDC hdc = dc ? dc->hdc : nullptr;
    bool own = false;
    // Outside a paint there is no context to use, so the window's is borrowed; each way out after
    // this point has to release it.
    if (!hdc) {
        hdc = GetDC(w.hwnd);
        own = true;
    }
    INT px = 0;
    bool ok = false;
    if (font_byte) {
        HFONT f = (draw & DRAW_FONT_OEM) ? font_variant(FV_OEM) : w.fonts[0];
        // In a double-byte font each byte counts as one cell, so a pair makes up two.
        if (w.dbcs_font || !f) {
            if (own)
                ReleaseDC(w.hwnd, hdc);
            return 1;
        }
        HGDIOBJ old = SelectObject(hdc, f);
        ok = GetCharWidth32A(hdc, UINT(ch & 0xFF), UINT(ch & 0xFF), &px) != 0;
        SelectObject(hdc, old);
    } else {
        HGDIOBJ old = SelectObject(hdc, w.fonts[0]);
        ok = GetCharWidth32W(hdc, UINT(ch), UINT(ch), &px) != 0;
        SelectObject(hdc, old);
    }
    if (own)
        ReleaseDC(w.hwnd, hdc);
    if (!ok)
        return 0;
    // Rounds to whole cells with exact halves going down: for cells 8 wide, 12 pixels give 15 / 8
    // = 1 and 13 give 16 / 8 = 2.
    return (px + w.font_width / 2 - 1) / w.font_width;
}

namespace {

// Draws one run that shares attributes. It picks the font variant and colours, works out the box,
// draws the text by one of three routes (double-byte, font bytes, Unicode), and finally adds the
// lines the font does not draw. The choice of font comes first because it decides whether bold
// needs a shadow and whether the underline is left to be drawn by hand.
void draw_run(TermDrawCtx *dc, int x, int y, const uint32_t *text, const CellMarks *marks, int len,
              const TermRunAttr &ra, int lattr, bool block_cursor) {
    WindowState &w = wstate();
    const Config &cfg = wcfg();
    HDC hdc = dc->hdc;
    int rows, cols;
    window_term_size(&rows, &cols);
    lattr &= int(LINE_SIZE_MASK);

    int char_width = w.font_width * (lattr != int(LINE_NORMAL) ? 2 : 1);
    int advance = char_width * ((ra.draw & DRAW_WIDE) ? 2 : 1);
    // A double-width line shows only half the columns: of 80, cells 0 to 39 are drawn and x = 40
    // is already outside.
    if (lattr != int(LINE_NORMAL) && x * 2 >= cols)
        return;
    const CellAttr &a = ra.attr;

    int variant = 0;
    // In mode 3 no enlarged font is chosen, but the cells of such a line are still spaced at
    // double width.
    if (cfg.FontVTMode != 3) {
        if (lattr == int(LINE_WIDE))
            variant |= FV_WIDE;
        else if (lattr == int(LINE_TOP) || lattr == int(LINE_BOTTOM))
            variant |= FV_WIDE | FV_HIGH;
    }
    if (ra.draw & DRAW_NARROW)
        variant |= FV_NARROW;

    uint32_t font_page = ra.draw & (DRAW_FONT_OEM | DRAW_FONT_ANSI);
    int text_adjust = 0;
    bool manual_underline = false;
    const uint32_t *chars = text;
    std::vector<uint32_t> scan;
    if (!font_page && len > 0 && text[0] >= 0x23BA && text[0] <= 0x23BD) {
        // Scan lines: the horizontal line moved up or down.
        static const int shift_fifths[4] = {-2, -1, 1, 2};
        // With a font 20 pixels high the four characters move by -8, -4, 4 and 8 pixels. Only the
        // first character is examined, and the whole run is then filled with that same line.
        text_adjust = shift_fifths[text[0] - 0x23BA] * w.font_height / 5;
        // Double-height glyphs are twice as tall, so the shift has to grow with them.
        if (lattr == int(LINE_TOP) || lattr == int(LINE_BOTTOM))
            text_adjust *= 2;
        const UnicodeData *ucs = tables();
        // The line comes from the terminal's line drawing table, or is U+2500 without one. A table
        // entry may name a byte in an OEM or ANSI font, which then selects the font page as well.
        uint32_t q = ucs ? ucs->table_linedraw['q'] : 0x2500;
        if (cell_is_font_byte(q)) {
            font_page = (q & CELL_PAGE_MASK) == PAGE_OEM ? DRAW_FONT_OEM : DRAW_FONT_ANSI;
            q &= 0xFF;
        }
        scan.assign(size_t(len), q);
        chars = scan.data();
        manual_underline = true;
    }
    if (font_page == DRAW_FONT_OEM)
        variant |= FV_OEM;

    RunColours rc = run_colours(term_palette(), a, w.bold_mode == BOLD_AS_COLOUR, block_cursor);
    Underline ul = attr_underline(a);
    if (rc.bold_face && w.bold_mode != BOLD_AS_SHADOW && w.bold_usable)
        variant |= FV_BOLD;
    if (a.flags & ATTR_ITALIC)
        variant |= FV_ITALIC;
    // The font draws its underline in the text colour and at the text's position. A separate
    // underline colour, or a scan line that has been moved up or down, therefore needs the line
    // drawn by hand.
    bool ul_by_font = ul == Underline::Single && w.und_mode == UNDERLINE_BY_FONT &&
                      colour_kind(a.ul) == ColourKind::Default && !manual_underline;
    if (ul_by_font)
        variant |= FV_UNDERLINE;
    HFONT font = font_variant(variant);
    if (!font) {
        ul_by_font = false;
        // Without that variant the plain font of the same size is tried, then the base font.
        // Clearing the flags matters below: lost bold turns into a shadow, and the underline is
        // drawn by hand.
        variant &= ~(FV_BOLD | FV_UNDERLINE | FV_ITALIC);
        font = font_variant(variant);
        if (!font)
            font = w.fonts[0];
    }
    bool shadow = rc.bold_face && !(variant & FV_BOLD);
    COLORREF fgc = window_colour(rc.fg), bgc = window_colour(rc.bg);

    RECT box;
    box.left = w.offset_width + x * char_width;
    box.top = w.offset_height + y * w.font_height;
    box.right = box.left + advance * len;
    int text_right = w.offset_width + w.font_width * cols;
    // A wide character or a double-width line can run past the last column; the clip box stops it
    // from painting into the border.
    if (box.right > text_right)
        box.right = text_right;
    box.bottom = box.top + w.font_height;
    // For the bottom half the double-height text starts one row higher, so that the clip box shows
    // only its lower part.
    int ty = box.top - (lattr == int(LINE_BOTTOM) ? w.font_height : 0) + text_adjust;

    if (w.advances.size() < size_t(len) + 16)
        w.advances.resize(size_t(len) + 16);
    // Only the first len entries are set for this run; the rest may hold values of earlier runs.
    std::fill(w.advances.begin(), w.advances.begin() + len, advance);

    HGDIOBJ oldfont = SelectObject(hdc, font);
    SetTextColor(hdc, fgc);
    SetBkColor(hdc, bgc);
    // Set for each run, because the shadow and picture branches below leave the mode transparent.
    SetBkMode(hdc, OPAQUE);
    UINT opaque = ETO_CLIPPED | ETO_OPAQUE;

    if (w.dbcs_font && font_page == DRAW_FONT_ANSI) {
        // Double-byte text: a lead and trail byte become one character of
        // two cells.
        std::string bytes(size_t(len), '\0');
        for (int i = 0; i < len; i++)
            bytes[size_t(i)] = char(chars[i]);
        w.wide.clear();
        std::vector<INT> adv;
        for (int i = 0; i < len;) {
            wchar_t wc[2];
            // A lead byte in the last cell of the run has no partner here and is converted alone.
            int nb = (i + 1 < len && IsDBCSLeadByteEx(UINT(w.font_codepage), BYTE(bytes[size_t(i)]))) ? 2 : 1;
            int n = MultiByteToWideChar(UINT(w.font_codepage), MB_USEGLYPHCHARS, bytes.data() + i, nb, wc, 2);
            if (n <= 0) {
                wc[0] = L'\xFFFD';
                n = 1;
            }
            w.wide.push_back(wc[0]);
            // The spacing array follows characters, not cells: with an advance of 8, a pair moves
            // on by 16.
            adv.push_back(advance * nb);
            i += nb;
        }
        ExtTextOutW(hdc, box.left, ty, opaque, &box, w.wide.data(), UINT(w.wide.size()), adv.data());
        if (shadow) {
            SetBkMode(hdc, TRANSPARENT);
            ExtTextOutW(hdc, box.left - 1, ty, ETO_CLIPPED, &box, w.wide.data(), UINT(w.wide.size()), adv.data());
        }
    } else if (font_page) {
        std::string bytes(size_t(len), '\0');
        for (int i = 0; i < len; i++)
            bytes[size_t(i)] = char(chars[i]);
        UINT flags = opaque;
        // The picture replaces the opaque fill only where the background is the default one; the
        // text then has to be transparent, or its background would cover the picture.
        if (w.bg_on && rc.default_bg && w.bg_dc) {
            // The picture is anchored to the screen.
            POINT origin{box.left, box.top};
            ClientToScreen(w.hwnd, &origin);
            BitBlt(hdc, box.left, box.top, box.right - box.left, box.bottom - box.top, w.bg_dc, origin.x,
                   origin.y, SRCCOPY);
            SetBkMode(hdc, TRANSPARENT);
            flags = ETO_CLIPPED;
        }
        ExtTextOutA(hdc, box.left, ty, flags, &box, bytes.data(), UINT(len), w.advances.data());
        if (shadow) {
            SetBkMode(hdc, TRANSPARENT);
            ExtTextOutA(hdc, box.left - 1, ty, ETO_CLIPPED, &box, bytes.data(), UINT(len), w.advances.data());
        }
        if (marks)
            draw_marks(hdc, marks, len, box.left, advance, ty + face_ascent(0, variant), box, variant);
    } else {
        draw_unicode(hdc, box, ty, chars, marks, len, advance, variant, font, true, shadow);
    }
    SelectObject(hdc, oldfont);

    // Lines drawn by hand: underlines the font does not draw, strike-through
    // and overline; none on the top half of a double-height line.
    if (lattr == int(LINE_TOP))
        return;
    // Turns a row counted from the top of the cell into a window coordinate, or -1 if it falls
    // outside. On a bottom half the row is doubled and moved up: with height 16, row 9 becomes 2,
    // and row 0 becomes -16, so no overline appears there.
    auto row = [&](int dy) {
        if (lattr == int(LINE_BOTTOM))
            dy = 2 * dy - w.font_height;
        return dy >= 0 && dy < w.font_height ? box.top + dy : -1;
    };
    COLORREF ulc = window_colour(rc.ul);
    if (ul != Underline::None && !ul_by_font) {
        int yy = row(w.descent);
        if (yy >= 0) {
            switch (ul) {
            case Underline::Double:
                draw_line(hdc, box.left, yy, box.right, yy, ulc);
                // The second line lies two rows above the first and is left out where the cell has
                // no room for it.
                if (row(w.descent - 2) >= 0)
                    draw_line(hdc, box.left, row(w.descent - 2), box.right, row(w.descent - 2), ulc);
                break;
            case Underline::Curly:
                // The curl reaches one pixel below its centre line, so at the bottom of the cell
                // it is raised by one to stay inside.
                draw_curl(hdc, box.left, box.right, w.descent >= w.font_height - 1 ? yy - 1 : yy, ulc);
                break;
            case Underline::Dotted:
                draw_line(hdc, box.left, yy, box.right, yy, ulc, PS_DOT);
                break;
            case Underline::Dashed:
                draw_line(hdc, box.left, yy, box.right, yy, ulc, PS_DASH);
                break;
            default:
                draw_line(hdc, box.left, yy, box.right, yy, ulc);
                break;
            }
        }
    }
    // Strike-through and overline take the text colour; only underlines have a colour of their
    // own.
    if (a.flags & ATTR_STRIKE) {
        int yy = row(w.strike_row);
        if (yy >= 0)
            draw_line(hdc, box.left, yy, box.right, yy, fgc);
    }
    if (a.flags & ATTR_OVERLINE) {
        int yy = row(0);
        if (yy >= 0)
            draw_line(hdc, box.left, yy, box.right, yy, fgc);
    }
}

}  // namespace

void window_draw_text(TermDrawCtx *dc, int x, int y, const uint32_t *text, const CellMarks *marks, int len,
                      const TermRunAttr &attr, int lattr) {
    if (!dc || len <= 0)
        return;
    draw_run(dc, x, y, text, marks, len, attr, lattr, false);
}

// Draws the cursor over text already on screen. An active block redraws the cell in cursor
// colours, a passive block is an outline, and the underline and vertical shapes are set pixel by
// pixel. The wrap-pending bit is masked out when the kind is compared, since it can accompany
// either state.
void window_draw_cursor(TermDrawCtx *dc, int x, int y, const uint32_t *text, const CellMarks *marks, int len,
                        const TermRunAttr &attr, int lattr, int kind) {
    WindowState &w = wstate();
    if (!dc)
        return;
    HDC hdc = dc->hdc;
    int type = wcfg().CurType;
    lattr &= int(LINE_SIZE_MASK);
    bool big = big_cursor();
    int char_width = w.font_width * (lattr != int(LINE_NORMAL) ? 2 : 1);
    COLORREF cursor = window_colour(term_palette().entry[PAL_CURSOR]);
    int left = w.offset_width + x * char_width;
    int top = w.offset_height + y * w.font_height;
    uint32_t ch = len > 0 ? text[0] : 0;

    if ((kind & ~TCUR_WRAP_PENDING) == TCUR_ACTIVE && big) {
        // The right half of a wide character has no glyph to redraw, so a line at the cell's right
        // edge marks the cursor.
        if (ch == WIDE_TAIL) {
            int right = left + char_width - 1;
            draw_line(hdc, right, top, right, top + w.font_height, cursor);
            return;
        }
        draw_run(dc, x, y, text, marks, len, attr, lattr, true);
        return;
    }
    if (kind == TCUR_NONE)
        return;
    int width = char_width * ((attr.draw & DRAW_WIDE) ? 2 : 1);
    if ((kind & ~TCUR_WRAP_PENDING) == TCUR_PASSIVE && big) {
        HPEN pen = CreatePen(PS_SOLID, 0, cursor);
        HGDIOBJ oldp = SelectObject(hdc, pen);
        // The hollow brush leaves the character visible. Rectangle excludes its right and bottom
        // coordinates, so the outline stays within the cell.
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
        // A descent at or beyond the cell height would put the line in the row below, so it is
        // held to the last pixel row.
        if (yy >= top + w.font_height)
            yy = top + w.font_height - 1;
        // Without the focus state of an active cursor only every second pixel is set, giving a
        // dotted line; the vertical shape does the same.
        for (int i = 0; i < char_width; i++)
            if (active || i % 2 == 0)
                SetPixel(hdc, left + i, yy, cursor);
    } else if (type == 2) {
        // While a wrap is pending the bar stands at the right edge of the cell, after the
        // character just written.
        int xx = (kind & TCUR_WRAP_PENDING) ? left + char_width - 1 : left;
        for (int i = 0; i < w.font_height; i++)
            if (active || i % 2 == 0)
                SetPixel(hdc, xx, top + i, cursor);
    }
}

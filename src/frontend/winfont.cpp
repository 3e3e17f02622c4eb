// The terminal font and its variants (bold, underlined, double width and
// height, squeezed, OEM), created on first use.
#include <algorithm>
#include <cstring>

// unicode.h declares CP_UTF8, a macro of windows.h: it comes first.
#include "terminal/unicode.h"

#include "frontend/winwindow.h"

namespace {

// A negative height sets the character height and a positive one the whole cell; width 0 leaves
// the width to GDI. GDI may substitute another font, so a non-null handle does not prove the
// requested size or style was met.
HFONT make_font(int height, int width, int weight, bool underline, int charset, bool italic = false) {
    const FontSpec &f = wcfg().Font;
    return CreateFontA(height, width, 0, 0, weight, italic, underline, FALSE, DWORD(charset),
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       FIXED_PITCH | FF_DONTCARE, f.name);
}

// The outputs change only on success, so callers either preset them or test the result.
bool cell_size(HDC hdc, HFONT font, int *w, int *h) {
    TEXTMETRICA tm;
    HGDIOBJ old = SelectObject(hdc, font);
    bool ok = GetTextMetricsA(hdc, &tm) != 0;
    SelectObject(hdc, old);
    if (ok) {
        *w = tm.tmAveCharWidth;
        *h = tm.tmHeight;
    }
    return ok;
}

// Some fonts ignore the underline request: draw a space and look for a lit
// pixel down the middle column.
bool font_underlines(HDC hdc, HFONT font, int w, int h) {
    HDC mem = CreateCompatibleDC(hdc);
    HBITMAP bmp = CreateCompatibleBitmap(hdc, w, h);
    bool lit = false;
    if (mem && bmp) {
        HGDIOBJ oldb = SelectObject(mem, bmp);
        HGDIOBJ oldf = SelectObject(mem, font);
        SetTextColor(mem, RGB(255, 255, 255));
        SetBkColor(mem, RGB(0, 0, 0));
        SetBkMode(mem, OPAQUE);
        RECT r{0, 0, w, h};
        // ETO_OPAQUE paints the whole rectangle black first, because a new bitmap has no defined
        // contents. Any other colour found afterwards must come from an underline.
        ExtTextOutA(mem, 0, 0, ETO_OPAQUE, &r, " ", 1, nullptr);
        for (int y = 0; y < h && !lit; y++) {
            COLORREF c = GetPixel(mem, w / 2, y);
            if (c != CLR_INVALID && c != RGB(0, 0, 0))
                lit = true;
        }
        // The original objects go back in before the bitmap is deleted, as GDI will not free one
        // still selected.
        SelectObject(mem, oldf);
        SelectObject(mem, oldb);
    }
    if (bmp)
        DeleteObject(bmp);
    if (mem)
        DeleteDC(mem);
    return lit;
}

}  // namespace

// The fallback data goes too, as its character map and sizes belong to the old font. Clearing
// `font_tried` lets font_variant create each variant again.
void fonts_delete() {
    WindowState &w = wstate();
    fallback_reset();
    for (int i = 0; i < FONT_VARIANTS; i++) {
        if (w.fonts[i])
            DeleteObject(w.fonts[i]);
        w.fonts[i] = nullptr;
        w.font_tried[i] = false;
    }
}

// Zero for either size takes it from the settings or the font. When both are given they become the
// cell size as they stand, whatever GDI reports.
void fonts_create(int pick_width, int pick_height) {
    WindowState &w = wstate();
    const Config &cfg = wcfg();
    HWND hwnd = w.hwnd;
    fonts_delete();
    w.bold_mode = cfg.BoldAsColour ? BOLD_AS_COLOUR : BOLD_AS_FONT;
    w.und_mode = UNDERLINE_BY_FONT;
    if (cfg.Font.isbold) {
        w.normal_weight = 700;
        w.bold_weight = 900;
    } else {
        w.normal_weight = 0;
        w.bold_weight = 700;
    }

    HDC hdc = GetDC(hwnd);
    int height;
    // A positive configured height is in points: 10 at 96 dpi gives 960 / 72, rounded to 13, and
    // is passed as -13. Zero and negative values go through unchanged.
    if (pick_height)
        height = pick_height;
    else if (cfg.Font.height > 0)
        height = -MulDiv(cfg.Font.height, GetDeviceCaps(hdc, LOGPIXELSY), 72);
    else
        height = cfg.Font.height;
    w.font_request_height = height;

    w.fonts[0] = make_font(height, pick_width, w.normal_weight, false, cfg.Font.charset);
    std::memset(&w.ime_font, 0, sizeof w.ime_font);
    w.ime_font.lfHeight = height;
    w.ime_font.lfWidth = pick_width;
    w.ime_font.lfWeight = w.normal_weight;
    w.ime_font.lfCharSet = BYTE(cfg.Font.charset);
    w.ime_font.lfPitchAndFamily = FIXED_PITCH;
    std::memcpy(w.ime_font.lfFaceName, cfg.Font.name, std::min<size_t>(std::strlen(cfg.Font.name), LF_FACESIZE - 1));

    TEXTMETRICA tm{};
    HGDIOBJ old = SelectObject(hdc, w.fonts[0]);
    GetTextMetricsA(hdc, &tm);
    int charset = GetTextCharset(hdc);
    SelectObject(hdc, old);
    if (!(pick_width && pick_height)) {
        w.font_height = tm.tmHeight > 0 ? tm.tmHeight : 16;
        w.font_width = tm.tmAveCharWidth > 0 ? tm.tmAveCharWidth : 8;
    } else {
        w.font_height = pick_height;
        w.font_width = pick_width;
    }
    // In a font of one fixed width the average and the maximum agree, so a difference shows that
    // some glyphs are wider.
    w.font_dual_width = tm.tmAveCharWidth != tm.tmMaxCharWidth;

    // With TCI_SRCCHARSET the first argument is the character set number itself, dressed as a
    // pointer. If there is no matching code page, -1 is stored, which also rules out a double-byte
    // font.
    CHARSETINFO csi{};
    if (charset == OEM_CHARSET)
        w.font_codepage = int(GetOEMCP());
    else if (TranslateCharsetInfo(reinterpret_cast<DWORD *>(uintptr_t(charset)), &csi, TCI_SRCCHARSET))
        w.font_codepage = int(csi.ciACP);
    else
        w.font_codepage = -1;
    CPINFO cpi{};
    w.dbcs_font = w.font_codepage > 0 && GetCPInfo(UINT(w.font_codepage), &cpi) && cpi.MaxCharSize > 1;

    // Made at once, not on demand, since `und_mode` must be known before drawing. If no pixel
    // lights up, the font is dropped and underlines are drawn as lines.
    w.fonts[FV_UNDERLINE] = make_font(height, pick_width, w.normal_weight, true, cfg.Font.charset);
    if (w.fonts[FV_UNDERLINE] &&
        !font_underlines(hdc, w.fonts[FV_UNDERLINE], w.font_width, w.font_height)) {
        w.und_mode = UNDERLINE_BY_LINE;
        DeleteObject(w.fonts[FV_UNDERLINE]);
        w.fonts[FV_UNDERLINE] = nullptr;
    }
    // Bold text takes a bold face in either mode (as colour, for the colours
    // that cannot be brightened).
    w.fonts[FV_BOLD] = make_font(height, pick_width, w.bold_weight, false, cfg.Font.charset);

    // The row just below the baseline, held inside the cell: ascent 15 in a height of 16 gives 16,
    // cut to 15.
    w.descent = tm.tmAscent + 1;
    if (w.descent >= w.font_height)
        w.descent = w.font_height - 1;
    // Seven tenths of the ascent, rounded down: 13 gives 9.
    w.strike_row = tm.tmAscent * 7 / 10;

    // The plain font's cell is the measure for the other two. Text is laid out on a fixed grid, so
    // a variant of another size would spill over or leave gaps.
    int w0 = 0, h0 = 0;
    cell_size(hdc, w.fonts[0], &w0, &h0);
    int wx, hx;
    if (w.fonts[FV_UNDERLINE] && cell_size(hdc, w.fonts[FV_UNDERLINE], &wx, &hx) &&
        (wx != w0 || hx != h0)) {
        DeleteObject(w.fonts[FV_UNDERLINE]);
        w.fonts[FV_UNDERLINE] = nullptr;
        w.und_mode = UNDERLINE_BY_LINE;
    }
    w.bold_usable = w.fonts[FV_BOLD] != nullptr;
    // A bold face that does not fit is given up, and only the font mode turns to shadow; the
    // colour mode keeps its setting.
    if (w.fonts[FV_BOLD] && cell_size(hdc, w.fonts[FV_BOLD], &wx, &hx) && (wx != w0 || hx != h0)) {
        DeleteObject(w.fonts[FV_BOLD]);
        w.fonts[FV_BOLD] = nullptr;
        w.bold_usable = false;
        if (w.bold_mode == BOLD_AS_FONT)
            w.bold_mode = BOLD_AS_SHADOW;
    }
    // Rejected fonts count as tried, so font_variant returns null for them instead of making the
    // same misfit again.
    w.font_tried[0] = w.font_tried[FV_BOLD] = w.font_tried[FV_UNDERLINE] = true;
    ReleaseDC(hwnd, hdc);

    // Comes after the plain font and cell height are settled, since fallback fonts are sized by
    // them.
    fallback_init();
    fonts_tell_charset_layer();
    // A system caret cannot change size, so the one shown is replaced to match the new cell.
    if (w.caret_bitmap && w.has_focus) {
        DestroyCaret();
        CreateCaret(hwnd, w.caret_bitmap, w.font_width, w.font_height);
        ShowCaret(hwnd);
        w.caret_x = w.caret_y = -1;
    }
}

// The font's code page and width kind are filled in before unicode_setup runs on the same tables.
// Without a session's tables nothing happens.
void fonts_tell_charset_layer() {
    WindowState &w = wstate();
    if (UnicodeData *ucs = session().unicode_tables) {
        ucs->font_code_page = w.font_codepage;
        ucs->double_byte_font = w.dbcs_font;
        unicode_setup(&wcfg(), ucs);
    }
}

// Creates a variant on first request and remembers it, null included. Callers must expect null for
// a variant that is unusable or could not be made; an index out of range gives the plain font.
HFONT font_variant(int v) {
    WindowState &w = wstate();
    if (v < 0 || v >= FONT_VARIANTS)
        return w.fonts[0];
    if (w.font_tried[v])
        return w.fonts[v];
    if ((v & FV_BOLD) && !w.bold_usable)
        return nullptr;  // of another cell size: bold is drawn as a shadow
    // Makes the same shape without bold, underline or italic first, so asking for bold and wide
    // also prepares wide. The stripped value has none of those bits left, so the recursion goes
    // one level deep.
    int basic = v & ~(FV_BOLD | FV_UNDERLINE | FV_ITALIC);
    if (basic != v)
        font_variant(basic);
    const Config &cfg = wcfg();
    int height = w.font_height * ((v & FV_HIGH) ? 2 : 1);
    int width = w.font_width * ((v & FV_WIDE) ? 2 : 1);
    // Rounds up, so a cell 9 wide gives 5 and no column is lost.
    if (v & FV_NARROW)
        width = (width + 1) / 2;
    int charset = (v & FV_OEM) ? OEM_CHARSET : cfg.Font.charset;
    w.fonts[v] = make_font(height, width, (v & FV_BOLD) ? w.bold_weight : w.normal_weight,
                           (v & FV_UNDERLINE) != 0, charset, (v & FV_ITALIC) != 0);
    w.font_tried[v] = true;
    return w.fonts[v];
}

// The "COLSxROWS" tip shown while the window is being resized.
#include <string>

#include "frontend/winwindow.h"

namespace {

// Shows the size in cells in a small popup beside the window during a resize. sizetip_enable(true)
// only permits the tip; the first sizetip_update creates it and later ones just change its text,
// whereupon WM_SETTEXT makes the popup fit. sizetip_enable(false) destroys it. The font and
// colours in tip are read afresh for each popup, and WM_DESTROY gives the font up.
struct TipState {
    HFONT font = nullptr;
    COLORREF background = 0, text = 0;
    bool class_registered = false;
};
TipState tip;

LRESULT CALLBACK sizetip_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_ERASEBKGND:
        // Painting covers the whole client area with the rectangle, so erasing first would only
        // flicker.
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        HGDIOBJ oldf = SelectObject(hdc, tip.font);
        HBRUSH brush = CreateSolidBrush(tip.background);
        HGDIOBJ oldb = SelectObject(hdc, brush);
        HGDIOBJ oldp = SelectObject(hdc, GetStockObject(BLACK_PEN));
        RECT cr;
        GetClientRect(hwnd, &cr);
        Rectangle(hdc, cr.left, cr.top, cr.right, cr.bottom);
        wchar_t text[64];
        int n = GetWindowTextW(hwnd, text, 64);
        SetTextColor(hdc, tip.text);
        SetBkColor(hdc, tip.background);
        TextOutW(hdc, 3, 3, text, n);
        // The old objects go back before the brush is deleted, since an object still selected in a
        // DC cannot be deleted.
        SelectObject(hdc, oldp);
        SelectObject(hdc, oldb);
        SelectObject(hdc, oldf);
        DeleteObject(brush);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_NCHITTEST:
        // Lets the mouse through to the window below, so the tip cannot get in the way of the
        // drag.
        return HTTRANSPARENT;
    case WM_DESTROY:
        if (tip.font) {
            DeleteObject(tip.font);
            tip.font = nullptr;
        }
        break;
    case WM_SETTEXT: {
        LRESULT r = DefWindowProcW(hwnd, msg, wp, lp);
        HDC hdc = GetDC(hwnd);
        HGDIOBJ old = SelectObject(hdc, tip.font);
        SIZE sz{};
        const wchar_t *s = reinterpret_cast<const wchar_t *>(lp);
        GetTextExtentPoint32W(hdc, s, int(wcslen(s)), &sz);
        SelectObject(hdc, old);
        ReleaseDC(hwnd, hdc);
        // Text 40 by 13 pixels gives a tip of 46 by 19; as it is drawn at 3, 3, there are 3 pixels
        // on each side.
        SetWindowPos(hwnd, nullptr, 0, 0, sz.cx + 6, sz.cy + 6,
                     SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
        InvalidateRect(hwnd, nullptr, FALSE);
        return r;
    }
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

void sizetip_enable(bool on) {
    WindowState &w = wstate();
    if (on) {
        w.sizetip_enabled = true;
        return;
    }
    if (w.sizetip) {
        DestroyWindow(w.sizetip);
        w.sizetip = nullptr;
    }
    w.sizetip_enabled = false;
}

void sizetip_update(HWND parent, int columns, int rows) {
    WindowState &w = wstate();
    if (!w.sizetip_enabled)
        return;
    // Two ints of up to 11 characters, the x and the ending zero take 24, so 32 is enough.
    wchar_t text[32];
    wsprintfW(text, L"%dx%d", columns, rows);
    if (w.sizetip) {
        SetWindowTextW(w.sizetip, text);
        return;
    }
    HINSTANCE inst = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE));
    if (!tip.class_registered) {
        WNDCLASSW wc{};
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = sizetip_proc;
        wc.hInstance = inst;
        wc.lpszClassName = L"SizeTipClass";
        RegisterClassW(&wc);
        tip.class_registered = true;
    }
    tip.background = GetSysColor(COLOR_INFOBK);
    tip.text = GetSysColor(COLOR_INFOTEXT);
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof ncm;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0))
        tip.font = CreateFontIndirectW(&ncm.lfStatusFont);
    if (!tip.font)
        tip.font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));

    // The tip does not exist yet, so the text is measured in the parent's DC with the tip's font.
    HDC hdc = GetDC(parent);
    HGDIOBJ old = SelectObject(hdc, tip.font);
    SIZE sz{};
    GetTextExtentPoint32W(hdc, text, int(wcslen(text)), &sz);
    SelectObject(hdc, old);
    ReleaseDC(parent, hdc);
    int tw = sz.cx + 6, th = sz.cy + 6;
    RECT wr;
    GetWindowRect(parent, &wr);
    int x = wr.left < 16 ? 16 : int(wr.left);
    // Sits just above the parent, but no nearer than 16 pixels to the top: with a height of 19, a
    // parent at 200 gives 181 and one at 30 gives 16.
    int y = int(wr.top) - th < 16 ? 16 : int(wr.top) - th;
    w.sizetip = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, L"SizeTipClass", text, WS_POPUP,
                                x, y, tw, th, parent, nullptr, inst, nullptr);
    // Shown without activation, so the window being dragged keeps the focus.
    if (w.sizetip)
        ShowWindow(w.sizetip, SW_SHOWNOACTIVATE);
}

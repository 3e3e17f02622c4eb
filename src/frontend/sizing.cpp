/*
 * Converts between window pixels and character cells for dragging, remote resize requests and
 * painting. In the sizes here, extra stands for the pixels of the window that are not cells.
 */
#include "frontend/sizing.h"

#include <algorithm>

#include "frontend/mouse.h"

int sizing_cells(int pixels, int extra, int cell) {
    if (cell <= 0)
        return 1;
    // Adding half a cell rounds to nearest: 99 pixels with extra 4 and cells of 10 give (95 + 5) /
    // 10 = 10.
    int n = (pixels - extra + cell / 2) / cell;
    return n < 1 ? 1 : n;
}

bool sizing_snap(SizeRect &r, int edges, int extra_w, int extra_h, int cell_w, int cell_h,
                 int columns, int rows) {
    int want_w = extra_w + cell_w * columns;
    int want_h = extra_h + cell_h * rows;
    SizeRect old = r;
    // The edge opposite the dragged one stays put; if neither side is dragged, the right and
    // bottom edges move.
    if (edges & EDGE_LEFT)
        r.left = r.right - want_w;
    else
        r.right = r.left + want_w;
    if (edges & EDGE_TOP)
        r.top = r.bottom - want_h;
    else
        r.bottom = r.top + want_h;
    return r.left != old.left || r.right != old.right || r.top != old.top || r.bottom != old.bottom;
}

bool sizing_request_ok(const ResizeLimits &lim, int extra_w, int extra_h, int *columns, int *rows) {
    if (lim.known) {
        // With a desktop 1920 wide and extra_w 20, up to 475 columns pass. A refusal leaves both
        // values untouched.
        if (*columns > (lim.desktop_w - extra_w) / 4 || *rows > (lim.desktop_h - extra_h) / 6)
            return false;
    }
    if (*columns < 15)
        *columns = 15;
    if (*rows < 1)
        *rows = 1;
    return true;
}

bool sizing_paint_cells(const SizeRect &r, int offset_x, int offset_y, int cell_w, int cell_h,
                        int rows, int columns, SizeRect *cells) {
    if (r.right <= r.left || r.bottom <= r.top || rows <= 0 || columns <= 0)
        return false;
    int left = std::max(mouse_pixel_to_cell(r.left, offset_x, cell_w), 0);
    int top = std::max(mouse_pixel_to_cell(r.top, offset_y, cell_h), 0);
    // The right edge is exclusive, so its last covered pixel is one less; the resulting cell range
    // is inclusive.
    int right = std::min(mouse_pixel_to_cell(r.right - 1, offset_x, cell_w), columns - 1);
    int bottom = std::min(mouse_pixel_to_cell(r.bottom - 1, offset_y, cell_h), rows - 1);
    if (left > right || top > bottom)
        return false;
    *cells = SizeRect{left, top, right, bottom};
    return true;
}

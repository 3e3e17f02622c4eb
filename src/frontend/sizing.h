// Size arithmetic of the terminal window: snapping a dragged frame to whole
// cells and checking the remote side's resize requests.
#pragma once

struct SizeRect {
    int left, top, right, bottom;
};

// Which edges WM_SIZING says are being dragged.
enum {
    EDGE_LEFT = 1,
    EDGE_RIGHT = 2,
    EDGE_TOP = 4,
    EDGE_BOTTOM = 8,
};

// Cells that a dragged window of `pixels` holds: rounded to the nearest
// cell, at least 1.
int sizing_cells(int pixels, int extra, int cell);

// Moves the dragged edges so the window is exactly extra + cell * cells;
// returns true when the rectangle changed.
bool sizing_snap(SizeRect &r, int edges, int extra_w, int extra_h, int cell_w, int cell_h,
                 int columns, int rows);

// A resize request from the remote side. Returns false when it is refused;
// otherwise *columns and *rows hold the size to use.
struct ResizeLimits {
    bool known = false;  // the desktop size could be read
    int desktop_w = 0, desktop_h = 0;
};
bool sizing_request_ok(const ResizeLimits &lim, int extra_w, int extra_h, int *columns, int *rows);

// The cells a paint rectangle (pixels, right and bottom exclusive) covers, on
// a screen of rows x columns. Inside the border the rectangle can start left
// of or above the text: cells are clamped to the screen on every side, and
// false means the rectangle covers no cell at all.
bool sizing_paint_cells(const SizeRect &r, int offset_x, int offset_y, int cell_w, int cell_h,
                        int rows, int columns, SizeRect *cells);

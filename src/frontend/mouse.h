// Mouse decisions of the terminal window: pixels to cells, the cooked
// button, click counting and the wheel.
#pragma once

#include <cstdint>

// Cell of a signed 16-bit message coordinate; positions left of or above the
// text give negative cells.
int mouse_pixel_to_cell(int pixel, int offset, int cell_size);

// The cooked button (4 select, 5 extend, 6 paste; 0 for the wheel) of a raw
// one (1 left, 2 middle, 3 right, 7/8 wheel) under MouseIsXterm.
int mouse_cooked_button(int raw, int mouse_is_xterm);

// Counts clicks into double and triple clicks.
struct ClickCounter {
    int last_button = 0;
    int last_action = 0;  // 1 click, 2 double, 3 triple
    uint32_t last_time = 0;
};
// A press of `button` at `time` (ms): returns 1, 2 or 3. With counting off
// (raw reporting without override) the count starts afresh and 1 is returned.
int mouse_click_action(ClickCounter &cc, int button, uint32_t time, uint32_t double_click_ms,
                       bool counting);

// The wheel: deltas add up; each whole 120 is one step.
struct WheelAccumulator {
    int accumulated = 0;
};
// Adds delta and returns the steps to take: positive up, negative down.
int mouse_wheel_steps(WheelAccumulator &w, int delta);

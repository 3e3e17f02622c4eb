/*
 * Turns raw mouse input into cells, button roles, click counts and wheel steps. Only the click
 * counter and the wheel accumulator carry anything from one event to the next; the caller owns
 * both and passes them in again each time.
 */
#include "frontend/mouse.h"

int mouse_pixel_to_cell(int pixel, int offset, int cell_size) {
    if (cell_size <= 0)
        return 0;
    // With cells 8 wide, d = -1 gives -(8 / 8) = -1, where plain division would give 0, the first
    // text cell.
    int d = pixel - offset;
    // Round towards minus infinity for positions before the text.
    if (d < 0)
        return -((-d + cell_size - 1) / cell_size);
    return d / cell_size;
}

int mouse_cooked_button(int raw, int mouse_is_xterm) {
    switch (raw) {
    case 1: return 4;
    case 2: return mouse_is_xterm == 1 ? 6 : 5;
    case 3: return mouse_is_xterm == 1 ? 5 : 6;
    default: return 0;
    }
}

int mouse_click_action(ClickCounter &cc, int button, uint32_t time, uint32_t double_click_ms,
                       bool counting) {
    if (!counting) {
        cc.last_button = 0;
        cc.last_action = 1;
        cc.last_time = time;
        return 1;
    }
    // The unsigned difference stays right when the millisecond clock wraps. A fourth quick press
    // goes from 3 back to 1.
    if (button == cc.last_button && cc.last_action && uint32_t(time - cc.last_time) < double_click_ms)
        cc.last_action = cc.last_action == 3 ? 1 : cc.last_action + 1;
    else {
        cc.last_button = button;
        cc.last_action = 1;
    }
    cc.last_time = time;
    return cc.last_action;
}

// The remainder is kept: two deltas of 100 give no step, then one step with 80 left over.
int mouse_wheel_steps(WheelAccumulator &w, int delta) {
    w.accumulated += delta;
    int steps = 0;
    while (w.accumulated >= 120) {
        w.accumulated -= 120;
        steps++;
    }
    while (w.accumulated <= -120) {
        w.accumulated += 120;
        steps--;
    }
    return steps;
}

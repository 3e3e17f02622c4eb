/*
 * Both functions decide from state the caller keeps and a clock value the caller passes in, and
 * leave sounding or flashing to the caller. Intervals are unsigned 32-bit differences, so they
 * stay right when the tick count wraps past zero.
 */
#include "frontend/bell.h"

bool bell_rate_ok(uint32_t &last, bool &ever, uint32_t now) {
    // Until a first bell has been noted, last holds no real time, so ever lets that bell through.
    if (ever && uint32_t(now - last) < 50)
        return false;
    last = now;
    ever = true;
    return true;
}

FlashAction bell_flash_step(FlashState &st, int beep_ind, int mode, uint32_t now) {
    if (beep_ind == 0 || mode == 0) {
        if (st.flashing) {
            st.flashing = false;
            return FLASH_RESTORE;
        }
        return FLASH_NOTHING;
    }
    if (mode == 2) {
        if (st.flashing)
            return FLASH_NOTHING;
        st.flashing = true;
        st.last_flash = now;
        return FLASH_TOGGLE;
    }
    // Maintain: a blinking caption toggles every 451 ms; a steady one stays.
    if (beep_ind == 1 && st.flashing && uint32_t(now - st.last_flash) >= 451) {
        st.last_flash = now;
        return FLASH_TOGGLE;
    }
    return FLASH_NOTHING;
}

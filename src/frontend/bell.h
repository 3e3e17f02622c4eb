// When the bell may sound and when the caption flashes.
#pragma once

#include <cstdint>

// A sound that may not repeat within 50 ms: true (and the time noted) when
// it may sound now.
bool bell_rate_ok(uint32_t &last, bool &ever, uint32_t now);

struct FlashState {
    bool flashing = false;
    uint32_t last_flash = 0;
};

// What to do with the caption for bell_flash(mode) under BeepInd.
enum FlashAction {
    FLASH_NOTHING,
    FLASH_RESTORE,  // FlashWindow(FALSE)
    FLASH_TOGGLE,   // FlashWindow(TRUE)
};
FlashAction bell_flash_step(FlashState &st, int beep_ind, int mode, uint32_t now);

#include "frontend/palette.h"

namespace {
Rgb cfg_colour(const Config &cfg, int i) {
    return Rgb{cfg.Colours[i][0], cfg.Colours[i][1], cfg.Colours[i][2]};
}
}  // namespace

void palette_from_config(const Config &cfg, const SystemColours *sys, Rgb slots[PALETTE_SLOTS]) {
    for (int i = 0; i < 16; i++)
        slots[i] = cfg_colour(cfg, 6 + i);
    slots[16] = cfg_colour(cfg, 0);
    slots[17] = cfg_colour(cfg, 1);
    slots[18] = cfg_colour(cfg, 2);
    slots[19] = cfg_colour(cfg, 3);
    slots[20] = slots[21] = cfg_colour(cfg, 4);
    slots[22] = slots[23] = cfg_colour(cfg, 5);
    if (cfg.UseSystemColours && sys) {
        slots[16] = slots[17] = sys->window_text;
        slots[18] = slots[19] = sys->window;
        slots[20] = slots[21] = sys->highlight_text;
        slots[22] = slots[23] = sys->highlight;
    }
}

int palette_slot_of_index(int index) {
    if (index < 0 || index > 20)
        return -1;
    if (index < 8)
        return 2 * index;
    if (index < 16)
        return 2 * (index - 8) + 1;
    static const int rest[5] = {16, 17, 18, 20, 22};
    return rest[index - 16];
}

/*
 * Builds the 256-colour palette with its default, bold and cursor entries, and converts between
 * colour texts and 8-bit RGB. Parsing tries the "rgb:" form, then "#", then the names; a malformed
 * text with either prefix fails at once and is not tried as a name. The result is written only on
 * success, and nothing is remembered between calls.
 */
#include "terminal/colours.h"

#include <cctype>
#include <cstdio>

namespace {

Rgb config_colour(const Config &cfg, int i) {
    return Rgb{cfg.Colours[i][0], cfg.Colours[i][1], cfg.Colours[i][2]};
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// 1-4 hex digits scaled to 8 bits, as X11 does (the value over 16^n - 1).
bool scaled_component(std::string_view s, uint8_t *out) {
    // An empty component must be refused here: it would make max 0 and the division below divide
    // by zero.
    if (s.empty() || s.size() > 4)
        return false;
    unsigned v = 0;
    for (char c : s) {
        int d = hex_digit(c);
        if (d < 0)
            return false;
        v = v * 16 + unsigned(d);
    }
    // Adding max / 2 rounds to the nearest value: "8" gives (8 * 255 + 7) / 15 = 136. Four digits
    // reach 65535 * 255, which still fits 32 bits.
    unsigned max = (1u << (4 * s.size())) - 1;
    *out = uint8_t((v * 255 + max / 2) / max);
    return true;
}

struct NamedColour {
    const char *name;
    Rgb rgb;
};

// The names programs send most often; the full X11 list is not kept.
constexpr NamedColour named_colours[] = {
    {"black", {0, 0, 0}},         {"white", {255, 255, 255}},   {"red", {255, 0, 0}},
    {"green", {0, 255, 0}},       {"blue", {0, 0, 255}},        {"yellow", {255, 255, 0}},
    {"cyan", {0, 255, 255}},      {"magenta", {255, 0, 255}},   {"gray", {190, 190, 190}},
    {"grey", {190, 190, 190}},    {"orange", {255, 165, 0}},    {"purple", {160, 32, 240}},
};

// Only a is folded to lower case, so b must already be lower case, as the table's names are.
bool equal_nocase(std::string_view a, const char *b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; i++)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i])
            return false;
    return i == a.size() && !b[i];
}

}  // namespace

Rgb palette_standard_colour(int n) {
    if (n < 16 || n > 255)
        return Rgb{};
    if (n < 232) {
        static const uint8_t level[6] = {0, 95, 135, 175, 215, 255};
        int i = n - 16;
        // For n = 208, i is 192, giving levels 5, 2 and 0: the colour 255, 135, 0.
        return Rgb{level[i / 36], level[(i / 6) % 6], level[i % 6]};
    }
    uint8_t v = uint8_t(8 + 10 * (n - 232));
    return Rgb{v, v, v};
}

void palette_from_config(const Config &cfg, TermPalette *p) {
    for (int i = 0; i < 8; i++) {
        // The configuration lists each colour before its bold form.
        p->entry[i] = config_colour(cfg, 6 + 2 * i);
        // ANSI colour 1 comes from Colours 8 and its bright form, entry 9, from Colours 9.
        p->entry[i + 8] = config_colour(cfg, 7 + 2 * i);
    }
    for (int i = 16; i < 256; i++)
        p->entry[i] = palette_standard_colour(i);
    p->entry[PAL_DEFAULT_FG] = config_colour(cfg, 0);
    p->entry[PAL_BOLD_FG] = config_colour(cfg, 1);
    p->entry[PAL_DEFAULT_BG] = config_colour(cfg, 2);
    p->entry[PAL_BOLD_BG] = config_colour(cfg, 3);
    p->entry[PAL_CURSOR_TEXT] = config_colour(cfg, 4);
    p->entry[PAL_CURSOR] = config_colour(cfg, 5);
}

bool colour_spec_parse(std::string_view s, Rgb *out) {
    if (s.size() > 4 && (s.substr(0, 4) == "rgb:" || s.substr(0, 4) == "RGB:")) {
        std::string_view rest = s.substr(4);
        size_t a = rest.find('/');
        // Without a first slash the search must stop, since npos + 1 wraps to 0. A third slash
        // ends up in the last component, where hex_digit rejects it.
        size_t b = a == std::string_view::npos ? a : rest.find('/', a + 1);
        if (b == std::string_view::npos)
            return false;
        Rgb c;
        if (!scaled_component(rest.substr(0, a), &c.r) ||
            !scaled_component(rest.substr(a + 1, b - a - 1), &c.g) ||
            !scaled_component(rest.substr(b + 1), &c.b))
            return false;
        *out = c;
        return true;
    }
    if (!s.empty() && s[0] == '#') {
        std::string_view digits = s.substr(1);
        if (digits.empty() || digits.size() % 3 != 0 || digits.size() > 12)
            return false;
        size_t n = digits.size() / 3;
        uint8_t v[3];
        for (int i = 0; i < 3; i++) {
            // The old "#" forms give the most significant bits, unscaled.
            unsigned x = 0;
            for (size_t k = 0; k < n; k++) {
                int d = hex_digit(digits[size_t(i) * n + k]);
                if (d < 0)
                    return false;
                x = x * 16 + unsigned(d);
            }
            // One digit f becomes f0, two stay as they are, and abc or abcd both become ab.
            v[i] = uint8_t(n == 1 ? x << 4 : x >> (4 * (n - 2)));
        }
        *out = Rgb{v[0], v[1], v[2]};
        return true;
    }
    for (const NamedColour &c : named_colours) {
        if (equal_nocase(s, c.name)) {
            *out = c.rgb;
            return true;
        }
    }
    return false;
}

std::string colour_spec_format(Rgb c) {
    char buf[32];
    // Multiplying by 0x101 repeats the byte, ab becoming abab, so colour_spec_parse gets the same
    // byte back.
    std::snprintf(buf, sizeof buf, "rgb:%04x/%04x/%04x", c.r * 0x101u, c.g * 0x101u, c.b * 0x101u);
    return buf;
}

/*
 * Measures zero-terminated text inside blocks of known size and writes a copy as Rich Text Format.
 * Terminal attributes are first reduced to runs of colours and rendition, each tied to a position
 * in the UTF-16 text. The writer then prepares the format string of each run, which also fills the
 * colour table, because that table has to stand before the text. Last it walks the UTF-16 text and
 * its ANSI form side by side, so both must describe the same characters in the same order.
 */
#include "frontend/cliptext.h"

#include "frontend/palette.h"

#include <cstdio>

size_t clip_wide_length(const char16_t *text, size_t block_bytes) {
    // The division drops an odd trailing byte: a block of 7 bytes is scanned for at most 3 units.
    size_t max = block_bytes / sizeof(char16_t);
    size_t i = 0;
    while (i < max && text[i])
        i++;
    return i;
}

size_t clip_ansi_length(const char *text, size_t block_bytes) {
    size_t i = 0;
    while (i < block_bytes && text[i])
        i++;
    return i;
}

std::vector<RtfRun> clip_rtf_runs(const TermClipRun *runs, int n_runs, const TermPalette &p,
                                  bool bold_as_colour) {
    std::vector<RtfRun> out;
    for (int i = 0; i < n_runs; i++) {
        const CellAttr &a = runs[i].attr;
        RunColours c = run_colours(p, a, bold_as_colour, false);
        bool reverse = (a.flags & ATTR_REVERSE) != 0;
        RtfRun r{};
        r.start = size_t(runs[i].start);
        // The default colours are left to the reader (light grey on black
        // would vanish on a page), unless reverse video swapped them.
        r.has_fg = reverse || colour_kind(a.fg) != ColourKind::Default;
        r.has_bg = reverse || colour_kind(a.bg) != ColourKind::Default;
        r.fg = c.fg;
        r.bg = c.bg;
        r.bold = (a.flags & ATTR_BOLD) != 0;
        r.italic = (a.flags & ATTR_ITALIC) != 0;
        r.underline = attr_underline(a) != Underline::None;
        r.strike = (a.flags & ATTR_STRIKE) != 0;
        out.push_back(r);
    }
    return out;
}

std::string clip_build_rtf(const char16_t *u, size_t n, const char *t, size_t m,
                           const RtfCodePage &cp, const char *font_name, std::span<const RtfRun> runs) {
    char head[160];
    std::snprintf(head, sizeof head, "{\\rtf1\\ansi%d{\\fonttbl\\f0\\fmodern ", cp.number);
    std::string out = head;
    out += font_name;
    out += ";}";
    // The colour table: entry 0 is the reader's default.
    std::vector<Rgb> table;
    // Gives a colour its 1-based place in the table, adding it on first use, so equal colours
    // share one entry.
    auto colour_index = [&](Rgb c) {
        for (size_t i = 0; i < table.size(); i++)
            if (table[i] == c)
                return int(i) + 1;
        table.push_back(c);
        return int(table.size());
    };
    std::vector<std::string> formats;
    for (const RtfRun &r : runs) {
        // \plain clears what the previous run set, so each format string is complete by itself and
        // only attributes that are on need writing.
        std::string f = "\\plain\\f0";
        if (r.has_fg)
            f += "\\cf" + std::to_string(colour_index(r.fg));
        if (r.has_bg) {
            int bg = colour_index(r.bg);
            f += "\\highlight" + std::to_string(bg) + "\\cb" + std::to_string(bg);
        }
        if (r.bold)
            f += "\\b";
        if (r.italic)
            f += "\\i";
        if (r.underline)
            f += "\\ul";
        if (r.strike)
            f += "\\strike";
        // The space ends the last control word; without it the first letters of the text would be
        // read as part of that word.
        formats.push_back(f + " ");
    }
    if (!table.empty()) {
        out += "{\\colortbl ;";
        for (const Rgb &c : table) {
            char buf[48];
            std::snprintf(buf, sizeof buf, "\\red%d\\green%d\\blue%d;", c.r, c.g, c.b);
            out += buf;
        }
        out += "}";
    }
    out += "\\f0";
    size_t next_run = 0;
    size_t i = 0, j = 0;
    while (i < m && j < n && t[i] && u[j]) {
        // Runs must be in ascending order of start. The test is <= because j can step over a unit
        // (the CR of a pair, a low surrogate), and a run starting there is then picked up at the
        // next unit.
        while (next_run < runs.size() && runs[next_run].start <= j)
            out += formats[next_run++];
        if (i + 1 < m && t[i] == '\r' && t[i + 1] == '\n') {
            // The pair is written once, at its LF.
            i++;
            j++;
            continue;
        }
        size_t k = 1;
        std::string prefix, suffix;
        unsigned char byte = static_cast<unsigned char>(t[i]);
        if (u[j] != cp.ansi_table[byte]) {
            int b = cp.unit_bytes ? cp.unit_bytes(cp.ctx, u[j]) : 1;
            // At least one byte is taken so that the loop advances, and no more than remain in t.
            k = b < 1 ? 1 : size_t(b);
            if (k > m - i)
                k = m - i;
            char tmp[40];
            if (k == 1) {
                std::snprintf(tmp, sizeof tmp, "\\u%u", unsigned(u[j]));
                prefix = tmp;
            } else {
                std::snprintf(tmp, sizeof tmp, "{\\uc%u\\u%u", unsigned(k), unsigned(u[j]));
                prefix = tmp;
                suffix = "}";
            }
        }
        out += prefix;
        for (size_t q = 0; q < k; q++) {
            unsigned char c = static_cast<unsigned char>(t[i + q]);
            if (c == '\\' || c == '{' || c == '}') {
                out.push_back('\\');
                out.push_back(char(c));
            } else if (c == '\r' || c == '\n') {
                out += "\\par\r\n";
            } else if (c < 0x20 || c > 0x7E) {
                // Control and high bytes become hex escapes, which keeps the text part 7-bit: 0xE9
                // is written \'e9.
                char tmp[8];
                std::snprintf(tmp, sizeof tmp, "\\'%02x", c);
                out += tmp;
            } else {
                out.push_back(char(c));
            }
        }
        out += suffix;
        i += k;
        j += 1;
        if (j < n && u[j] >= 0xDC00 && u[j] < 0xE000 && u[j - 1] >= 0xD800 && u[j - 1] < 0xDC00) {
            // The second half of a pair: its ANSI form went with the first.
            char tmp[40];
            std::snprintf(tmp, sizeof tmp, "{\\uc0\\u%u}", unsigned(u[j]));
            out += tmp;
            j++;
        }
    }
    out += "}";
    return out;
}

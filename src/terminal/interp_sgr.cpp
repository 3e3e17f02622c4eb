// Select graphic rendition (ESC [ ... m), with the 256-colour and 24-bit
// colour forms in both their ";" and ":" spellings, and its inverse: an
// attribute written as SGR parameters.
#include <algorithm>
#include <string>

#include "terminal/termint.h"

namespace {

// Bit i of sub tells that parameter i belongs to the one before it, as after a colon.
bool is_sub(const VtSeq &t, int i) { return (t.sub >> i) & 1u; }

// An extended colour: "5;n" or "2;r;g;b" after 38, 48 or 58, or the same
// with colons. *next is the parameter after what the colour took; false
// (with *next set) when the form is unknown or incomplete.
bool extended_colour(const VtSeq &t, int i, int n, int *next, uint32_t *colour) {
    if (i + 1 < n && is_sub(t, i + 1)) {
        // Colon form: the sub-parameters of this one parameter, whatever
        // they are, belong to it and to nothing else.
        int end = i + 1;
        // In 38:5:196;1 the run ends before the 1, so *next is 3 and the 1 is still read as bold.
        // Setting *next before the checks lets the caller skip a faulty colour whole.
        while (end < n && is_sub(t, end))
            end++;
        *next = end;
        const int *a = t.p + i + 1;
        int count = end - i - 1;
        // count includes the kind itself, so 5:196 counts as 2. At least one sub-parameter exists
        // here, which is why a[0] can be read.
        if (a[0] == 5 && count >= 2 && a[1] <= 255) {
            *colour = colour_indexed(a[1]);
            return true;
        }
        if (a[0] == 2 && (count == 4 || count >= 5)) {
            // 38:2:R:G:B, or 38:2:space:R:G:B with a colour space (ignored).
            const int *rgb = count == 4 ? a + 1 : a + 2;
            if (rgb[0] > 255 || rgb[1] > 255 || rgb[2] > 255)
                return false;
            *colour = colour_rgb(rgb[0], rgb[1], rgb[2]);
            return true;
        }
        return false;
    }
    // A 38, 48 or 58 at the very end has no kind to read.
    if (i + 1 >= n) {
        *next = n;
        return false;
    }
    int kind = t.p[i + 1];
    // The semicolon form takes a fixed three parameters: in 38;5;196;1 the next attribute is at
    // index 3. If the number is missing *next lies beyond n, which simply ends the caller's loop.
    if (kind == 5) {
        *next = i + 3;
        if (i + 2 >= n || t.p[i + 2] > 255)
            return false;
        *colour = colour_indexed(t.p[i + 2]);
        return true;
    }
    // Here five parameters are taken, and they stay taken when a component is above 255, so the
    // components are not mistaken for attributes.
    if (kind == 2) {
        *next = i + 5;
        if (i + 4 >= n)
            return false;
        const int *rgb = t.p + i + 2;
        if (rgb[0] > 255 || rgb[1] > 255 || rgb[2] > 255)
            return false;
        *colour = colour_rgb(rgb[0], rgb[1], rgb[2]);
        return true;
    }
    // How many parameters an unknown kind takes cannot be told: the rest
    // of the sequence is not read as attributes.
    *next = n;
    return false;
}

void set_flag(CellAttr &a, uint32_t flag, bool on) {
    if (on)
        a.flags |= flag;
    else
        a.flags &= ~flag;
}

// Each colour starts with its own semicolon, so the result can follow the parameters already
// written. A default colour adds nothing, because the leading 0 in attr_to_sgr stands for it.
void append_colour(std::string &out, int base, uint32_t c) {
    switch (colour_kind(c)) {
    case ColourKind::Default:
        return;
    case ColourKind::Ansi: {
        int n = int(colour_value(c));
        // The underline colour has no short codes for the ANSI colours, so it is written in the
        // indexed form.
        if (base == 58) {
            out += ";58:5:" + std::to_string(n);
            return;
        }
        // For base 38, colour 1 gives 31 and colour 9 gives 91; for base 48 they give 41 and 101.
        int code = n < 8 ? base - 8 + n : base - 8 + 60 + (n - 8);
        out += ';' + std::to_string(code);
        return;
    }
    case ColourKind::Indexed:
        out += ';' + std::to_string(base) + ":5:" + std::to_string(colour_value(c));
        return;
    case ColourKind::Rgb: {
        // The value holds red, green and blue from the top byte down. 0xFF8000 after 38 becomes
        // "38:2::255:128:0"; the empty field is the colour space, which extended_colour skips.
        uint32_t v = colour_value(c);
        out += ';' + std::to_string(base) + ":2::" + std::to_string(v >> 16) + ':' +
               std::to_string((v >> 8) & 0xFF) + ':' + std::to_string(v & 0xFF);
        return;
    }
    }
}

}  // namespace

void sgr(Terminal *t, const VtSeq &s) {
    // A reference to the live attribute: each parameter acts on what the earlier ones left, so
    // their order counts.
    CellAttr &a = t->current_attr;
    bool vt220 = compat(t, COMPAT_VT220 | COMPAT_OTHER);
    bool avo = compat(t, COMPAT_VT100AVO);
    int n = s.stored();
    for (int i = 0; i < n;) {
        int p = s.p[i];
        // Finds the end of this parameter together with its colon parts, so that unknown parts are
        // skipped and not read as attributes of their own.
        int group_end = i + 1;
        while (group_end < n && is_sub(s, group_end))
            group_end++;
        int next = group_end;
        if (p == 38 || p == 48 || p == 58) {
            uint32_t colour;
            // The colour is parsed before the terminal's level matters. An underline colour that
            // this level does not support is thrown away, but its numbers are still consumed.
            if (extended_colour(s, i, n, &next, &colour)) {
                if (p == 38)
                    a.fg = colour;
                else if (p == 48)
                    a.bg = colour;
                else if (vt220)
                    a.ul = colour;
            }
            i = next;
            continue;
        }
        // Among the codes that get this far, only underline takes a sub-parameter. Something like
        // 1:2 is dropped whole and does not turn on bold.
        if (group_end > i + 1 && p != 4) {
            i = group_end;  // sub-parameters this program does not know
            continue;
        }
        switch (p) {
        // The reset goes to base_attr, which need not be a blank attribute.
        case 0: a = t->base_attr; break;
        case 1: if (avo) a.flags |= ATTR_BOLD; break;
        case 2: if (vt220) a.flags |= ATTR_DIM; break;
        case 3: if (vt220) a.flags |= ATTR_ITALIC; break;
        case 4:
            if (!avo)
                break;
            // Plain 4 is a single underline, and 4:3 takes style 3. A style above 5, or more than
            // one sub-parameter, leaves the underline as it was.
            if (group_end == i + 1)
                attr_set_underline(a, Underline::Single);
            else if (group_end == i + 2 && s.p[i + 1] <= 5)
                attr_set_underline(a, Underline(s.p[i + 1]));
            break;
        case 5: if (avo) a.flags |= ATTR_BLINK; break;
        case 6:
            if (compat(t, COMPAT_SCOANSI)) {
                a.flags |= ATTR_BLINK;
                t->text_blinks = false;
            }
            break;
        case 7: a.flags |= ATTR_REVERSE; break;
        case 8: if (vt220) a.flags |= ATTR_INVISIBLE; break;
        case 9: if (vt220) a.flags |= ATTR_STRIKE; break;
        case 10: case 11: case 12:
            if (compat(t, COMPAT_SCOANSI) && !t->cfg.NoRemoteCharset)
                t->sco_charset = p - 10;
            break;
        case 21:
            if (compat(t, COMPAT_OTHER) && avo)
                attr_set_underline(a, Underline::Double);
            break;
        // Bold and dim share one code for turning them off, so both flags go.
        case 22: if (vt220) a.flags &= ~(ATTR_BOLD | ATTR_DIM); break;
        case 23: if (vt220) a.flags &= ~ATTR_ITALIC; break;
        case 24: if (vt220) attr_set_underline(a, Underline::None); break;
        case 25: if (vt220) a.flags &= ~ATTR_BLINK; break;
        case 27: if (vt220) a.flags &= ~ATTR_REVERSE; break;
        case 28: if (vt220) a.flags &= ~ATTR_INVISIBLE; break;
        case 29: if (vt220) a.flags &= ~ATTR_STRIKE; break;
        case 39: a.fg = COLOUR_DEFAULT; break;
        case 49: a.bg = COLOUR_DEFAULT; break;
        case 53: if (vt220) a.flags |= ATTR_OVERLINE; break;
        case 55: if (vt220) a.flags &= ~ATTR_OVERLINE; break;
        case 59: if (vt220) a.ul = COLOUR_DEFAULT; break;
        default:
            // Each range covers eight colours, and the bright ones continue the numbering at 8: 93
            // gives 93 - 90 + 8 = 11. Numbers in no range change nothing.
            if (p >= 30 && p <= 37)
                a.fg = colour_ansi(p - 30);
            else if (p >= 40 && p <= 47)
                a.bg = colour_ansi(p - 40);
            else if (p >= 90 && p <= 97)
                a.fg = colour_ansi(p - 90 + 8);
            else if (p >= 100 && p <= 107)
                a.bg = colour_ansi(p - 100 + 8);
            break;
        }
        i = next;
    }
    // Protection (DECSCA) is no rendition: SGR 0 keeps it.
    if (t->protect)
        a.flags |= ATTR_PROTECTED;
    // This must wait until the loop is done and the protection restored, since the erase attribute
    // is derived from the finished current one.
    if (t->bce_active)
        erase_attr_from_current(t);
}

// Starts with 0 so the result does not depend on the receiver's previous state: bold, a single
// underline and ANSI red give "0;1;4;31". The final m is left to the caller. Protection is not
// written, as it is no rendition.
std::string attr_to_sgr(const CellAttr &a) {
    std::string out = "0";
    static const struct {
        uint32_t flag;
        const char *code;
    } flags[] = {{ATTR_BOLD, ";1"},    {ATTR_DIM, ";2"},       {ATTR_ITALIC, ";3"},
                 {ATTR_BLINK, ";5"},   {ATTR_REVERSE, ";7"},   {ATTR_INVISIBLE, ";8"},
                 {ATTR_STRIKE, ";9"},  {ATTR_OVERLINE, ";53"}};
    for (const auto &f : flags) {
        // The underline is a style and not a single flag, so it cannot be a row of the table. It
        // is written when the loop reaches blink, whether or not blink is set, which puts 4
        // between 3 and 5.
        if (f.flag == ATTR_BLINK) {
            // Underline comes in its place in the usual order.
            Underline u = attr_underline(a);
            if (u == Underline::Single)
                out += ";4";
            else if (u != Underline::None)
                out += ";4:" + std::to_string(uint32_t(u));
        }
        if (a.flags & f.flag)
            out += f.code;
    }
    append_colour(out, 38, a.fg);
    append_colour(out, 48, a.bg);
    append_colour(out, 58, a.ul);
    return out;
}

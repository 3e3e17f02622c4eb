// The control-sequence parser alone: bytes in, the events it hands on out,
// as text. Every case is also fed a byte at a time and must give the same
// events.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "termfixture.h"
#include "terminal/vtparser.h"

namespace {

// Writes each event as text: T(text) C(char) X(malformed) K(control)
// E(esc) S(csi) O(osc) D(dcs) V(vt52).
struct Recorder {
    std::string out;
    // Left out of the output until flush() runs.
    std::string pending_text;  // text runs are joined however they were cut
    // Every event writes its waiting text first, or text received before a sequence would appear
    // after it. When nothing is waiting, no empty T() is written.
    void flush() {
        if (!pending_text.empty())
            out += "T(" + pending_text + ")";
        pending_text.clear();
    }
    // Builds prefix, parameters and intermediate characters in the order they were sent. Bit i of
    // sub tells that parameter i followed a colon and not a semicolon, so 4:3 has bit 1 set.
    static std::string seq(const VtSeq &s) {
        std::string r;
        if (s.prefix)
            r += char(s.prefix);
        for (int i = 0; i < s.stored(); i++) {
            if (i)
                r += (s.sub >> i) & 1 ? ":" : ";";
            r += std::to_string(s.p[i]);
        }
        // The parser counts parameters beyond those it stores. With 34 sent and 32 kept, the
        // result ends in "+2".
        if (s.count > s.stored())
            r += "+" + std::to_string(s.count - s.stored());
        for (int i = 0; i < s.n_inter; i++)
            r += char(s.inter[i]);
        return r;
    }
    // Nothing is written yet, so "ab" in one call and 'a' then 'b' in two give the same T(ab).
    void text(const uint8_t *p, size_t n) { pending_text.append(reinterpret_cast<const char *>(p), n); }
    void character(uint32_t c) {
        flush();
        out += "C(" + std::to_string(c) + ")";
    }
    // Text bytes and characters mixed: recorded as text() and character()
    // would have it, so that how the parser cuts its runs does not matter.
    void chars(const uint32_t *c, size_t n) {
        for (size_t i = 0; i < n; i++) {
            if (c[i] < 0x80)
                pending_text += char(c[i]);
            else
                character(c[i]);
        }
    }
    void malformed() {
        flush();
        out += "X";
    }
    void control(int c) {
        flush();
        out += "K(" + std::to_string(c) + ")";
    }
    // Plain escape sequences have no parameters, so only the intermediates and the final character
    // are recorded.
    void esc(const VtSeq &s, int final) {
        flush();
        std::string i;
        for (int k = 0; k < s.n_inter; k++)
            i += char(s.inter[k]);
        out += "E(" + i + char(final) + ")";
    }
    void csi(const VtSeq &s, int final) {
        flush();
        out += "S(" + seq(s) + char(final) + ")";
    }
    // The kind decides how number and text are to be read. Commands cut short by a line end or
    // another escape sequence never arrive here, which the table checks by their absence.
    void osc(const VtOsc &o) {
        flush();
        switch (o.kind) {
        case VtOsc::Kind::Text:
            // The ending is recorded because a command may be closed by BEL or by a string
            // terminator, and the two must stay distinguishable.
            out += "O(" + std::to_string(o.number) + ";" + std::string(o.text) + (o.bel ? ",bel" : "") + ")";
            break;
        case VtOsc::Kind::WordClass:
            out += "W(" + std::to_string(o.number) + ";" + std::string(o.text) + ")";
            break;
        case VtOsc::Kind::Palette: {
            // The text holds digit values and not characters, so each one is looked up to make it
            // readable: 1, 15, 15, 8, 0, 0, 0 becomes "1ff8000". A value above 20 would index past
            // the string.
            out += "P(";
            for (char c : o.text)
                out += "0123456789abcdefghijk"[int(c)];
            out += ")";
            break;
        }
        case VtOsc::Kind::PaletteReset:
            out += "R";
            break;
        }
    }
    // The data is recorded unchanged, with the line ends inside it, since a device string keeps
    // its controls.
    void dcs(const VtSeq &s, int final, std::string_view data) {
        flush();
        out += "D(" + seq(s) + char(final) + ";" + std::string(data) + ")";
    }
    // Only Y carries two arguments and only b and c carry one; for other finals they are left out
    // of the record. The values are the raw bytes: "%(" after Y is 37 and 40, with no offset
    // removed.
    void vt52(int final, int a, int b) {
        flush();
        out += "V(" + std::string(1, char(final)) + (final == 'Y' || final == 'b' || final == 'c'
                                                        ? "," + std::to_string(a) + (final == 'Y' ? "," + std::to_string(b) : "")
                                                        : "") + ")";
    }
};

struct ParserCase {
    const char *name;
    std::string in;      // escaped as the terminal tables are (\e is ESC)
    std::string events;
    // Changes the parser's mode before feeding; left empty, the defaults apply.
    std::function<void(VtMode &)> mode = {};
};

// Lets the test framework print a case by its name rather than as raw bytes.
std::ostream &operator<<(std::ostream &os, const ParserCase &c) { return os << c.name; }

// Each call uses a fresh parser and recorder, so no half-read sequence carries over. The control
// table is static because the parser keeps a pointer to it, and refilling it with the same values
// is harmless.
std::string run(const std::string &bytes, const std::function<void(VtMode &)> &tweak, bool whole) {
    static uint8_t ctrl[256];
    for (int i = 0; i < 256; i++)
        ctrl[i] = uint8_t((i < 0x20 || (i >= 0x7F && i < 0xA0)) ? i : 0xFF);
    VtParser p;
    p.mode.ctrl = ctrl;
    // The change comes after the table is set, so that a case could replace the table as well.
    if (tweak)
        tweak(p.mode);
    Recorder r;
    const uint8_t *b = reinterpret_cast<const uint8_t *>(bytes.data());
    if (whole)
        p.feed(b, bytes.size(), r);
    else
        for (size_t i = 0; i < bytes.size(); i++)
            p.feed(b + i, 1, r);
    // Text at the very end has no event after it to bring it out.
    r.flush();
    return r.out;
}

auto utf8 = [](VtMode &m) { m.utf8 = true; };

// An omitted parameter counts as 0, so "\e[;5H" gives 0;5, and a huge one stops at 65535. An
// invalid sequence is read through to its final byte and gives no event, leaving only the text
// after it. A control inside a sequence is acted on at once, which puts K(13) before S(1;2H). In
// UTF-8 each broken sequence is one X, however many bytes it has: 0x80, 0xc0 0x80, 0xed 0xa0 0x80
// and 0xfe make four.
const ParserCase cases[] = {
    // Text and controls.
    {"TextRuns", "ab\\r\\ncd", "T(ab)K(13)K(10)T(cd)"},
    {"DelIgnored", "a\\x7f" "b\\e[1\\x7f" "m", "T(ab)S(1m)"},
    {"HighBytesAreText", "caf\\xe9", "T(caf\\xe9)"},
    {"C1Controls", "\\x9b" "2J\\x9d" "0;t\\x9c", "S(2J)O(0;t)"},
    {"C1Off", "\\x9b" "2J", "C(155)T(2J)", [](VtMode &m) { m.c1 = false; }},
    // Control sequences: one parameter step for every digit and separator.
    {"CsiParameters", "\\e[1;22;333H\\e[;5H\\e[m", "S(1;22;333H)S(0;5H)S(0m)"},
    {"CsiPrivateAndIntermediates", "\\e[?1049h\\e[>c\\e[!p\\e[?2$p\\e[4 q", "S(?1049h)S(>0c)S(0!p)S(?2$p)S(4 q)"},
    {"CsiSubParameters", "\\e[38:2::1:2:3m\\e[4:3m", "S(38:2:0:1:2:3m)S(4:3m)"},
    {"CsiParameterLimit", "\\e[99999999999H", "S(65535H)"},
    {"CsiParametersBeyondThoseKept",
     "\\e[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29;30;31;32;33;34m",
     "S(1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29;30;31;32+2m)"},
    {"CsiMarkerAfterParametersIgnored", "\\e[1?hX\\e[0?hY", "T(XY)"},
    {"CsiParameterAfterIntermediateIgnored", "\\e[1 2qX", "T(X)"},
    {"CsiThreeIntermediatesIgnored", "\\e[1 !\"qX", "T(X)"},
    {"ControlInsideCsiRuns", "\\e[1\\r;2H", "K(13)S(1;2H)"},
    {"EscRestartsSequence", "\\e[12\\e[3C", "S(3C)"},
    // Escape sequences.
    {"Escapes", "\\e7\\e(0\\e#8\\e%G\\e c", "E(7)E((0)E(#8)E(%G)E( c)"},
    {"EscapeThreeIntermediatesIgnored", "\\e()*0X", "T(X)"},
    // Operating-system commands.
    {"OscEndings", "\\e]0;a\\a\\e]2;b\\e\\\\\\e]104\\a", "O(0;a,bel)O(2;b)O(104;,bel)"},
    {"OscAbandonedByLineEnd", "\\e]0;ab\\ncd", "T(cd)"},
    {"OscOtherEscapeAbandons", "\\e]0;ab\\e[2C", "S(2C)"},
    {"OscIconByL", "\\e]2L;ic\\a", "O(1;ic,bel)"},
    {"OscWordClass", "\\e]W3;abc\\a", "W(3;abc)"},
    {"LinuxPalette", "\\e]P1ff8000\\e]PL1\\e]R", "P(1ff8000)T(1)R"},
    {"OscOff", "\\e]0;t\\a", "E(])T(0;t)K(7)", [](VtMode &m) { m.osc = false; }},
    {"OscLongTextBounded", "\\e]2;" + std::string(100, 'x') + "\\a", "O(2;" + std::string(100, 'x') + ",bel)"},
    // Device-control and other strings: read whole, never shown.
    {"DcsWithParameters", "\\eP1;2$qm\\e\\\\", "D(1;2$q;m)"},
    {"DcsByC1", "\\x90+q544e\\x9c", "D(0+q;544e)"},
    {"DcsDataKeepsControls", "\\eP0|a\\r\\nb\\e\\\\", "D(0|;a\\r\\nb)"},
    {"DcsCancelled", "\\eP1|abc\\x18" "X", "T(X)"},
    {"DcsBadParametersSwallowed", "\\eP1 2|abc\\e\\\\X", "T(X)"},
    {"OtherStringsSwallowed", "\\eXsos\\e\\\\\\e^pm\\e\\\\\\e_apc\\x9cX", "T(X)"},
    {"StringsOff", "\\eP1|a", "E(P)T(1|a)", [](VtMode &m) { m.strings = false; }},
    // UTF-8 through the shared decoder, with the terminal's rules.
    {"Utf8", "\\xc3\\xa9\\xe4\\xb8\\xad\\xf0\\x9f\\x98\\x80", "C(233)C(20013)C(128512)", utf8},
    {"Utf8Malformed", "\\xc3" "A\\x80\\xc0\\x80\\xed\\xa0\\x80\\xfe", "XT(A)XXXX", utf8},
    {"Utf8FiveByteFormIsOneError", "\\xf8\\x88\\x80\\x80\\x80x", "XT(x)", utf8},
    {"Utf8Replaced", "\\xc2\\x9b\\xe2\\x80\\xa8", "C(65533)C(65533)", utf8},
    {"Utf8Dropped", "a\\xef\\xbb\\xbf\\xf3\\xa0\\x80\\x81" "b", "T(ab)", utf8},
    {"Utf8Noncharacter", "\\xef\\xbf\\xbe", "X", utf8},
    {"Utf8ControlInside", "\\xe4\\n\\xb8", "XK(10)X", utf8},
    {"Utf8C1NotAControl", "\\x9b" "2J", "XT(2J)", utf8},
    // VT52.
    {"Vt52", "\\eA\\eY%(\\eb\\x09\\eZ", "V(A)V(Y,37,40)V(b,9)V(Z)", [](VtMode &m) { m.vt52 = true; }},
    {"Vt52HasNoC1", "\\x9b", "C(155)", [](VtMode &m) { m.vt52 = true; }},
    // The SCO character sets make controls text, but for four.
    {"ScoCharset", "\\x01\\x7f\\x9b\\r\\e[m", "T(\\x01\\x7f\\x9b)K(13)S(0m)", [](VtMode &m) { m.sco = true; }},
};

class Parser : public ::testing::TestWithParam<ParserCase> {};

TEST_P(Parser, Case) {
    const ParserCase &c = GetParam();
    std::string in = unescape(c.in);
    std::string whole = run(in, c.mode, true);
    EXPECT_EQ(whole, unescape(c.events));
    // This compares with the whole run and not with the table, so a failure here points at the
    // splitting of the input and not at a wrong expectation.
    EXPECT_EQ(run(in, c.mode, false), whole) << "fed a byte at a time";
}

INSTANTIATE_TEST_SUITE_P(Table, Parser, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<ParserCase> &i) { return std::string(i.param.name); });

// The handler can stop the parser after a sequence (printing takes the
// bytes from there on).
TEST(ParserHalt, StopsAfterTheSequence) {
    static uint8_t ctrl[256];
    for (int i = 0; i < 256; i++)
        ctrl[i] = uint8_t(i < 0x20 ? i : 0xFF);
    // The methods of Recorder are not virtual, so csi() merely hides the inherited one. The parser
    // has to be given this derived type itself for the override to be called.
    struct Halting : Recorder {
        VtParser *p;
        void csi(const VtSeq &s, int final) {
            Recorder::csi(s, final);
            // The flag is raised from inside the handler, while feed() is still running.
            p->halt = true;
        }
    } r;
    VtParser p;
    p.mode.ctrl = ctrl;
    // The handler needs its parser before the first byte is fed.
    r.p = &p;
    std::string in = "ab\033[5ixyz";
    size_t used = p.feed(reinterpret_cast<const uint8_t *>(in.data()), in.size(), r);
    r.flush();
    // The two letters and the four bytes of the sequence are consumed. The count lets the caller
    // hand the remaining "xyz" to someone else, so it must not include bytes beyond the final 'i'.
    EXPECT_EQ(used, 6u);
    EXPECT_EQ(r.out, "T(ab)S(5i)");
}

}  // namespace

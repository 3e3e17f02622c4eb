// The control-sequence parser: bytes from the remote side become text,
// controls and whole sequences with their parameters. It keeps no screen
// and knows nothing of one; what a sequence does is the dispatcher's
// business (interp*.cpp). Its state persists between calls, so a sequence
// cut between two reads ends the same as one read whole.
//
// The parser is a template over its handler so that the terminal's calls are
// inlined into the one loop that reads the bytes. A handler provides:
//   void text(const uint8_t *bytes, size_t n);  printable bytes: 8-bit text,
//                                 or in UTF-8 the printable ASCII bytes
//   void chars(const uint32_t *c, size_t n);  UTF-8 text: printable ASCII
//                                 bytes (below 0x80, read like text's) and
//                                 decoded characters (0xA0 and above) mixed,
//                                 so that a line of it is written at once
//   void character(uint32_t c);   a decoded UTF-8 character after the
//                                 terminal's rules (U+FFFD for the ones it
//                                 replaces), or a C1 byte shown as text
//   void malformed();             a malformed UTF-8 sequence
//   void control(int c);          a C0 control, also inside a sequence
//   void esc(const VtSeq &s, int final);
//   void csi(const VtSeq &s, int final);
//   void osc(const VtOsc &o);
//   void dcs(const VtSeq &s, int final, std::string_view data);
//   void vt52(int final, int arg1, int arg2);
// A handler may change parser.mode at any call (the next byte is read in
// the new mode) and may set parser.halt to stop the current feed after the
// sequence it was given.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/utf8.h"

inline constexpr int VT_PARAMS_MAX = 32;
// Bound of a numeric parameter, so that digit runs cannot overflow; the
// count of parameters is bounded the same way (only VT_PARAMS_MAX are kept).
inline constexpr int VT_PARAM_LIMIT = 65535;
// Bytes an OSC or DCS string keeps; the rest is read to the terminator and
// dropped.
inline constexpr size_t VT_STRING_MAX = 1u << 20;

// A sequence's private marker, intermediates and parameters.
struct VtSeq {
    int count = 1;                 // parameters given (more than VT_PARAMS_MAX are counted)
    int p[VT_PARAMS_MAX] = {};     // 0 stands for an omitted parameter
    int cur = 0;                   // the parameter being read (p[count - 1] once ended)
    bool seen = false;             // a parameter byte was read
    uint32_t sub = 0;              // bit i: p[i] followed a ":" (a sub-parameter)
    uint8_t prefix = 0;            // "<", "=", ">" or "?" before the parameters
    uint8_t inter[2] = {};         // intermediates 0x20-0x2F in order
    uint8_t n_inter = 0;
    bool bad = false;              // malformed: dispatched to nobody

    int stored() const { return count < VT_PARAMS_MAX ? count : VT_PARAMS_MAX; }
    // Parameter i, or dflt when it is omitted, 0 or beyond those given.
    int arg(int i, int dflt) const { return i < stored() && p[i] ? p[i] : dflt; }
    // The key the dispatchers switch on.
    uint32_t key(int final) const {
        return uint32_t(final) | uint32_t(inter[0]) << 8 | uint32_t(inter[1]) << 16 |
               uint32_t(prefix) << 24;
    }
};

// The dispatch key of a sequence with that prefix, intermediates and final.
constexpr uint32_t vt_key(int final, int inter = 0, int prefix = 0, int inter2 = 0) {
    return uint32_t(final) | uint32_t(inter) << 8 | uint32_t(inter2) << 16 | uint32_t(prefix) << 24;
}

// An operating-system command as this terminal reads them: a number and a
// text, the word-class command (ESC ] W), and the Linux console's palette
// commands (ESC ] P nrrggbb, ESC ] R) that have no terminator.
struct VtOsc {
    enum class Kind { Text, WordClass, Palette, PaletteReset };
    Kind kind;
    int number;             // Text and WordClass
    std::string_view text;  // Text and WordClass; Palette: the seven digit values
    bool bel = false;       // ended by BEL rather than ST (a reply ends alike)
};

// How the ground state reads text; the dispatcher sets it from the
// terminal's modes.
struct VtMode {
    bool utf8 = false;
    bool c1 = true;         // bytes 0x80-0x9F are C1 controls (8-bit text only)
    bool vt52 = false;      // ESC starts a VT52 sequence
    bool sco = false;       // every byte but ESC, LF, CR and BS is text
    bool esc = true;        // ESC is recognised at all
    bool osc = true;        // ESC ] is an operating-system command
    bool strings = true;    // ESC P, X, ^ and _ start strings read to ST
    // Per byte of 8-bit text: 0xFF when printable in the line code page.
    const uint8_t *ctrl = nullptr;
    // Every byte from space to tilde is printable in that table.
    bool ascii_plain = false;
};

// The length of the run of bytes from space to tilde at the start of p.
inline size_t vt_ascii_run(const uint8_t *p, size_t n) {
    size_t i = 0;
    // Eight bytes at a time; the first byte outside the range is found from
    // the bits that mark them.
    while (i + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        uint64_t below = (w - ones * 0x20) & ~w & highs;          // a byte < 0x20
        uint64_t above = ((w + ones * (127 - 0x7E)) | w) & highs;  // a byte > 0x7E
        uint64_t bad = below | above;
        if (bad) {
            // The borrows of the test may mark bytes after the first bad
            // one, never before it; in memory order it is the lowest mark
            // on a little-endian machine.
            if constexpr (std::endian::native == std::endian::little)
                return i + size_t(std::countr_zero(bad) >> 3);
            break;
        }
        i += 8;
    }
    while (i < n && p[i] >= 0x20 && p[i] < 0x7F)
        i++;
    return i;
}

// The parameter bytes (digits, ";" and ":") at the start of p: the only
// place digits and separators are read. Returns how many it took. The
// parameter being read is kept in a local while the run lasts, since the
// runs are most of a control sequence's bytes.
inline size_t vt_params(VtSeq &s, const uint8_t *p, size_t n) {
    int cur = s.cur, count = s.count;
    size_t i = 0;
    for (; i < n; i++) {
        unsigned d = unsigned(p[i]) - '0';
        if (d <= 9) {
            int v = cur * 10 + int(d);
            cur = v < VT_PARAM_LIMIT ? v : VT_PARAM_LIMIT;
            continue;
        }
        if (d > unsigned(';' - '0'))
            break;
        // ";" or ":"
        if (count <= VT_PARAMS_MAX)
            s.p[count - 1] = cur;
        cur = 0;
        if (count < VT_PARAM_LIMIT)
            count++;
        if (d == unsigned(':' - '0') && count <= VT_PARAMS_MAX)
            s.sub |= 1u << (count - 1);
    }
    if (i)
        s.seen = true;
    s.cur = cur;
    s.count = count;
    return i;
}

// The last parameter is stored when the sequence ends.
inline void vt_params_end(VtSeq &s) {
    if (s.count <= VT_PARAMS_MAX)
        s.p[s.count - 1] = s.cur;
}

class VtParser {
  public:
    enum class State : uint8_t {
        Ground, Escape, Csi, CsiIgnore, OscNumber, OscWordClass, OscPalette, OscString,
        Dcs, DcsIgnore, DcsData, Ignore, StringEscape, Vt52Escape, Vt52Arg1, Vt52Arg2,
    };

    VtMode mode;
    bool halt = false;

    // Reads bytes until they run out or the handler halts the parser;
    // returns how many were read.
    template <class H> size_t feed(const uint8_t *p, size_t n, H &h);

    State state() const { return state_; }
    bool in_ground() const { return state_ == State::Ground && decoder_.idle() && skip_ == 0; }
    // Forgets a partial UTF-8 character (a reset of the terminal).
    void reset_decoder() {
        decoder_.reset();
        skip_ = 0;
    }

  private:
    // Parameters are zeroed as they start, so only the first is here.
    void start_seq() {
        seq_.count = 1;
        seq_.p[0] = 0;
        seq_.cur = 0;
        seq_.seen = false;
        seq_.sub = 0;
        seq_.prefix = 0;
        seq_.inter[0] = seq_.inter[1] = 0;
        seq_.n_inter = 0;
        seq_.bad = false;
    }
    template <class H> void ground_byte(int c, H &h);
    // A whole control sequence from p[i] (after ESC [) read at once into
    // seq_: where it ends, or 0 when it is cut or anything but a private
    // marker, parameters, intermediates and a final in that order.
    size_t whole_csi(const uint8_t *p, size_t i, size_t n) {
        if (i < n && p[i] >= 0x3C && p[i] <= 0x3F)
            seq_.prefix = p[i++];
        i += vt_params(seq_, p + i, n - i);
        while (i < n && p[i] >= 0x20 && p[i] <= 0x2F) {
            if (seq_.n_inter == 2)
                return 0;
            seq_.inter[seq_.n_inter++] = p[i++];
        }
        if (i == n || p[i] < 0x40 || p[i] > 0x7E)
            return 0;
        vt_params_end(seq_);
        return i + 1;
    }
    template <class H> size_t utf8_text(const uint8_t *p, size_t i, size_t n, H &h);
    template <class H> void escape_byte(int c, H &h);
    template <class H> void osc_end(H &h, bool bel = false);
    template <class H> void string_end(H &h);
    template <class H> void to_escape(int c, H &h);
    // Bytes of 0x80-0x9F outside text become ESC and the byte less 0x40.
    bool c1_control(int c) const { return c >= 0x80 && c <= 0x9F && mode.c1 && !mode.vt52; }
    // The string terminator as an 8-bit control (not inside UTF-8 text).
    bool c1_st(int c) const { return c == 0x9C && !mode.utf8; }
    void keep(int c) {
        if (text_.size() < VT_STRING_MAX)
            text_.push_back(char(c));
    }

    State state_ = State::Ground;
    State string_ = State::Ground;  // which string an ESC inside ended (StringEscape)
    VtSeq seq_;
    int final_ = 0;
    int number_ = 0;                // OSC number
    int vt52_final_ = 0, vt52_arg_ = 0;
    std::string text_;
    Utf8Decoder decoder_;
    int skip_ = 0;                  // continuation bytes of a 5- or 6-byte form to drop
};

// ---- Implementation ----

template <class H> void VtParser::to_escape(int c, H &h) {
    // Only what an escape sequence uses; ESC [ starts the rest afresh.
    seq_.inter[0] = seq_.inter[1] = 0;
    seq_.n_inter = 0;
    seq_.bad = false;
    state_ = State::Escape;
    if (c >= 0)
        escape_byte(c, h);
}

template <class H> void VtParser::ground_byte(int c, H &h) {
    if (c == 0x1B) {
        if (mode.vt52)
            state_ = State::Vt52Escape;
        else if (mode.esc)
            to_escape(-1, h);
        return;
    }
    if (c < 0x20) {
        h.control(c);
        return;
    }
    if (c == 0x7F)
        return;  // DEL is ignored, as VT100 and xterm do
    if (c1_control(c)) {
        to_escape(c - 0x40, h);
        return;
    }
    h.character(uint32_t(c));
}

// UTF-8 text from p[i] on, as far as it is whole characters and printable
// ASCII: handed over in runs rather than a character at a time. Returns
// where it stopped; what it leaves (controls, malformed or cut characters,
// U+FFFE and U+FFFF) goes the byte-at-a-time way.
template <class H> size_t VtParser::utf8_text(const uint8_t *p, size_t i, size_t n, H &h) {
    // ASCII that starts a run goes as bytes when it is long or all there
    // is; otherwise it joins the characters around it, so that each run
    // costs the dispatcher's set-up once.
    constexpr size_t LONG_ASCII = 16, ROOM = 256;
    uint32_t buf[ROOM];
    size_t k = 0;
    const uint8_t *ctrl = mode.ctrl;
    while (i < n) {
        uint8_t c = p[i];
        if (c < 0x80) {
            if (k && ctrl[c] == 0xFF) {
                // Between other characters ASCII is mostly a space or a
                // short word: a byte at a time.
                buf[k++] = c;
                i++;
                if (k == ROOM) {
                    h.chars(buf, k);
                    k = 0;
                }
                continue;
            }
            size_t j = mode.ascii_plain ? i + vt_ascii_run(p + i, n - i) : i;
            while (j < n && p[j] < 0x80 && ctrl[p[j]] == 0xFF)
                j++;
            if (j == i)
                break;
            // Here nothing is gathered yet.
            if (j - i >= LONG_ASCII || j == n || p[j] < 0x80) {
                h.text(p + i, j - i);
                i = j;
                continue;
            }
            for (; i < j; i++)
                buf[k++] = p[i];
            continue;
        }
        Utf8Char w = utf8_decode(p + i, n - i);
        if (w.step != Utf8Decoder::Step::Char)
            break;
        uint32_t v = w.value;
        if (v < 0xA0 || v == 0x2028 || v == 0x2029)
            v = UTF8_REPLACEMENT;
        else if ((v >= 0xE0000 && v <= 0xE007F) || v == 0xFEFF)
            v = 0;  // tags and byte-order marks show nothing
        else if (v == 0xFFFE || v == 0xFFFF)
            break;
        i += size_t(w.length);
        if (v) {
            buf[k++] = v;
            if (k == ROOM) {
                h.chars(buf, k);
                k = 0;
            }
        }
    }
    if (k)
        h.chars(buf, k);
    return i;
}

template <class H> void VtParser::escape_byte(int c, H &h) {
    if (c >= 0x20 && c <= 0x2F) {
        if (seq_.n_inter < 2)
            seq_.inter[seq_.n_inter++] = uint8_t(c);
        else
            seq_.bad = true;
        return;
    }
    state_ = State::Ground;
    if (seq_.n_inter == 0) {
        switch (c) {
        case '[':
            start_seq();
            state_ = State::Csi;
            return;
        case ']':
            if (!mode.osc)
                break;
            number_ = 0;
            state_ = State::OscNumber;
            return;
        case 'P':
            if (!mode.strings)
                break;
            start_seq();
            state_ = State::Dcs;
            return;
        case 'X':
        case '^':
        case '_':
            if (!mode.strings)
                break;
            state_ = State::Ignore;
            return;
        default:
            break;
        }
    }
    if (!seq_.bad)
        h.esc(seq_, c);
}

template <class H> void VtParser::osc_end(H &h, bool bel) {
    state_ = State::Ground;
    VtOsc o{string_ == State::OscWordClass ? VtOsc::Kind::WordClass : VtOsc::Kind::Text, number_,
            std::string_view(text_), bel};
    h.osc(o);
    text_.clear();
}

template <class H> void VtParser::string_end(H &h) {
    switch (string_) {
    case State::OscString:
    case State::OscWordClass:
        osc_end(h);
        return;
    case State::DcsData:
        state_ = State::Ground;
        h.dcs(seq_, final_, std::string_view(text_));
        text_.clear();
        return;
    default:
        state_ = State::Ground;
        return;
    }
}

template <class H> size_t VtParser::feed(const uint8_t *p, size_t n, H &h) {
    halt = false;
    size_t i = 0;
    while (i < n) {
        int c = p[i];
        switch (state_) {
        case State::Ground: {
            if (mode.utf8) {
                if (skip_ > 0) {
                    if ((c & 0xC0) == 0x80) {
                        skip_--;
                        i++;
                        continue;
                    }
                    skip_ = 0;
                }
                if (decoder_.idle()) {
                    size_t j = utf8_text(p, i, n, h);
                    if (j != i) {
                        i = j;
                        continue;
                    }
                }
                if (c >= 0x80 || !decoder_.idle()) {
                    // Characters of more than one byte in one loop while
                    // they last: whole ones as they stand, the end of the
                    // bytes (and a character cut by it) a byte at a time.
                    for (;;) {
                        Utf8Decoder::Result r;
                        if (decoder_.idle()) {
                            Utf8Char w = utf8_decode(p + i, n - i);
                            if (w.step == Utf8Decoder::Step::Incomplete) {
                                r = decoder_.feed(uint8_t(c));
                                i++;
                            } else {
                                r = {w.step, w.value, false};
                                i += size_t(w.length);
                            }
                        } else {
                            r = decoder_.feed(uint8_t(c));
                            i++;
                        }
                        if (r.step == Utf8Decoder::Step::Char) {
                            uint32_t v = r.value;
                            if (v < 0xA0 || v == 0x2028 || v == 0x2029)
                                h.character(UTF8_REPLACEMENT);
                            else if ((v >= 0xE0000 && v <= 0xE007F) || v == 0xFEFF)
                                ;  // tags and byte-order marks show nothing
                            else if (v == 0xFFFE || v == 0xFFFF)
                                h.malformed();
                            else
                                h.character(v);
                        } else if (r.step == Utf8Decoder::Step::Malformed) {
                            h.malformed();
                            if (r.reprocess) {
                                i--;  // the byte starts afresh
                                break;
                            }
                            // The 5- and 6-byte forms of old are one error each.
                            if (c >= 0xF8 && c <= 0xFD) {
                                skip_ = c >= 0xFC ? 5 : 4;
                                break;
                            }
                        }
                        if (halt)
                            return i;
                        if (i == n)
                            break;
                        c = p[i];
                        if (c < 0x80 && decoder_.idle())
                            break;
                    }
                    continue;
                }
                // Printable ASCII in a run.
                const uint8_t *ctrl = mode.ctrl;
                size_t j = mode.ascii_plain ? i + vt_ascii_run(p + i, n - i) : i;
                while (j < n && p[j] < 0x80 && ctrl[p[j]] == 0xFF)
                    j++;
                if (j > i) {
                    h.text(p + i, j - i);
                    i = j;
                    continue;
                }
            } else if (mode.sco) {
                size_t j = i;
                while (j < n && p[j] != 0x1B && p[j] != '\n' && p[j] != '\r' && p[j] != '\b')
                    j++;
                if (j > i) {
                    h.text(p + i, j - i);
                    i = j;
                    continue;
                }
            } else {
                // Text and the C0 controls between its runs (line ends,
                // mostly) without leaving the loop.
                const uint8_t *ctrl = mode.ctrl;
                bool any = false;
                for (;;) {
                    size_t j = mode.ascii_plain ? i + vt_ascii_run(p + i, n - i) : i;
                    while (j < n && ctrl[p[j]] == 0xFF)
                        j++;
                    if (j > i) {
                        h.text(p + i, j - i);
                        i = j;
                        any = true;
                    }
                    if (i == n || p[i] >= 0x20 || p[i] == 0x1B)
                        break;
                    h.control(p[i++]);
                    any = true;
                }
                if (any) {
                    // Text mostly ends at a sequence: it is read here
                    // rather than after a round through the states.
                    if (i == n || p[i] != 0x1B)
                        continue;
                    c = 0x1B;
                }
            }
            // ESC [ at once: the commonest sequence of all.
            if (c == 0x1B && i + 1 < n && p[i + 1] == '[' && !mode.vt52 && mode.esc) {
                start_seq();
                size_t k = whole_csi(p, i + 2, n);
                if (k) {
                    i = k;
                    h.csi(seq_, p[k - 1]);
                    if (halt)
                        return i;
                    continue;
                }
                // Cut by the end of the bytes, or unusual: byte by byte.
                start_seq();
                state_ = State::Csi;
                i += 2;
                continue;
            }
            i++;
            ground_byte(c, h);
            if (halt)
                return i;
            continue;
        }

        case State::Csi: {
            // The whole sequence in one loop while the bytes last.
            VtSeq &sq = seq_;
            for (;;) {
                if (unsigned(c - '0') <= unsigned(';' - '0')) {
                    if (sq.n_inter) {
                        state_ = State::CsiIgnore;
                        i++;
                        break;
                    }
                    i += vt_params(sq, p + i, n - i);
                    if (i == n)
                        break;
                    c = p[i];
                    continue;
                } else if (c >= 0x40 && c <= 0x7E) {
                    i++;
                    state_ = State::Ground;
                    vt_params_end(sq);
                    if (!sq.bad)
                        h.csi(sq, c);
                    if (halt)
                        return i;
                    break;
                } else if (c >= 0x3C && c <= 0x3F) {
                    // A private marker only before the parameters.
                    if (sq.prefix || sq.seen || sq.n_inter) {
                        state_ = State::CsiIgnore;
                        i++;
                        break;
                    }
                    sq.prefix = uint8_t(c);
                } else if (c >= 0x20 && c <= 0x2F) {
                    if (sq.n_inter == 2) {
                        state_ = State::CsiIgnore;
                        i++;
                        break;
                    }
                    sq.inter[sq.n_inter++] = uint8_t(c);
                } else {
                    // A control: the sequence goes on after it.
                    i++;
                    if (c == 0x1B)
                        to_escape(-1, h);
                    else if (c < 0x20)
                        h.control(c);
                    else if (c1_control(c))
                        to_escape(c - 0x40, h);
                    // DEL and other bytes are ignored
                    break;
                }
                if (++i == n)
                    break;
                c = p[i];
            }
            continue;
        }

        case State::CsiIgnore:
            i++;
            if (c >= 0x40 && c <= 0x7E)
                state_ = State::Ground;
            else if (c == 0x1B)
                to_escape(-1, h);
            else if (c < 0x20)
                h.control(c);
            else if (c1_control(c))
                to_escape(c - 0x40, h);
            continue;

        case State::Escape:
            i++;
            if (c == 0x1B)
                to_escape(-1, h);
            else if (c < 0x20)
                h.control(c);
            else if (c1_control(c))
                to_escape(c - 0x40, h);
            else if (c != 0x7F)
                escape_byte(c, h);
            if (halt)
                return i;
            continue;

        case State::OscNumber:
        case State::OscWordClass:
            i++;
            if (c == 0x07 || c == 0x1B) {
                // ESC ] 104 BEL: the command ends before any text.
                string_ = state_ == State::OscWordClass ? State::OscWordClass : State::OscString;
                text_.clear();
                if (c == 0x07) {
                    osc_end(h, true);
                    if (halt)
                        return i;
                } else {
                    state_ = State::StringEscape;
                }
            } else if (c >= '0' && c <= '9') {
                int v = number_ * 10 + (c - '0');
                number_ = v < VT_PARAM_LIMIT ? v : VT_PARAM_LIMIT;
            } else if (c < 0x20) {
                h.control(c);
            } else if (c1_control(c)) {
                to_escape(c - 0x40, h);
            } else if (c == 0x7F) {
            } else if (state_ == State::OscWordClass) {
                string_ = State::OscWordClass;
                text_.clear();
                state_ = State::OscString;
            } else if (c == 'P') {
                text_.clear();
                state_ = State::OscPalette;
            } else if (c == 'R') {
                state_ = State::Ground;
                h.osc(VtOsc{VtOsc::Kind::PaletteReset, 0, {}});
                if (halt)
                    return i;
            } else if (c == 'W') {
                state_ = State::OscWordClass;
            } else if (c == 'L' && number_ == 2) {
                number_ = 1;  // ESC ] 2 L: the icon title
            } else {
                // Any other byte starts the text and is not part of it.
                string_ = State::OscString;
                text_.clear();
                state_ = State::OscString;
            }
            continue;

        case State::OscPalette: {
            i++;
            int v = c >= '0' && c <= '9' ? c - '0'
                    : c >= 'A' && c <= 'Z' ? c - 'A' + 10
                    : c >= 'a' && c <= 'z' ? c - 'a' + 10
                                           : -1;
            bool ok = text_.empty() ? (v >= 0 && v <= 20) : (v >= 0 && v <= 15);
            if (!ok) {
                state_ = State::Ground;
                text_.clear();
                continue;
            }
            text_.push_back(char(v));
            if (text_.size() == 7) {
                state_ = State::Ground;
                h.osc(VtOsc{VtOsc::Kind::Palette, 0, std::string_view(text_)});
                text_.clear();
                if (halt)
                    return i;
            }
            continue;
        }

        case State::OscString: {
            // Plain bytes in a run.
            size_t j = i;
            while (j < n && p[j] >= 0x20 && p[j] != 0x7F && !(p[j] >= 0x80 && p[j] <= 0x9F && !mode.utf8))
                j++;
            if (j > i) {
                size_t room = VT_STRING_MAX - text_.size();
                text_.append(reinterpret_cast<const char *>(p + i), j - i < room ? j - i : room);
                i = j;
                continue;
            }
            i++;
            if (c == '\n' || c == '\r') {
                state_ = State::Ground;  // abandoned
                text_.clear();
            } else if (c == 0x07 || c1_st(c)) {
                osc_end(h, c == 0x07);
                if (halt)
                    return i;
            } else if (c == 0x1B) {
                state_ = State::StringEscape;
            } else {
                keep(c);
            }
            continue;
        }

        case State::Dcs:
            i++;
            if (c >= '0' && c <= ';') {
                if (seq_.n_inter)
                    state_ = State::DcsIgnore;
                else
                    i += vt_params(seq_, p + i - 1, n - i + 1) - 1;
            } else if (c >= 0x3C && c <= 0x3F) {
                if (seq_.prefix || seq_.seen || seq_.n_inter)
                    state_ = State::DcsIgnore;
                else
                    seq_.prefix = uint8_t(c);
            } else if (c >= 0x20 && c <= 0x2F) {
                if (seq_.n_inter < 2)
                    seq_.inter[seq_.n_inter++] = uint8_t(c);
                else
                    state_ = State::DcsIgnore;
            } else if (c >= 0x40 && c <= 0x7E) {
                vt_params_end(seq_);
                final_ = c;
                text_.clear();
                state_ = State::DcsData;
            } else if (c == 0x1B) {
                string_ = State::DcsIgnore;
                state_ = State::StringEscape;
            } else if (c == 0x18 || c == 0x1A) {
                state_ = State::Ground;
            } else if (c1_st(c)) {
                state_ = State::Ground;
            }
            // other controls are ignored inside the sequence
            continue;

        case State::DcsData:
        case State::DcsIgnore:
        case State::Ignore: {
            size_t j = i;
            while (j < n && p[j] != 0x1B && p[j] != 0x18 && p[j] != 0x1A && !c1_st(p[j]))
                j++;
            if (j > i) {
                if (state_ == State::DcsData) {
                    size_t room = VT_STRING_MAX - text_.size();
                    text_.append(reinterpret_cast<const char *>(p + i), j - i < room ? j - i : room);
                }
                i = j;
                continue;
            }
            i++;
            if (c == 0x1B) {
                string_ = state_;
                state_ = State::StringEscape;
            } else if (c1_st(c)) {
                string_ = state_;
                string_end(h);
                if (halt)
                    return i;
            } else {
                // CAN and SUB cancel the string.
                state_ = State::Ground;
                text_.clear();
            }
            continue;
        }

        case State::StringEscape:
            i++;
            if (c == '\\') {
                string_end(h);
                if (halt)
                    return i;
            } else {
                // Not a terminator: the string is dropped and the byte is the
                // one after ESC.
                text_.clear();
                to_escape(-1, h);
                if (c == 0x1B)
                    ;  // a new escape
                else if (c < 0x20)
                    h.control(c);
                else if (c1_control(c))
                    to_escape(c - 0x40, h);
                else if (c != 0x7F)
                    escape_byte(c, h);
                if (halt)
                    return i;
            }
            continue;

        case State::Vt52Escape:
            i++;
            state_ = State::Ground;
            if (c == 'Y' || c == 'b' || c == 'c') {
                vt52_final_ = c;
                state_ = State::Vt52Arg1;
                continue;
            }
            h.vt52(c, 0, 0);
            if (halt)
                return i;
            continue;

        case State::Vt52Arg1:
            i++;
            if (vt52_final_ == 'Y') {
                vt52_arg_ = c;
                state_ = State::Vt52Arg2;
                continue;
            }
            state_ = State::Ground;
            h.vt52(vt52_final_, c, 0);
            if (halt)
                return i;
            continue;

        case State::Vt52Arg2:
            i++;
            state_ = State::Ground;
            h.vt52('Y', vt52_arg_, c);
            if (halt)
                return i;
            continue;
        }
    }
    return i;
}

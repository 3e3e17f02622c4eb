// The parser alone: the first byte chooses the mode, the rest is fed whole
// and a byte at a time; both must hand on the same events, and no sequence
// may hold more than the parser's bounds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "terminal/vtparser.h"

namespace {

struct Recorder {
    std::string out, text;
    void flush() {
        if (!text.empty())
            out += "T" + text + "|";
        text.clear();
    }
    void seq(const VtSeq &s) {
        if (s.count < 1 || s.count > VT_PARAM_LIMIT || s.n_inter > 2)
            std::abort();
        out += char(s.prefix);
        for (int i = 0; i < s.stored(); i++) {
            if (s.p[i] < 0 || s.p[i] > VT_PARAM_LIMIT)
                std::abort();
            out += std::to_string(s.p[i]) + ((s.sub >> i) & 1 ? ":" : ";");
        }
        out += std::to_string(s.count);
        out.append(reinterpret_cast<const char *>(s.inter), s.n_inter);
    }
    void text_(const uint8_t *p, size_t n) { text.append(reinterpret_cast<const char *>(p), n); }
    void character(uint32_t c) {
        flush();
        out += "C" + std::to_string(c) + "|";
    }
    // Mixed runs are recorded as text() and character() would be.
    void chars(const uint32_t *c, size_t n) {
        for (size_t i = 0; i < n; i++) {
            if (c[i] >= 0x80 && c[i] < 0xA0)
                std::abort();  // C1 controls are never text in UTF-8
            if (c[i] < 0x80)
                text += char(c[i]);
            else
                character(c[i]);
        }
    }
    void malformed() {
        flush();
        out += "X|";
    }
    void control(int c) {
        flush();
        out += "K" + std::to_string(c) + "|";
    }
    void esc(const VtSeq &s, int final) {
        flush();
        out += "E";
        seq(s);
        out += char(final);
    }
    void csi(const VtSeq &s, int final) {
        flush();
        out += "S";
        seq(s);
        out += char(final);
    }
    void osc(const VtOsc &o) {
        flush();
        if (o.text.size() > VT_STRING_MAX)
            std::abort();
        out += "O" + std::to_string(int(o.kind)) + std::to_string(o.number) + std::string(o.text) + "|";
    }
    void dcs(const VtSeq &s, int final, std::string_view data) {
        flush();
        if (data.size() > VT_STRING_MAX)
            std::abort();
        out += "D";
        seq(s);
        out += char(final) + std::string(data) + "|";
    }
    void vt52(int final, int a, int b) {
        flush();
        out += "V" + std::to_string(final) + "," + std::to_string(a) + "," + std::to_string(b) + "|";
    }
};

// The handler interface's name for text is text(); the recorder keeps its
// run in a member of that name, so it forwards.
struct Handler : Recorder {
    void text(const uint8_t *p, size_t n) { text_(p, n); }
};

std::string run(const uint8_t *data, size_t size, int mode, bool whole) {
    static uint8_t ctrl[256];
    for (int i = 0; i < 256; i++)
        ctrl[i] = uint8_t((i < 0x20 || (i >= 0x7F && i < 0xA0)) ? i : 0xFF);
    VtParser p;
    p.mode.ctrl = ctrl;
    p.mode.utf8 = mode & 1;
    p.mode.c1 = mode & 2;
    p.mode.vt52 = mode & 4;
    p.mode.sco = mode & 8;
    p.mode.osc = !(mode & 16);
    p.mode.strings = !(mode & 32);
    p.mode.ascii_plain = true;
    Handler h;
    if (whole) {
        size_t used = p.feed(data, size, h);
        if (used != size)
            std::abort();
    } else {
        for (size_t i = 0; i < size; i++)
            if (p.feed(data + i, 1, h) != 1)
                std::abort();
    }
    h.flush();
    return h.out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    int mode = data[0];
    std::string a = run(data + 1, size - 1, mode, true), b = run(data + 1, size - 1, mode, false);
    if (a != b) {
        std::fprintf(stderr, "whole:\n%s\nbyte by byte:\n%s\n", a.c_str(), b.c_str());
        std::abort();
    }
    return 0;
}

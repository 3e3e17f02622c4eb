// The inflater on arbitrary bytes, next to zlib's on the same bytes: it must
// never crash or write out of bounds, refuse whatever zlib refuses, decode
// exactly what zlib decodes, give the same output whatever pieces the input
// comes in, and keep to the output limit.
//
// Input: a flags byte (bit 0: raw framing; bits 1-3: the size of the input
// pieces), two bytes of output limit (in units of 16 bytes), then the stream.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto/sshzlib.h"

namespace {

constexpr size_t MAX_OUTPUT = 1 << 20;  // beyond this only a prefix is compared

void check(bool ok) {
    if (!ok)
        std::abort();
}

enum class Outcome { ended, needs_more, invalid, cut_short };

struct ZlibResult {
    Outcome outcome;
    std::string output;
};

ZlibResult zlib_inflate(const unsigned char *p, size_t n, bool raw) {
    z_stream z{};
    check(inflateInit2(&z, raw ? -15 : 15) == Z_OK);
    static std::string buf(MAX_OUTPUT, '\0');
    z.next_in = const_cast<Bytef *>(p);
    z.avail_in = uInt(n);
    z.next_out = reinterpret_cast<Bytef *>(buf.data());
    z.avail_out = uInt(buf.size());
    int r = inflate(&z, Z_SYNC_FLUSH);
    std::string out = buf.substr(0, z.total_out);
    Outcome o = r == Z_STREAM_END                      ? Outcome::ended
                : r == Z_DATA_ERROR || r == Z_NEED_DICT ? Outcome::invalid
                : z.avail_out == 0                      ? Outcome::cut_short
                                                        : Outcome::needs_more;
    check(r != Z_MEM_ERROR && r != Z_STREAM_ERROR);
    inflateEnd(&z);
    return {o, out};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3)
        return 0;
    bool raw = data[0] & 1;
    static const size_t piece_sizes[8] = {1, 2, 3, 5, 16, 100, 4096, SIZE_MAX};
    size_t piece = piece_sizes[(data[0] >> 1) & 7];
    size_t limit = size_t(data[1] | data[2] << 8) * 16;
    const unsigned char *stream = data + 3;
    size_t n = size - 3;
    InflateOptions opts{.framing = raw ? InflateFraming::raw : InflateFraming::zlib, .end_at_final = true};

    ZlibResult theirs = zlib_inflate(stream, n, raw);

    // In pieces, without a limit.
    Inflater inf(opts);
    std::string ours;
    DecompressStatus st = DecompressStatus::ok;
    for (size_t at = 0; at < n && st == DecompressStatus::ok && ours.size() <= MAX_OUTPUT;) {
        size_t k = std::min(piece, n - at);
        st = inf.decompress({stream + at, k}, ours);
        at += k;
    }
    check(st != DecompressStatus::too_large);
    switch (theirs.outcome) {
    case Outcome::ended:
        check(st == DecompressStatus::ok && inf.finished() && ours == theirs.output);
        break;
    case Outcome::needs_more:
        // We may see a hopeless header sooner than zlib does (a code-length
        // code with no codes, a preset dictionary); otherwise the same.
        if (st == DecompressStatus::ok)
            check(!inf.finished() && ours == theirs.output);
        break;
    case Outcome::invalid:
        check(st == DecompressStatus::invalid);
        break;
    case Outcome::cut_short:
        if (st == DecompressStatus::ok)
            check(ours.compare(0, theirs.output.size(), theirs.output) == 0 ||
                  theirs.output.compare(0, ours.size(), ours) == 0);
        break;
    }

    // In one call with the limit: too large exactly when the output before
    // any fault exceeds it.
    Inflater bounded(opts);
    std::string out = "x";
    DecompressStatus b = bounded.decompress({stream, n}, out, limit);
    check(b == DecompressStatus::ok ? out.size() <= limit + 1 : out == "x");
    if (theirs.outcome != Outcome::cut_short) {
        if (theirs.output.size() > limit)
            check(b == DecompressStatus::too_large);
        else if (theirs.outcome == Outcome::invalid)
            check(b == DecompressStatus::invalid);
        else if (theirs.outcome == Outcome::ended || st == DecompressStatus::ok)
            check(b == DecompressStatus::ok && out.compare(1, std::string::npos, theirs.output) == 0);
    } else {
        check(b == DecompressStatus::too_large);
    }
    return 0;
}

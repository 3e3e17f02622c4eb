// Our deflate and inflate against zlib's, in both directions: our inflate
// decodes whatever zlib makes (every level, strategy, window size and flush
// mode), zlib decodes every packet of ours at once, and both agree on the
// hand-made streams.
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "crypto/sshzlib.h"
#include "cryptotest.h"
#include "zlibstreams.h"

namespace {

using namespace zlibtest;

std::span<const unsigned char> span_of(const std::string &s) {
    return {reinterpret_cast<const unsigned char *>(s.data()), s.size()};
}

// This repository's sources, concatenated: real text.
const std::string &source_tree() {
    static const std::string all = [] {
        std::vector<std::filesystem::path> files;
        for (auto &e : std::filesystem::recursive_directory_iterator(RAVOK_SOURCE_DIR "/src"))
            if (e.is_regular_file())
                files.push_back(e.path());
        std::sort(files.begin(), files.end());
        std::string s;
        for (auto &f : files)
            s += read_file(f.string());
        return s;
    }();
    return all;
}

std::vector<Corpus> inputs(size_t size) {
    std::vector<Corpus> v = corpora(size);
    v.push_back({"source tree", source_tree().substr(0, size)});
    return v;
}

// zlib's compressor over data split into packets, each ended with flush
// (the last with Z_FINISH); the output of each packet.
std::vector<std::string> zlib_deflate(const std::string &data, int level, int window_bits, int strategy,
                                      const std::vector<size_t> &packets, int flush) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, strategy), Z_OK);
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t i = 0; i <= packets.size(); i++) {
        size_t n = i < packets.size() ? std::min(packets[i], data.size() - at) : data.size() - at;
        int mode = i < packets.size() ? flush : Z_FINISH;
        std::string piece;
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data() + at));
        z.avail_in = uInt(n);
        int r;
        do {
            char buf[16384];
            z.next_out = reinterpret_cast<Bytef *>(buf);
            z.avail_out = sizeof(buf);
            r = deflate(&z, mode);
            piece.append(buf, sizeof(buf) - z.avail_out);
        } while (z.avail_out == 0 || (mode == Z_FINISH && r != Z_STREAM_END));
        at += n;
        out.push_back(piece);
    }
    deflateEnd(&z);
    return out;
}

std::string joined(const std::vector<std::string> &pieces) {
    std::string s;
    for (auto &p : pieces)
        s += p;
    return s;
}

std::vector<size_t> random_packets(size_t total, size_t max, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<size_t> v;
    for (size_t sum = 0; sum < total;) {
        size_t n = rng() % 10 == 0 ? 0 : 1 + rng() % max;
        v.push_back(n);
        sum += n;
    }
    return v;
}

// zlib's decompressor fed one piece; returns its output, failing the test
// on an error.
std::string zlib_inflate_piece(z_stream &z, const std::string &piece) {
    std::string out;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(piece.data()));
    z.avail_in = uInt(piece.size());
    for (;;) {
        char buf[65536];
        z.next_out = reinterpret_cast<Bytef *>(buf);
        z.avail_out = sizeof(buf);
        int r = inflate(&z, Z_SYNC_FLUSH);
        EXPECT_TRUE(r == Z_OK || r == Z_BUF_ERROR) << r;
        out.append(buf, sizeof(buf) - z.avail_out);
        if ((r != Z_OK && r != Z_BUF_ERROR) || (z.avail_out != 0 && (z.avail_in == 0 || r == Z_BUF_ERROR)))
            break;
    }
    return out;
}

const int STRATEGIES[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};

TEST(ZlibOracle, OurInflateDecodesEveryLevelAndStrategy) {
    for (auto &in : inputs(150000)) {
        for (int level = 0; level <= 9; level++)
            for (int strategy : STRATEGIES) {
                SCOPED_TRACE(std::string(in.name) + " level " + std::to_string(level) + " strategy " +
                             std::to_string(strategy));
                std::string stream = joined(zlib_deflate(in.data, level, 15, strategy, {}, Z_NO_FLUSH));
                Inflater inf({.framing = InflateFraming::zlib, .end_at_final = true});
                std::string out;
                ASSERT_EQ(inf.decompress(span_of(stream), out), DecompressStatus::ok);
                EXPECT_TRUE(inf.finished());
                ASSERT_EQ(out, in.data);
            }
    }
}

// Raw deflate with every window size zlib makes, and the same in zlib
// framing, whose header then names the smaller window.
TEST(ZlibOracle, OurInflateDecodesEveryWindowSize) {
    for (auto &in : inputs(150000))
        for (int bits = 9; bits <= 15; bits++)
            for (int level : {1, 6, 9})
                for (InflateFraming framing : {InflateFraming::raw, InflateFraming::zlib}) {
                    SCOPED_TRACE(std::string(in.name) + " window " + std::to_string(bits) + " level " +
                                 std::to_string(level));
                    int wbits = framing == InflateFraming::raw ? -bits : bits;
                    std::string stream = joined(zlib_deflate(in.data, level, wbits, Z_DEFAULT_STRATEGY, {}, Z_NO_FLUSH));
                    Inflater inf({.framing = framing, .end_at_final = true});
                    std::string out;
                    ASSERT_EQ(inf.decompress(span_of(stream), out), DecompressStatus::ok);
                    EXPECT_TRUE(inf.finished());
                    ASSERT_EQ(out, in.data);
                }
}

// zlib's stream in packets with each flush mode, fed to us packet by packet.
// With the flushing modes everything so far decodes after each packet; with
// Z_NO_FLUSH and Z_BLOCK it is all there once the stream ends.
TEST(ZlibOracle, OurInflateDecodesEveryFlushMode) {
    const std::pair<int, const char *> modes[] = {{Z_NO_FLUSH, "none"},   {Z_SYNC_FLUSH, "sync"},
                                                  {Z_PARTIAL_FLUSH, "partial"}, {Z_FULL_FLUSH, "full"},
                                                  {Z_BLOCK, "block"}};
    for (auto &in : inputs(200000))
        for (auto [flush, name] : modes)
            for (int level : {1, 6}) {
                SCOPED_TRACE(std::string(in.name) + " flush " + name + " level " + std::to_string(level));
                std::vector<size_t> packets = random_packets(in.data.size(), 4000, unsigned(flush + level));
                std::vector<std::string> pieces =
                    zlib_deflate(in.data, level, 15, Z_DEFAULT_STRATEGY, packets, flush);
                Inflater inf({.framing = InflateFraming::zlib, .end_at_final = true});
                std::string out;
                size_t at = 0;
                for (size_t i = 0; i < pieces.size(); i++) {
                    ASSERT_EQ(inf.decompress(span_of(pieces[i]), out), DecompressStatus::ok);
                    if (i < packets.size())
                        at += std::min(packets[i], in.data.size() - at);
                    if (flush != Z_NO_FLUSH && flush != Z_BLOCK && i < packets.size()) {
                        ASSERT_EQ(out, in.data.substr(0, at)) << "after packet " << i;
                    }
                }
                EXPECT_TRUE(inf.finished());
                ASSERT_EQ(out, in.data);
            }
}

// The same, fed a byte at a time and in small odd pieces.
TEST(ZlibOracle, OurInflateTakesZlibsStreamInTinyPieces) {
    for (auto &in : inputs(60000))
        for (int strategy : STRATEGIES) {
            SCOPED_TRACE(std::string(in.name) + " strategy " + std::to_string(strategy));
            std::string stream = joined(zlib_deflate(in.data, 6, 15, strategy,
                                                     random_packets(in.data.size(), 3000, 3), Z_SYNC_FLUSH));
            for (size_t piece : {1, 3, 17}) {
                Inflater inf({.framing = InflateFraming::zlib, .end_at_final = true});
                std::string out;
                for (size_t at = 0; at < stream.size(); at += piece)
                    ASSERT_EQ(inf.decompress(span_of(stream).subspan(at, std::min(piece, stream.size() - at)), out),
                              DecompressStatus::ok);
                EXPECT_TRUE(inf.finished());
                ASSERT_EQ(out, in.data);
            }
        }
}

// Our packets, each ended with the flush, through zlib's decompressor: after
// each packet zlib has given back exactly that packet. Stored packets
// (disable_next) and empty ones are mixed in.
TEST(ZlibOracle, ZlibInflatesEachOfOurPackets) {
    for (auto &in : inputs(400000))
        for (size_t max : {size_t(5), size_t(1500), size_t(70000)}) {
            SCOPED_TRACE(std::string(in.name) + " packets up to " + std::to_string(max));
            Deflater d;
            z_stream z{};
            ASSERT_EQ(inflateInit(&z), Z_OK);
            std::vector<size_t> packets = random_packets(std::min<size_t>(in.data.size(), max * 400), max, 11);
            std::mt19937 rng(12);
            size_t at = 0;
            for (size_t n : packets) {
                std::string packet = in.data.substr(at, n), wire;
                at += packet.size();
                if (rng() % 16 == 0)
                    d.disable_next();
                d.compress(span_of(packet), wire);
                ASSERT_EQ(zlib_inflate_piece(z, wire), packet) << "packet at " << at;
            }
            inflateEnd(&z);
        }
}

// zlib fed our stream a byte at a time still has each packet complete as
// soon as its last byte is in.
TEST(ZlibOracle, ZlibInflatesOurStreamByteByByte) {
    for (auto &in : inputs(40000)) {
        SCOPED_TRACE(in.name);
        Deflater d;
        z_stream z{};
        ASSERT_EQ(inflateInit(&z), Z_OK);
        size_t at = 0;
        for (size_t n : random_packets(in.data.size(), 2000, 13)) {
            std::string packet = in.data.substr(at, n), wire, got;
            at += packet.size();
            d.compress(span_of(packet), wire);
            for (char c : wire)
                got += zlib_inflate_piece(z, std::string(1, c));
            ASSERT_EQ(got, packet);
        }
        inflateEnd(&z);
    }
}

// What our inflater refuses, zlib refuses too, and what it decodes, zlib
// decodes the same: the hand-made table is right.
TEST(ZlibOracle, CraftedStreamsAgreeWithZlib) {
    for (const Crafted &c : crafted_streams()) {
        SCOPED_TRACE(c.name);
        z_stream z{};
        ASSERT_EQ(inflateInit(&z), Z_OK);
        std::string out(std::max<size_t>(c.output.size(), 70000) + 1000, '\0');
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(c.stream.data()));
        z.avail_in = uInt(c.stream.size());
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = uInt(out.size());
        int r = inflate(&z, Z_SYNC_FLUSH);
        if (c.valid) {
            EXPECT_EQ(r, Z_OK);
            out.resize(z.total_out);
            EXPECT_EQ(out, c.output);
        } else {
            EXPECT_TRUE(r == Z_DATA_ERROR || r == Z_NEED_DICT) << r;
        }
        inflateEnd(&z);
    }
}

// On text our fixed-code output is no larger than zlib's fastest level with
// its dynamic codes, in the same 32 KB packets with the same flush.
TEST(ZlibOracle, RatioOnTextAtLeastLevelOne) {
    for (auto &in : {Corpus{"source tree", source_tree()}, Corpus{"text", text_corpus(1 << 20)},
                     Corpus{"terminal", terminal_log(1 << 20)}}) {
        SCOPED_TRACE(in.name);
        std::vector<size_t> packets((in.data.size() + 32767) / 32768, 32768);
        size_t theirs = joined(zlib_deflate(in.data, 1, 15, Z_DEFAULT_STRATEGY, packets, Z_PARTIAL_FLUSH)).size();
        Deflater d;
        std::string ours;
        for (size_t at = 0; at < in.data.size(); at += 32768)
            d.compress(span_of(in.data).subspan(at, std::min<size_t>(32768, in.data.size() - at)), ours);
        EXPECT_LE(ours.size(), theirs) << "ours " << ours.size() << ", zlib -1 " << theirs;
    }
}

}  // namespace

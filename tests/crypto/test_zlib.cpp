// Our compressor and decompressor against each other and against streams
// made by hand: the per-packet framing, the window across packets, the
// output limit, and every kind of bad header. (The comparisons with zlib
// itself are in test_zlib_oracle.cpp, natively.)
#include <random>
#include <string>
#include <vector>

#include "crypto/sshalgs.h"
#include "crypto/sshzlib.h"
#include "cryptotest.h"
#include "zlibstreams.h"

namespace {

using namespace zlibtest;

std::span<const unsigned char> span_of(const std::string &s) {
    return {reinterpret_cast<const unsigned char *>(s.data()), s.size()};
}

std::string deflate_packet(Deflater &d, const std::string &data) {
    std::string out;
    d.compress(span_of(data), out);
    return out;
}

// Feeds a stream in pieces of the given sizes (cycled); the status of the
// first call that does not report ok, else ok.
DecompressStatus inflate_in_pieces(Inflater &inf, const std::string &stream, const std::vector<size_t> &sizes,
                                   std::string &out) {
    size_t at = 0;
    for (size_t i = 0; at < stream.size(); i++) {
        size_t n = std::min(sizes[i % sizes.size()], stream.size() - at);
        DecompressStatus st = inf.decompress(span_of(stream).subspan(at, n), out);
        if (st != DecompressStatus::ok)
            return st;
        at += n;
    }
    return DecompressStatus::ok;
}

TEST(ZlibDescriptors, NamesAndOperations) {
    EXPECT_STREQ(ssh_zlib.name, "zlib");
    EXPECT_STREQ(ssh_zlib.text_name, "zlib (RFC1950)");
    EXPECT_FALSE(ssh_zlib.delayed);
    // OpenSSH's delayed form runs the very same stream.
    EXPECT_STREQ(ssh_zlib_openssh.name, "zlib@openssh.com");
    EXPECT_STREQ(ssh_zlib_openssh.text_name, "zlib (RFC1950)");
    EXPECT_TRUE(ssh_zlib_openssh.delayed);
    EXPECT_EQ(ssh_zlib_openssh.compress, ssh_zlib.compress);
    EXPECT_EQ(ssh_zlib_openssh.decompress, ssh_zlib.decompress);
    EXPECT_STREQ(ssh_comp_none.name, "none");
    EXPECT_EQ(ssh_comp_none.text_name, nullptr);

    // A packet through both directions of the descriptor.
    const ssh_compress *z = &ssh_zlib_openssh;
    void *c = z->compress_init(), *d = z->decompress_init();
    std::string packet = text_corpus(3000), wire, back;
    EXPECT_EQ(z->compress(c, reinterpret_cast<const unsigned char *>(packet.data()), int(packet.size()), &wire), 1);
    EXPECT_LT(wire.size(), packet.size());
    EXPECT_EQ(z->decompress(d, reinterpret_cast<const unsigned char *>(wire.data()), int(wire.size()), &back, 35000),
              DecompressStatus::ok);
    EXPECT_EQ(back, packet);
    EXPECT_EQ(z->disable_compression(c) > 0, true);
    z->compress_cleanup(c);
    z->decompress_cleanup(d);

    // "none" leaves the packet alone.
    std::string out;
    void *n = ssh_comp_none.compress_init();
    EXPECT_EQ(ssh_comp_none.compress(n, reinterpret_cast<const unsigned char *>("abc"), 3, &out), 0);
    EXPECT_EQ(ssh_comp_none.decompress(n, reinterpret_cast<const unsigned char *>("abc"), 3, &out, 10),
              DecompressStatus::ok);
    EXPECT_EQ(out, "");
    ssh_comp_none.compress_cleanup(n);
}

// Every packet decodes completely from the bytes sent so far, the first
// begins with the zlib header, and an empty packet still costs a flush.
TEST(Deflate, EachPacketDecodesAtOnce) {
    for (auto &corpus : corpora(300000)) {
        SCOPED_TRACE(corpus.name);
        Deflater d;
        Inflater inf;
        std::mt19937 rng(5);
        size_t at = 0;
        bool first = true;
        while (at < corpus.data.size()) {
            size_t n = rng() % 8 == 0 ? 0 : rng() % 4 == 0 ? rng() % 70000 : rng() % 2000;
            std::string packet = corpus.data.substr(at, n), out;
            at += packet.size();
            std::string wire = deflate_packet(d, packet);
            if (first) {
                ASSERT_GE(wire.size(), 2u);
                EXPECT_EQ(tohex(bytes_of(wire.substr(0, 2))), "789c");
                first = false;
            }
            EXPECT_FALSE(wire.empty());
            ASSERT_EQ(inf.decompress(span_of(wire), out, packet.size()), DecompressStatus::ok);
            ASSERT_EQ(out, packet);
        }
    }
}

TEST(Deflate, RunsBecomeMatchesOfDistanceOne) {
    // A literal, then 999 bytes as matches of distance 1: pieces of 258 and
    // 225, each 13 or 18 bits. With the header, the block structure and the
    // flush that is 13 bytes, and nothing is left pending.
    Deflater d;
    EXPECT_EQ(deflate_packet(d, std::string(1000, 'a')).size(), 13u);
    // Lengths around the piece boundaries, where the last two pieces are
    // split so that neither is shorter than 3.
    for (size_t n : {2, 3, 4, 10, 258, 259, 260, 261, 262, 263, 517, 518, 519, 520, 521, 70000}) {
        Deflater d2;
        Inflater inf;
        std::string run(n, 'q'), out;
        std::string wire = deflate_packet(d2, "x" + run);
        ASSERT_EQ(inf.decompress(span_of(wire), out), DecompressStatus::ok) << n;
        EXPECT_EQ(out, "x" + run) << n;
    }
}

// The window and the chains go on across packets: a packet that repeats an
// earlier one nearly a window back compresses to little.
TEST(Deflate, WindowSpansPackets) {
    Deflater d;
    Inflater inf;
    std::string a = random_bytes(32000, 6), out;
    std::string w1 = deflate_packet(d, a), w2 = deflate_packet(d, a);
    EXPECT_GT(w1.size(), a.size());
    EXPECT_LT(w2.size(), 500u);  // 124 matches of 26 bits
    ASSERT_EQ(inf.decompress(span_of(w1 + w2), out), DecompressStatus::ok);
    EXPECT_EQ(out, a + a);
}

// After disable_next the packet goes in stored blocks, costing exactly what
// disable_next said; the packet after it is compressed again.
TEST(Deflate, DisableNextSendsOnePacketStored) {
    Deflater d;
    Inflater inf;
    std::string all, decoded;
    EXPECT_EQ(d.disable_next(), 7);
    std::string p0 = text_corpus(500, 7);
    std::string w0 = deflate_packet(d, p0);
    EXPECT_EQ(w0.size(), p0.size() + 7);
    EXPECT_NE(w0.find(p0), std::string::npos);
    all += p0;
    ASSERT_EQ(inf.decompress(span_of(w0), decoded), DecompressStatus::ok);

    // Packets of varied lengths leave every number of bits pending.
    std::mt19937 rng(8);
    for (int i = 0; i < 60; i++) {
        std::string p = text_corpus(1 + rng() % 3000, unsigned(i));
        std::string w;
        if (i % 2) {
            int extra = d.disable_next();
            w = deflate_packet(d, p);
            EXPECT_EQ(w.size(), p.size() + size_t(extra)) << i;
            EXPECT_NE(w.find(p), std::string::npos);
        } else {
            w = deflate_packet(d, p);
            EXPECT_LT(w.size(), p.size()) << i;
        }
        all += p;
        ASSERT_EQ(inf.decompress(span_of(w), decoded), DecompressStatus::ok);
        ASSERT_EQ(decoded, all);
    }
    // An empty packet and one of more than a stored block's 65535 bytes.
    for (size_t n : {size_t(0), size_t(70000)}) {
        std::string p = random_bytes(n, 9), w;
        int extra = d.disable_next();
        w = deflate_packet(d, p);
        if (n == 0) {
            EXPECT_EQ(w.size(), size_t(extra));
        }
        all += p;
        ASSERT_EQ(inf.decompress(span_of(w), decoded), DecompressStatus::ok);
        ASSERT_EQ(decoded, all);
    }
}

// Input in pieces of any size, split anywhere: the same output.
TEST(Inflate, InputInPieces) {
    for (auto &corpus : corpora(100000)) {
        SCOPED_TRACE(corpus.name);
        Deflater d;
        std::string wire;
        for (size_t at = 0; at < corpus.data.size(); at += 7000)
            d.compress(span_of(corpus.data).subspan(at, std::min<size_t>(7000, corpus.data.size() - at)), wire);
        for (const std::vector<size_t> &pieces : {std::vector<size_t>{1}, {2, 7, 1, 13}, {3, 100, 1, 5000}}) {
            Inflater inf;
            std::string out;
            ASSERT_EQ(inflate_in_pieces(inf, wire, pieces, out), DecompressStatus::ok);
            EXPECT_EQ(out, corpus.data);
        }
    }
}

// Every hand-made stream: the bad ones are refused (whole, fed a byte at a
// time, and with bytes after the fault, so that the bulk decoder meets it
// too), leaving the output as it was; the good ones decode.
TEST(Inflate, CraftedStreams) {
    for (const Crafted &c : crafted_streams()) {
        SCOPED_TRACE(c.name);
        // (All ones decode as literal 255 in a fixed block, so a fault
        // missed there would show.)
        const std::string padded = c.stream + std::string(32, '\xff');
        for (auto [stream, piece] : {std::pair{&c.stream, c.stream.size()}, std::pair{&c.stream, size_t(1)},
                                     std::pair{&padded, padded.size()}}) {
            if (c.valid && stream == &padded)
                continue;
            Inflater inf;
            std::string out = "before";
            DecompressStatus st = inflate_in_pieces(inf, *stream, {piece}, out);
            if (c.valid) {
                EXPECT_EQ(st, DecompressStatus::ok);
                EXPECT_EQ(out, "before" + c.output);
            } else {
                EXPECT_EQ(st, DecompressStatus::invalid);
                // A refused call gives nothing; earlier calls kept theirs.
                if (piece != 1) {
                    EXPECT_EQ(out, "before");
                }
                // And the stream stays refused.
                EXPECT_EQ(inf.decompress(span_of(std::string("\x03\x00", 2)), out), DecompressStatus::invalid);
            }
        }
    }
}

// The final-block bit means nothing in an SSH stream; with end_at_final the
// stream ends there, with its Adler-32 checked in zlib framing.
TEST(Inflate, FinalBlocks) {
    BitWriter w;
    zlib_header(w);
    fixed_block(w, true);
    fixed_symbol(w, 'a');
    fixed_end(w);
    std::string first = w.done();
    {
        BitWriter v;
        zlib_header(v);
        fixed_block(v, true);
        fixed_symbol(v, 'a');
        fixed_end(v);
        fixed_block(v);
        fixed_symbol(v, 'b');
        fixed_end(v);
        Inflater inf;
        std::string out;
        ASSERT_EQ(inf.decompress(span_of(v.done()), out), DecompressStatus::ok);
        EXPECT_EQ(out, "ab");
        EXPECT_FALSE(inf.finished());
    }
    // Adler-32 of "a" is 0x00620062.
    for (auto [trailer, ok] : {std::pair{std::string("\x00\x62\x00\x62", 4), true},
                               std::pair{std::string("\x00\x62\x00\x63", 4), false}}) {
        Inflater inf({.framing = InflateFraming::zlib, .end_at_final = true});
        std::string out;
        DecompressStatus st = inf.decompress(span_of(first + trailer + "ignored"), out);
        EXPECT_EQ(st, ok ? DecompressStatus::ok : DecompressStatus::invalid);
        EXPECT_EQ(inf.finished(), ok);
        EXPECT_EQ(out, ok ? "a" : "");
    }
    Inflater raw({.framing = InflateFraming::raw, .end_at_final = true});
    std::string out;
    ASSERT_EQ(raw.decompress(span_of(first.substr(2) + "ignored"), out), DecompressStatus::ok);
    EXPECT_TRUE(raw.finished());
    EXPECT_EQ(out, "a");
}

// The caller's limit on one call's output: "too large" is its own answer,
// and the output of the call is dropped.
TEST(Inflate, OutputLimit) {
    Deflater d;
    std::string bomb = deflate_packet(d, std::string(1 << 20, '\0'));
    EXPECT_LT(bomb.size(), 7000u);
    for (auto [limit, want] : {std::pair{size_t(1 << 20), DecompressStatus::ok},
                               std::pair{size_t((1 << 20) - 1), DecompressStatus::too_large},
                               std::pair{size_t(35000), DecompressStatus::too_large},
                               std::pair{size_t(0), DecompressStatus::too_large}}) {
        Inflater inf;
        std::string out = "kept";
        EXPECT_EQ(inf.decompress(span_of(bomb), out, limit), want) << limit;
        EXPECT_EQ(out.size(), want == DecompressStatus::ok ? 4 + (1u << 20) : 4u);
        if (want == DecompressStatus::too_large) {
            EXPECT_EQ(inf.decompress(span_of(bomb), out, SIZE_MAX), DecompressStatus::invalid);
        }
    }
    // Stored data counts the same, and the limit is per call.
    BitWriter w;
    zlib_header(w);
    stored_block(w, std::string(600, 's'));
    std::string stored = w.done();
    BitWriter again;
    stored_block(again, std::string(600, 't'));
    std::string second = again.done();
    Inflater inf;
    std::string out;
    EXPECT_EQ(inf.decompress(span_of(stored), out, 600), DecompressStatus::ok);
    EXPECT_EQ(inf.decompress(span_of(second), out, 1000), DecompressStatus::ok);
    EXPECT_EQ(out, std::string(600, 's') + std::string(600, 't'));
    Inflater small;
    out.clear();
    EXPECT_EQ(small.decompress(span_of(stored), out, 599), DecompressStatus::too_large);
    EXPECT_EQ(out, "");
}

}  // namespace

// The binary packet protocols alone: SSH-2 round trips under every cipher
// and MAC (and the encrypt-then-MAC order), the padding rule, sequence
// numbers, hostile lengths refused before anything is allocated, a changed
// byte, bytes given one at a time; SSH-1 round trips, CRC, lengths and the
// string check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "crypto/sshalgs.h"
#include "crypto/sshrand.h"
#include "ssh/bpp1.h"
#include "ssh/bpp2.h"
#include "ssh/sshmsg.h"
#include "support/testsupport.h"

namespace {

// The random pool is started afresh for each test and reset after it. As a member, dir exists
// before SetUp and outlasts TearDown.
class Bpp : public ::testing::Test {
  protected:
    void SetUp() override { pool_init(); }
    void TearDown() override { pool_reset_for_tests(); }
    ScopedConfigDir dir;
};

// Entries not listed are zero: 40 values are given, so the last 24 bytes are 0. Writer and reader
// use the same arrays, which is what lets one read the other.
const uint8_t KEY[64] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                         23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40};
const uint8_t IV[32] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9, 8, 7, 6, 5, 4};
const uint8_t MACKEY[64] = {42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61};

// Each call makes a new object because cipher state moves on with the packets; a writer and its
// reader need separate ones that start equal. A null cipher or MAC means none.
std::unique_ptr<ClassicProtection> prot(const ssh2_cipher *c, const ssh_mac *m, bool etm) {
    return std::make_unique<ClassicProtection>(c, KEY, IV, m, MACKEY, etm);
}

struct Pair {
    const char *cipher, *mac;
    bool etm;
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter. The null checks
// are needed because streaming a null char pointer is undefined.
void PrintTo(const Pair &p, std::ostream *os) {
    *os << (p.cipher ? p.cipher : "none") << " " << (p.mac ? p.mac : "none") << (p.etm ? " etm" : "");
}
class Bpp2RoundTrip : public Bpp, public ::testing::WithParamInterface<Pair> {};

TEST_P(Bpp2RoundTrip, PacketsSurviveAndArePaddedToBlocks) {
    const ssh2_cipher *c = GetParam().cipher ? ssh2_cipher_by_name(GetParam().cipher) : nullptr;
    const ssh_mac *m = GetParam().mac ? ssh_mac_by_name(GetParam().mac) : nullptr;
    Ssh2PacketWriter w;
    Ssh2PacketReader r;
    w.set_protection(prot(c, m, GetParam().etm));
    r.set_protection(prot(c, m, GetParam().etm));
    // The block for padding is never under 8 bytes, even with no cipher.
    size_t bs = c && c->blksize > 8 ? size_t(c->blksize) : 8;
    size_t tag = m ? size_t(m->len) : 0;
    std::string wire;
    // Seventy successive lengths pass through every remainder for 8-byte and 16-byte blocks
    // several times.
    for (size_t len = 0; len < 70; len++) {
        PktOut p(SSH2_MSG_IGNORE);
        p.bytes(std::string(len, char('a' + len % 26)));
        size_t before = wire.size();
        w.write(p, wire);
        size_t total = wire.size() - before - tag;
        // Whole blocks (for -etm, all but the length field), 4 to bs+3 padding.
        EXPECT_EQ((GetParam().etm ? total - 4 : total) % bs, 0u) << len;
        // Taken off are the length field, the padding length byte, the type byte and the data. The
        // range 4 to bs+3 holds bs successive values, so just one fits whole blocks: without a
        // cipher, an empty packet has 6 bytes before padding and needs 10 to reach 16.
        size_t padding = total - 4 - 1 - 1 - len;
        EXPECT_GE(padding, 4u);
        EXPECT_LE(padding, bs + 3);
    }
    EXPECT_EQ(w.sequence(), 70u);
    // Read back one byte at a time.
    std::string_view all = wire;
    size_t got = 0;
    while (!all.empty()) {
        std::string_view one = all.substr(0, 1);
        all.remove_prefix(1);
        // The byte has already been removed from all, so the reader must keep incomplete packets
        // itself between calls.
        auto st = r.feed(one);
        ASSERT_NE(st, Ssh2PacketReader::Status::Error) << r.error();
        if (st == Ssh2PacketReader::Status::Packet) {
            EXPECT_EQ(r.packet().type, SSH2_MSG_IGNORE);
            // The count doubles as the expected length, letter and sequence number: packet 27
            // carries 27 times 'b'.
            EXPECT_EQ(r.packet().payload, std::string(got, char('a' + got % 26)));
            EXPECT_EQ(r.packet().sequence, uint32_t(got));
            got++;
        }
    }
    EXPECT_EQ(got, 70u);
}

INSTANTIATE_TEST_SUITE_P(Algs, Bpp2RoundTrip,
                         ::testing::Values(Pair{nullptr, nullptr, false}, Pair{"aes256-cbc", "hmac-sha1", false},
                                           Pair{"aes128-cbc", "hmac-md5", false},
                                           Pair{"blowfish-cbc", "hmac-sha1", false},
                                           Pair{"3des-cbc", nullptr, false}, Pair{"des-cbc", "hmac-md5", false},
                                           Pair{"aes192-cbc", "hmac-sha1", true}, Pair{"3des-cbc", "hmac-md5", true}));

// The authenticated ciphers: their own length field (encrypted for
// ChaCha20, in the clear for GCM), the padding over what follows it, the
// tag after the packet; any changed byte, the length's included, is refused.
class Bpp2Aead : public Bpp, public ::testing::WithParamInterface<const char *> {};

// First a stream of forty packets is checked for layout and read back bytewise, then single
// packets are damaged at chosen places, each with fresh protection on both sides.
TEST_P(Bpp2Aead, PacketsSurviveAndAnyChangeIsRefused) {
    const ssh2_aead_cipher *a = ssh2_aead_by_name(GetParam());
    ASSERT_NE(a, nullptr);
    Ssh2PacketWriter w;
    Ssh2PacketReader r;
    w.set_protection(std::make_unique<AeadProtection>(a, KEY, IV));
    r.set_protection(std::make_unique<AeadProtection>(a, KEY, IV));
    size_t bs = std::max(size_t(a->blksize), size_t(8));
    std::string wire;
    std::vector<size_t> starts;
    for (size_t len = 0; len < 40; len++) {
        PktOut p(SSH2_MSG_IGNORE);
        p.bytes(std::string(len, char('a' + len % 26)));
        starts.push_back(wire.size());
        w.write(p, wire);
        size_t total = wire.size() - starts.back() - size_t(a->taglen);
        EXPECT_EQ((total - 4) % bs, 0u) << len;
        EXPECT_GE(total - 4 - 1 - 1 - len, 4u);
    }
    // The length field is in the clear for GCM only.
    uint32_t first_len = get_uint32_be(reinterpret_cast<const uint8_t *>(wire.data()));
    // Two truth values are compared: the first four bytes, read plainly, must equal the real
    // length for GCM and must differ for ChaCha20. With 16-byte blocks, a 16-byte tag and the
    // least padding, the empty packet takes 36 bytes and its field says 16.
    EXPECT_EQ(first_len == uint32_t(starts[1] - 4 - size_t(a->taglen)), std::string(GetParam()).find("gcm") != std::string::npos);
    std::string_view all = wire;
    size_t got = 0;
    while (!all.empty()) {
        std::string_view one = all.substr(0, 1);
        all.remove_prefix(1);
        auto st = r.feed(one);
        ASSERT_NE(st, Ssh2PacketReader::Status::Error) << r.error();
        if (st == Ssh2PacketReader::Status::Packet) {
            EXPECT_EQ(r.packet().payload, std::string(got, char('a' + got % 26)));
            got++;
        }
    }
    EXPECT_EQ(got, 40u);

    // With the least padding the packet is 4 + 32 + 16 = 52 bytes. Offsets 0 and 3 then hit the
    // length, 4 the padding length, 10 the data, 27 and 31 the padding, and 40 the tag.
    for (size_t at : {size_t(0), size_t(3), size_t(4), size_t(10), size_t(27), size_t(31), size_t(40)}) {
        Ssh2PacketWriter w2;
        Ssh2PacketReader r2;
        w2.set_protection(std::make_unique<AeadProtection>(a, KEY, IV));
        r2.set_protection(std::make_unique<AeadProtection>(a, KEY, IV));
        PktOut p(SSH2_MSG_DEBUG);
        p.bytes(std::string(20, 'x'));
        std::string one;
        w2.write(p, one);
        ASSERT_LT(at, one.size());
        one[at] ^= 0x10;
        std::string_view v = one;
        Ssh2PacketReader::Status st = r2.feed(v);
        // Waiting for more is accepted besides an error: under GCM, flipping 0x10 in byte 3 turns
        // length 32 into 48, and the reader cannot check a tag that has not arrived.
        EXPECT_NE(st, Ssh2PacketReader::Status::Packet) << at;
        if (st == Ssh2PacketReader::Status::Error)
            EXPECT_TRUE(r2.error() == "Incorrect MAC received on packet" ||
                        r2.error() == "Incoming packet was garbled on decryption")
                << r2.error();
    }
}

INSTANTIATE_TEST_SUITE_P(Ciphers, Bpp2Aead,
                         ::testing::Values("chacha20-poly1305@openssh.com", "aes128-gcm@openssh.com",
                                           "aes256-gcm@openssh.com"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             std::string n = std::string(i.param).substr(0, std::string(i.param).find('@'));
                             for (char &c : n)
                                 if (c == '-')
                                     c = '_';
                             return n;
                         });

TEST_F(Bpp, ChangedByteIsAMacErrorInBothOrders) {
    for (bool etm : {false, true}) {
        // With the MAC over the plain packet and least padding there are 32 bytes and a 20-byte
        // tag, so 51 is the very last byte. With encrypt-then-MAC the length field is outside the
        // blocks, the total is 56, and 51 is still in the tag.
        for (size_t at : {size_t(0), size_t(5), size_t(20), size_t(30), size_t(51)}) {
            Ssh2PacketWriter w;
            Ssh2PacketReader r;
            w.set_protection(prot(&ssh_aes128, &ssh_hmac_sha1, etm));
            r.set_protection(prot(&ssh_aes128, &ssh_hmac_sha1, etm));
            PktOut p(SSH2_MSG_DEBUG);
            p.bytes(std::string(20, 'x'));
            std::string wire;
            w.write(p, wire);
            ASSERT_GE(wire.size(), 52u);
            wire[at] ^= 0x10;
            std::string_view v = wire;
            Ssh2PacketReader::Status st = r.feed(v);
            ASSERT_NE(st, Ssh2PacketReader::Status::Packet) << at << etm;
            if (st == Ssh2PacketReader::Status::Error)
                EXPECT_TRUE(r.error() == "Incorrect MAC received on packet" ||
                            r.error() == "Incoming packet was garbled on decryption")
                    << r.error();
            // Reading goes on refusing.
            std::string_view more = "xxxx";
            // An error is final for the reader: later bytes must not be taken as the start of a
            // new packet.
            if (st == Ssh2PacketReader::Status::Error)
                EXPECT_EQ(r.feed(more), Ssh2PacketReader::Status::Error);
        }
    }
}

// Gives the first 8 bytes of an unencrypted packet, one whole block: length, padding length, then
// the type and two more bytes, all three set to 2.
std::string header(uint32_t len, uint8_t pad) {
    std::string h(5, '\0');
    put_uint32_be(&h[0], len);
    h[4] = char(pad);
    return h + std::string(3, '\x02');
}

TEST_F(Bpp, HostileLengthsAreRefusedBeforeReadingOn) {
    struct Case {
        uint32_t len;
        uint8_t pad;
    } cases[] = {
        {0x7FFFFFF0, 4},           // 2 GiB
        {0xFFFFFFF8, 4},           // negative as a signed number
        {SSH2_MAX_PACKET_LENGTH + 4, 4},
        {13, 4},                   // not whole blocks
        {0, 0}, {4, 3},            // no room for a type byte
        {12, 200},                 // padding longer than the packet
        {12, 11},
    };
    for (const Case &c : cases) {
        Ssh2PacketReader r;
        // Far fewer bytes follow than the huge lengths claim, so a reader that believed them would
        // ask for more instead of failing.
        std::string wire = header(c.len, c.pad) + std::string(64, '\0');
        std::string_view v = wire;
        EXPECT_EQ(r.feed(v), Ssh2PacketReader::Status::Error) << c.len << " " << int(c.pad);
        EXPECT_EQ(r.error(), "Incoming packet was garbled on decryption");
    }
    // The largest one allowed is read, and smaller padding that fits too.
    Ssh2PacketReader r;
    // Of 12 bytes, one is the padding length and ten are padding, which leaves one for the type
    // and an empty payload. Padding 11, refused above, would leave none.
    std::string ok = header(12, 10);
    ok.resize(16, '\0');
    std::string_view v = ok;
    EXPECT_EQ(r.feed(v), Ssh2PacketReader::Status::Packet);
    EXPECT_EQ(r.packet().payload.size(), 0u);
}

TEST_F(Bpp, SequenceNumbersEnterTheMac) {
    Ssh2PacketWriter w;
    Ssh2PacketReader r;
    // Without a cipher the length and padding are readable and valid, so the MAC is what fails
    // here: the new reader counts from 0.
    w.set_protection(prot(nullptr, &ssh_hmac_sha1, false));
    r.set_protection(prot(nullptr, &ssh_hmac_sha1, false));
    std::string first, second;
    w.write(PktOut(SSH2_MSG_IGNORE), first);
    w.write(PktOut(SSH2_MSG_IGNORE), second);
    // The second packet read first: its MAC was made with sequence 1.
    std::string_view v = second;
    EXPECT_EQ(r.feed(v), Ssh2PacketReader::Status::Error);
}

TEST_F(Bpp, OmissionMarksCoverWhatWasAdded) {
    PktOut p(SSH2_MSG_USERAUTH_REQUEST);
    // Offsets count from after the type byte. "user" takes 4 + 4 bytes, so the password string
    // starts at 8 and covers its length field too, 4 + 6 = 10. The single byte sits at 18, and the
    // data starts at 19.
    p.string("user").mark(PktMark::Password).string("secret").mark(PktMark::Normal).u8(1);
    p.mark(PktMark::Data).string_start().string_append("ab").string_append("cd");
    ASSERT_EQ(p.regions().size(), 2u);
    EXPECT_EQ(p.regions()[0].offset, 8u);
    EXPECT_EQ(p.regions()[0].length, 10u);
    EXPECT_EQ(p.regions()[0].kind, PktMark::Password);
    EXPECT_EQ(p.regions()[1].offset, 19u);
    EXPECT_EQ(p.regions()[1].length, 8u);
    // Each append raises the count written by string_start, so "ab" and "cd" become one string of
    // 4.
    EXPECT_EQ(p.payload().substr(19, 8), std::string("\0\0\0\4abcd", 8));
}

// ---- SSH-1 ----

TEST_F(Bpp, Ssh1RoundTripUnderEachCipher) {
    uint8_t session_key[32];
    for (int i = 0; i < 32; i++)
        session_key[i] = uint8_t(i * 3);
    // The cast gives the braced list a single element type; a bare nullptr would keep it from
    // being deduced.
    for (const ssh_cipher *c : {static_cast<const ssh_cipher *>(nullptr), &ssh1_3des, &ssh1_des, &ssh1_blowfish}) {
        Ssh1Bpp a, b;
        a.set_cipher(c, session_key);
        b.set_cipher(c, session_key);
        std::string wire;
        for (size_t len = 0; len < 30; len++) {
            PktOut p(SSH1_MSG_IGNORE);
            p.string(std::string(len, 'z'));
            a.write(p, wire);
        }
        std::string_view v = wire;
        int got = 0;
        // Pieces of 3 bytes can end one packet and begin the next, so the inner loop feeds the
        // rest of a piece again. It ends because feed() takes what it uses off the front of one.
        while (!v.empty()) {
            std::string_view one = v.substr(0, 3);
            v.remove_prefix(one.size());
            while (!one.empty()) {
                auto st = b.feed(one);
                ASSERT_NE(st, Ssh1Bpp::Status::Error) << b.error();
                if (st == Ssh1Bpp::Status::Packet) {
                    EXPECT_EQ(b.packet().type, SSH1_MSG_IGNORE);
                    // The 4 is the string's own length field, which is part of the payload.
                    EXPECT_EQ(b.packet().payload.size(), size_t(4 + got));
                    got++;
                }
            }
        }
        EXPECT_EQ(got, 30);
    }
}

TEST_F(Bpp, Ssh1RefusesBadLengthsCrcAndStrings) {
    struct Case {
        std::string wire;
        const char *text;
    };
    auto pkt = [](uint32_t len, std::string rest) {
        std::string s(4, '\0');
        put_uint32_be(&s[0], len);
        return s + rest;
    };
    Ssh1Bpp good;
    std::string stdout_pkt;
    PktOut p(SSH1_SMSG_STDOUT_DATA);
    // Length and CRC are valid because the normal writer made them, so the packet gets as far as
    // the string check.
    p.u32(10).bytes("abc");  // claims 10 bytes, carries 3
    good.write(p, stdout_pkt);
    std::string crc_bad;
    PktOut q(SSH1_MSG_IGNORE);
    q.string("x");
    good.write(q, crc_bad);
    // The CRC ends the packet, so this damages only the checksum. SSH-1 has no sequence numbers,
    // hence a new reader can take this packet although it was written second.
    crc_bad[crc_bad.size() - 1] ^= 1;
    // Length 4 is refused because the type byte and CRC alone need 5; it shares the text for
    // oversized ones. The third row carries nothing after its length, which shows that the field
    // alone is enough for refusal.
    Case cases[] = {
        {pkt(4, std::string(8, '\0')), "Extremely large packet length from server suggests data stream corruption"},
        {pkt(0xFFFFFFF4, std::string(8, '\0')), "Extremely large packet length from server suggests data stream corruption"},
        {pkt(SSH1_MAX_PACKET_LENGTH + 1, ""), "Extremely large packet length from server suggests data stream corruption"},
        {crc_bad, "Incorrect CRC received on packet"},
        {stdout_pkt, "Received data packet with bogus string length"},
    };
    for (const Case &c : cases) {
        Ssh1Bpp r;
        std::string_view v = c.wire;
        Ssh1Bpp::Status st = Ssh1Bpp::Status::NeedMore;
        // Feeding stops at the first result other than NeedMore, so the status checked below is
        // the one that ended the packet.
        while (!v.empty() && st == Ssh1Bpp::Status::NeedMore)
            st = r.feed(v);
        EXPECT_EQ(st, Ssh1Bpp::Status::Error);
        EXPECT_EQ(r.error(), c.text);
    }
}

}  // namespace

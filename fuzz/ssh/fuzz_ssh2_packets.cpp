// Server bytes into the SSH-2 packet reader, before keys (plain) and after
// them (a fixed AES-128 key with HMAC-SHA1 in both MAC orders, or fixed
// chacha20-poly1305 and AES-GCM keys, the packets framed from the input and
// given a correct MAC or tag), and plain packets into the whole transport,
// which parses KEXINIT, every family's key-exchange reply, host keys and the
// extension list from them; and compressed packets (the input's records as
// the compressed bodies of plain packets) into the reader's decompression.
#include <algorithm>
#include <memory>
#include <string>

#include "config/settings.h"
#include "crypto/sshalgs.h"
#include "fuzzkeys.h"
#include "ssh/bpp2.h"
#include "ssh/packetzlib.h"
#include "ssh/transport2.h"

namespace {

// Records of the input: a 4-byte length and what follows it, encrypted
// (and MACed) as a server with the fixed keys would.
std::string seal_records(std::string_view in, bool etm) {
    void *c = ssh_aes128.create();
    ssh_aes128.set_key(c, FUZZ_KEY);
    ssh_aes128.set_iv(c, FUZZ_IV);
    void *m = ssh_hmac_sha1.create();
    ssh_hmac_sha1.set_key(m, FUZZ_MACKEY);
    std::string out;
    uint32_t seq = 0;
    while (in.size() >= 4) {
        uint32_t len = uint32_t(uint8_t(in[0])) << 24 | uint32_t(uint8_t(in[1])) << 16 |
                       uint32_t(uint8_t(in[2])) << 8 | uint8_t(in[3]);
        size_t take = std::min<size_t>(4 + size_t(len % 4096), in.size());
        std::string rec(in.substr(0, take));
        in.remove_prefix(take);
        size_t enc_from = etm ? 4 : 0;
        while ((rec.size() - enc_from) % 16)
            rec += '\0';
        rec.resize(rec.size() + 20);
        unsigned char *p = reinterpret_cast<unsigned char *>(rec.data());
        int n = int(rec.size() - 20);
        if (etm) {
            ssh_aes128.encrypt(c, p + 4, n - 4);
            ssh_hmac_sha1.generate(m, p, n, seq);
        } else {
            ssh_hmac_sha1.generate(m, p, n, seq);
            ssh_aes128.encrypt(c, p, n);
        }
        seq++;
        out += rec;
    }
    ssh_aes128.free(c);
    ssh_hmac_sha1.free(m);
    return out;
}

// The same records under an authenticated cipher: the length field as the
// input has it, then what follows up to whole blocks, sealed with a tag.
std::string seal_aead_records(std::string_view in, const ssh2_aead_cipher *a) {
    void *c = a->create();
    a->set_key(c, FUZZ_KEY);
    a->set_iv(c, FUZZ_IV);
    std::string out;
    uint32_t seq = 0;
    while (in.size() >= 4) {
        uint32_t len = uint32_t(uint8_t(in[0])) << 24 | uint32_t(uint8_t(in[1])) << 16 |
                       uint32_t(uint8_t(in[2])) << 8 | uint8_t(in[3]);
        size_t take = std::min<size_t>(4 + size_t(len % 4096), in.size());
        std::string rec(in.substr(0, take));
        in.remove_prefix(take);
        while ((rec.size() - 4) % size_t(a->blksize))
            rec += '\0';
        size_t n = rec.size();
        rec.resize(n + size_t(a->taglen));
        a->seal(c, seq++, reinterpret_cast<unsigned char *>(rec.data()), int(n));
        out += rec;
    }
    a->free(c);
    return out;
}

// Records of the input (a 2-byte length, then the bytes) as plain packets
// whose bodies are those bytes, as a server compressing with zlib would
// send them; the first one gets the stream's header unless told not to.
std::string compressed_records(std::string_view in, bool header) {
    Ssh2PacketWriter w;
    std::string out;
    bool first = true;
    while (in.size() >= 2) {
        size_t len = (size_t(uint8_t(in[0])) << 8 | uint8_t(in[1])) % 4096;
        in.remove_prefix(2);
        std::string body = first && header ? std::string("\x78\x9c", 2) : std::string();
        body.append(in.substr(0, len));
        in.remove_prefix(std::min(len, in.size()));
        first = false;
        if (body.empty())
            continue;
        PktOut p{uint8_t(body[0])};
        p.bytes(std::string_view(body).substr(1));
        w.write(p, out);
    }
    return out;
}

struct QuietHost : Ssh2TransportHost {
    void write(std::string_view) override {}
    void event(std::string_view) override {}
    void fatal(std::string_view) override {}
    Verdict verify_host_key(const HostKeyInfo &) override { return Verdict::Continue; }
    Verdict accept_weak_cipher(std::string_view, CipherDirection) override { return Verdict::Continue; }
    void abandoned() override {}
    void session_started() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_pool_init();
    if (size < 2)
        return 0;
    int mode = data[0] % 8;
    size_t piece = size_t(data[1] % 61) + 1;
    std::string_view in(reinterpret_cast<const char *>(data + 2), size - 2);
    auto look = [](const PktIn &p) {
        WireReader r = p.reader();
        r.u32();
        r.string();
    };
    if (mode == 4) {
        static Config cfg = [] {
            Config c{};
            settings_load_defaults(&c);
            c.SSH2DES = 1;
            return c;
        }();
        QuietHost host;
        PacketLog log(2);
        Ssh2Transport t(host, Ssh2TransportParams{.cfg = cfg, .host = "h", .port = 22, .quirks = 0,
                                                  .client_version = "SSH-2.0-C", .server_version = "SSH-2.0-S"},
                        log);
        t.start();
        while (!in.empty() && !t.dead()) {
            std::string_view p = in.substr(0, piece);
            in.remove_prefix(p.size());
            t.receive(p);
        }
        return 0;
    }
    Ssh2PacketReader r;
    std::string stream;
    if (mode == 5) {
        r.set_decompressor(zlib_packet_decompressor());
        stream = compressed_records(in, !(data[1] & 0x80));
    } else if (mode == 0) {
        stream.assign(in);
    } else if (mode == 1) {
        // A cipher without MAC: the input is the plaintext stream.
        r.set_protection(std::make_unique<ClassicProtection>(&ssh_aes128, FUZZ_KEY, FUZZ_IV, nullptr, nullptr, false));
        stream.assign(in);
        stream.resize((stream.size() + 15) / 16 * 16);
        void *c = ssh_aes128.create();
        ssh_aes128.set_key(c, FUZZ_KEY);
        ssh_aes128.set_iv(c, FUZZ_IV);
        ssh_aes128.encrypt(c, reinterpret_cast<unsigned char *>(stream.data()), int(stream.size()));
        ssh_aes128.free(c);
    } else if (mode >= 6) {
        const ssh2_aead_cipher *a = mode == 6 ? &ssh_chacha20_poly1305 : &ssh_aes256_gcm;
        r.set_protection(std::make_unique<AeadProtection>(a, FUZZ_KEY, FUZZ_IV));
        stream = seal_aead_records(in, a);
    } else {
        bool etm = mode == 3;
        r.set_protection(
            std::make_unique<ClassicProtection>(&ssh_aes128, FUZZ_KEY, FUZZ_IV, &ssh_hmac_sha1, FUZZ_MACKEY, etm));
        stream = seal_records(in, etm);
    }
    fuzz_feed(r, stream, piece, look);
    return 0;
}

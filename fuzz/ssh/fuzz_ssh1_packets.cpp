// Server bytes into the SSH-1 packet reader: in the clear, and under each
// SSH-1 cipher with a fixed session key (the input's records encrypted as a
// server would, with their CRC made right when the input says so), with or
// without compression switched on.
//
// The first byte chooses: framing = b % 3 (0 the bytes as they are, 1
// encrypted records, 2 encrypted records with a good CRC), cipher = b / 3 %
// 3 (triple DES, Blowfish, single DES), compression = b / 9 % 2. The second
// byte is the size of the pieces the reader is fed.
#include <string>

#include "base/misc.h"
#include "crypto/crc32.h"
#include "crypto/sshalgs.h"
#include "fuzzkeys.h"
#include "ssh/bpp1.h"
#include "ssh/packetzlib.h"

namespace {

const ssh_cipher *const ciphers[] = {&ssh1_3des, &ssh1_blowfish, &ssh1_des};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_pool_init();
    if (size < 2)
        return 0;
    int framing = data[0] % 3;
    const ssh_cipher *cipher = ciphers[data[0] / 3 % 3];
    bool compressed = data[0] / 9 % 2;
    size_t piece = size_t(data[1] % 61) + 1;
    std::string_view in(reinterpret_cast<const char *>(data + 2), size - 2);
    Ssh1Bpp r;
    if (compressed)
        r.set_compression(nullptr, zlib_packet_decompressor());
    std::string stream;
    if (framing == 0) {
        stream.assign(in);
    } else {
        r.set_cipher(cipher, FUZZ_KEY);
        void *c = cipher->create();
        cipher->set_session_key(c, FUZZ_KEY);
        while (in.size() >= 4) {
            uint32_t len = get_uint32_be(in.data()) % 2048;
            std::string rec(in.substr(0, 4));
            put_uint32_be(rec.data(), len | (get_uint32_be(in.data()) & 0x80000000u));
            in.remove_prefix(4);
            size_t body = size_t(len) + 8 - len % 8;
            std::string b(in.substr(0, std::min(body, in.size())));
            in.remove_prefix(b.size());
            b.resize(body, '\0');
            if (framing == 2 && body >= 4)
                put_uint32_be(&b[body - 4], crc32_of(b.data(), body - 4));
            cipher->encrypt(c, reinterpret_cast<unsigned char *>(b.data()), int(body));
            stream += rec + b;
        }
        cipher->free(c);
    }
    fuzz_feed(r, stream, piece, [](const PktIn &p) { p.reader().string(); });
    return 0;
}

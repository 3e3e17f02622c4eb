// Server bytes into the SSH-1 packet reader, in the clear and under a fixed
// triple-DES session key (the input's records encrypted as a server would,
// with their CRC made right when the input says so).
#include <string>

#include "base/misc.h"
#include "crypto/crc32.h"
#include "crypto/sshalgs.h"
#include "fuzzkeys.h"
#include "ssh/bpp1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_pool_init();
    if (size < 2)
        return 0;
    int mode = data[0] % 3;
    size_t piece = size_t(data[1] % 61) + 1;
    std::string_view in(reinterpret_cast<const char *>(data + 2), size - 2);
    Ssh1Bpp r;
    std::string stream;
    if (mode == 0) {
        stream.assign(in);
    } else {
        r.set_cipher(&ssh1_3des, FUZZ_KEY);
        void *c = ssh1_3des.create();
        ssh1_3des.set_session_key(c, FUZZ_KEY);
        while (in.size() >= 4) {
            uint32_t len = get_uint32_be(in.data()) % 2048;
            std::string rec(in.substr(0, 4));
            put_uint32_be(rec.data(), len | (get_uint32_be(in.data()) & 0x80000000u));
            in.remove_prefix(4);
            size_t body = size_t(len) + 8 - len % 8;
            std::string b(in.substr(0, std::min(body, in.size())));
            in.remove_prefix(b.size());
            b.resize(body, '\0');
            if (mode == 2 && body >= 4)
                put_uint32_be(&b[body - 4], crc32_of(b.data(), body - 4));
            ssh1_3des.encrypt(c, reinterpret_cast<unsigned char *>(b.data()), int(body));
            stream += rec + b;
        }
        ssh1_3des.free(c);
    }
    fuzz_feed(r, stream, piece, [](const PktIn &p) { p.reader().string(); });
    return 0;
}

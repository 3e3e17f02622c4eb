// What every key-exchange family shares: hashing and key derivation.
#include <cstring>

#include "base/misc.h"
#include "crypto/sshalgs.h"
#include "ssh/kex.h"

void kex_hash_string(const ssh_hash *h, void *ctx, std::string_view s) {
    unsigned char len[4];
    put_uint32_be(len, uint32_t(s.size()));
    h->add(ctx, len, 4);
    h->add(ctx, s.data(), int(s.size()));
}

SecretBytes kex_derive_key(const ssh_hash *h, const SecretBytes &k, std::string_view exchange_hash, char letter,
                           std::string_view session_id, size_t need, bool leave_out_k) {
    SecretBytes out;
    size_t hlen = size_t(h->hlen);
    while (out.size() < need) {
        void *ctx = h->create();
        if (!leave_out_k)
            h->add(ctx, k.data(), int(k.size()));
        h->add(ctx, exchange_hash.data(), int(exchange_hash.size()));
        if (out.empty()) {
            h->add(ctx, &letter, 1);
            h->add(ctx, session_id.data(), int(session_id.size()));
        } else {
            h->add(ctx, out.data(), int(out.size()));
        }
        size_t at = out.size();
        out.resize(at + hlen);
        h->final(ctx, out.data() + at);
    }
    return out;
}

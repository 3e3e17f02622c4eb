// What the key-exchange families share: hashing, key derivation, the
// elliptic-curve reply and hash, and the choice of family.
#include <cstring>

#include "base/misc.h"
#include "crypto/sshalgs.h"
#include "ssh/kex.h"
#include "ssh/packet.h"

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

SecretBytes kex_secret_mpint(const unsigned char *be, size_t len) {
    // Leading zeros are dropped and a zero byte put before a top bit, as
    // every mpint. How long K is therefore shows in the time this takes and
    // in how much is hashed; the protocol defines K that way, and one bit
    // of length in 256 gives nothing away that helps an attacker.
    size_t skip = 0;
    while (skip < len && be[skip] == 0)
        skip++;
    size_t n = len - skip;
    bool pad = n > 0 && (be[skip] & 0x80);
    SecretBytes out(4 + (pad ? 1 : 0) + n);
    put_uint32_be(out.data(), uint32_t(n + (pad ? 1 : 0)));
    size_t at = 4;
    if (pad)
        out[at++] = 0;
    std::memcpy(out.data() + at, be + skip, n);
    return out;
}

const char *kex_read_ecdh_reply(const PktIn &pkt, EcdhReply *out) {
    WireReader r = pkt.reader();
    out->host_key = r.string();
    out->server_public = r.string();
    out->signature = r.string();
    if (!r.ok())
        return "Server's key exchange reply is truncated";
    if (out->host_key.empty())
        return "Server's key exchange reply has no host key";
    if (out->signature.empty())
        return "Server's key exchange reply has no signature";
    return nullptr;
}

void kex_finish_ecdh(const KexMethod &method, const KexInputs &in, const EcdhReply &reply,
                     std::string_view client_public, SecretBytes &&k, KexResult &r) {
    const ssh_hash *h = method.hash;
    void *ctx = h->create();
    kex_hash_string(h, ctx, in.client_version);
    kex_hash_string(h, ctx, in.server_version);
    kex_hash_string(h, ctx, in.client_kexinit);
    kex_hash_string(h, ctx, in.server_kexinit);
    kex_hash_string(h, ctx, reply.host_key);
    kex_hash_string(h, ctx, client_public);
    kex_hash_string(h, ctx, reply.server_public);
    h->add(ctx, k.data(), int(k.size()));
    r.exchange_hash.resize(size_t(h->hlen));
    h->final(ctx, reinterpret_cast<unsigned char *>(r.exchange_hash.data()));
    r.shared_secret = std::move(k);
    r.host_key.assign(reply.host_key);
    r.signature.assign(reply.signature);
}

std::unique_ptr<KexRun> kex_start(const KexMethod &method, const KexInputs &in,
                                  const std::function<void(std::string_view)> &event, uint32_t &name_context) {
    switch (method.family) {
    case KexFamily::FixedGroup:
        return kex_fixed_group(method, in, event, name_context);
    case KexFamily::GroupExchange:
        return kex_group_exchange(method, in, event, name_context);
    case KexFamily::Curve25519:
        return kex_curve25519(method, in, event, name_context);
    case KexFamily::Ecdh:
        return kex_ecdh(method, in, event, name_context);
    }
    return nullptr;
}

// The fixed-group Diffie-Hellman key exchanges (groups 1, 14, 16 and 18 with
// the hash of their row), and the Diffie-Hellman core they share with group
// exchange.
#include "ssh/kexdh.h"

#include "crypto/sshalgs.h"
#include "ssh/sshmsg.h"

// finish frees the group on success and nulls dh_, so this frees it only when an exchange is
// dropped or fails.
DhCore::~DhCore() {
    if (dh_)
        dh_free(dh_);
}

// Takes ownership of group and keeps e_, which finish hashes, so it must run before finish, and
// once per object because dh_ is overwritten without a free.
void DhCore::start(DHContext *group, int exponent_bits, uint8_t init, const KexRun::Send &send) {
    dh_ = group;
    e_ = dh_make_e(dh_, exponent_bits);
    PktOut p(init);
    p.mpint(bn_to_bytes(e_));
    send(std::move(p));
}

namespace {
SecretBytes mpint_bytes(const Bignum &b) {
    // The encoded size comes first, so ssh2_bn_length must match what ssh2_bn_write puts out; the
    // result goes into the hash as it stands.
    SecretBytes out(size_t(ssh2_bn_length(b)));
    ssh2_bn_write(out.data(), b);
    return out;
}
}  // namespace

// Each error return comes before the first write to result, so a refused reply leaves it
// untouched. Success frees the group, so finish can succeed once per start.
const char *DhCore::finish(const PktIn &reply, const KexMethod &method, const KexInputs &in,
                           std::string_view group_part, KexResult &result) {
    WireReader r = reply.reader();
    std::string_view host_key = r.string();
    std::string_view f_raw = r.string();
    std::string_view sig = r.string();
    if (!r.ok())
        return "Server's key exchange reply is truncated";
    // A set top bit makes an mpint negative: 80 is refused, 00 80 passes. An empty f has no byte
    // to test and goes on to the range check.
    if (!f_raw.empty() && (uint8_t(f_raw[0]) & 0x80))
        return "internal error: Can't handle negative mpints";
    if (host_key.empty())
        return "Server's key exchange reply has no host key";
    if (sig.empty())
        return "Server's key exchange reply has no signature";
    Bignum f = bn_from_bytes(reinterpret_cast<const unsigned char *>(f_raw.data()), int(f_raw.size()));
    // f must lie strictly between 1 and p - 1, or K is predictable.
    if (dh_validate_f(dh_, f))
        return "Server's Diffie-Hellman value is out of range";
    Bignum k = dh_shared_secret(dh_, f);
    result.shared_secret = mpint_bytes(k);
    result.host_key.assign(host_key);
    result.signature.assign(sig);

    const ssh_hash *h = method.hash;
    void *ctx = h->create();
    // Both ends must hash the same fields in the same order, or the server's signature will not
    // verify. From group_part on, the fields are already encoded and are added as they are.
    kex_hash_string(h, ctx, in.client_version);
    kex_hash_string(h, ctx, in.server_version);
    kex_hash_string(h, ctx, in.client_kexinit);
    kex_hash_string(h, ctx, in.server_kexinit);
    kex_hash_string(h, ctx, host_key);
    h->add(ctx, group_part.data(), int(group_part.size()));
    std::string e_bytes = ssh2_bn_string(e_), f_bytes = ssh2_bn_string(f);
    h->add(ctx, e_bytes.data(), int(e_bytes.size()));
    h->add(ctx, f_bytes.data(), int(f_bytes.size()));
    h->add(ctx, result.shared_secret.data(), int(result.shared_secret.size()));
    result.exchange_hash.resize(size_t(h->hlen));
    h->final(ctx, reinterpret_cast<unsigned char *>(result.exchange_hash.data()));
    dh_free(dh_);
    // Keeps the destructor from freeing the group a second time.
    dh_ = nullptr;
    return nullptr;
}

namespace {

class FixedGroupRun final : public KexRun {
  public:
    FixedGroupRun(const KexMethod &m, const KexInputs &in, const std::function<void(std::string_view)> &event)
        : method_(m), in_(in), event_(event) {}

    void start(const Send &send) override {
        event_("Doing Diffie-Hellman key exchange");
        // The exponent gets twice the key bits needed, since finding it costs about the square
        // root of its range: 256 key bits give 512.
        dh_.start(dh_fixed_group(method_.group), in_.nbits * 2, SSH2_MSG_KEXDH_INIT, send);
    }
    Step handle(const PktIn &pkt, const Send &) override {
        if (pkt.type != SSH2_MSG_KEXDH_REPLY)
            return fail("expected key exchange reply packet from server");
        // A fixed group hashes nothing between the host key and e, hence the empty group part.
        if (const char *err = dh_.finish(pkt, method_, in_, {}, result_))
            return fail(err);
        return Step::Done;
    }

  private:
    const KexMethod &method_;
    KexInputs in_;
    std::function<void(std::string_view)> event_;
    DhCore dh_;
};

}  // namespace

std::unique_ptr<KexRun> kex_fixed_group(const KexMethod &method, const KexInputs &in,
                                        const std::function<void(std::string_view)> &event,
                                        uint32_t &name_context) {
    // Only the key-exchange bits are replaced; groups 14, 16 and 18 get CTX_KEX_GROUP1 too.
    name_context = (name_context & ~CTX_KEX_MASK) | CTX_KEX_GROUP1;
    return std::make_unique<FixedGroupRun>(method, in, event);
}

// ECDH on Curve25519 (RFC 8731): "curve25519-sha256" and its older name
// "curve25519-sha256@libssh.org". We send a 32-byte public key, the server
// answers with its own; K is the X25519 result read as a big-endian number.
#include <cstring>

#include "base/misc.h"
#include "crypto/sshalgs.h"
#include "crypto/sshrand.h"
#include "crypto/x25519.h"
#include "ssh/kex.h"
#include "ssh/sshmsg.h"

namespace {

class Curve25519Run final : public KexRun {
  public:
    Curve25519Run(const KexMethod &m, const KexInputs &in, const std::function<void(std::string_view)> &event)
        : method_(m), in_(in), event_(event) {}
    ~Curve25519Run() override { mem_wipe(priv_, sizeof priv_); }

    void start(const Send &send) override {
        event_(str_format("Doing ECDH key exchange with curve Curve25519 and hash %s", method_.hash->text_name));
        pool_bytes(priv_, X25519_LEN);
        unsigned char pub[X25519_LEN];
        x25519_public(pub, priv_);
        public_.assign(reinterpret_cast<const char *>(pub), X25519_LEN);
        PktOut p(SSH2_MSG_KEX_ECDH_INIT);
        p.string(public_);
        send(std::move(p));
    }

    Step handle(const PktIn &pkt, const Send &) override {
        if (pkt.type != SSH2_MSG_KEX_ECDH_REPLY)
            return fail("expected key exchange reply packet from server");
        EcdhReply reply;
        if (const char *err = kex_read_ecdh_reply(pkt, &reply))
            return fail(err);
        if (reply.server_public.size() != X25519_LEN)
            return fail("Server's Curve25519 public key is not 32 bytes long");
        SecretBytes secret(X25519_LEN);
        bool ok = x25519_shared(secret.data(), priv_,
                                reinterpret_cast<const unsigned char *>(reply.server_public.data()));
        mem_wipe(priv_, sizeof priv_);
        // An all-zero result means the server sent a point of small order:
        // K would be known to anyone.
        if (!ok)
            return fail("Server's Curve25519 public key gives a zero shared secret");
        kex_finish_ecdh(method_, in_, reply, public_, kex_secret_mpint(secret.data(), secret.size()), result_);
        return Step::Done;
    }

  private:
    const KexMethod &method_;
    KexInputs in_;
    std::function<void(std::string_view)> event_;
    unsigned char priv_[X25519_LEN] = {};
    std::string public_;
};

}  // namespace

std::unique_ptr<KexRun> kex_curve25519(const KexMethod &method, const KexInputs &in,
                                       const std::function<void(std::string_view)> &event,
                                       uint32_t &name_context) {
    name_context = (name_context & ~CTX_KEX_MASK) | CTX_KEX_ECDH;
    return std::make_unique<Curve25519Run>(method, in, event);
}

// ECDH on the NIST curves (RFC 5656): "ecdh-sha2-nistp256", "-nistp384" and
// "-nistp521", each with the hash its curve size calls for. Public values
// are uncompressed points; K is the x coordinate of the shared point.
#include <vector>

#include "base/misc.h"
#include "crypto/ecnist.h"
#include "crypto/sshalgs.h"
#include "ssh/kex.h"
#include "ssh/sshmsg.h"

namespace {

constexpr int EC_MAX_BYTES = 66;  // P-521

class EcdhRun final : public KexRun {
  public:
    EcdhRun(const KexMethod &m, const KexInputs &in, const std::function<void(std::string_view)> &event)
        : method_(m), curve_(*m.curve), in_(in), event_(event) {}
    ~EcdhRun() override { mem_wipe(priv_, sizeof priv_); }

    void start(const Send &send) override {
        event_(str_format("Doing ECDH key exchange with curve %s and hash %s", method_.text_name,
                          method_.hash->text_name));
        ec_generate_private(&curve_, priv_);
        std::vector<unsigned char> pub(size_t(curve_.point_len()));
        curve_.public_key(pub.data(), priv_);
        public_.assign(pub.begin(), pub.end());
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
        const auto *q_s = reinterpret_cast<const unsigned char *>(reply.server_public.data());
        int q_len = int(reply.server_public.size());
        SecretBytes x(size_t(curve_.bytes));
        // ecdh checks that the point is on the curve before using it: a
        // point off it could leak bits of our scalar.
        bool ok = curve_.check_point(q_s, q_len) && curve_.ecdh(x.data(), priv_, q_s, q_len);
        mem_wipe(priv_, sizeof priv_);
        if (!ok)
            return fail("Server's ECDH public value is not a point on the curve");
        kex_finish_ecdh(method_, in_, reply, public_, kex_secret_mpint(x.data(), x.size()), result_);
        return Step::Done;
    }

  private:
    const KexMethod &method_;
    const EcCurve &curve_;
    KexInputs in_;
    std::function<void(std::string_view)> event_;
    unsigned char priv_[EC_MAX_BYTES] = {};
    std::string public_;
};

}  // namespace

std::unique_ptr<KexRun> kex_ecdh(const KexMethod &method, const KexInputs &in,
                                 const std::function<void(std::string_view)> &event, uint32_t &name_context) {
    name_context = (name_context & ~CTX_KEX_MASK) | CTX_KEX_ECDH;
    return std::make_unique<EcdhRun>(method, in, event);
}

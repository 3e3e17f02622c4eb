// Diffie-Hellman group exchange (RFC 4419): ask for a group of a size, take
// the server's p and g, then the Diffie-Hellman core.
#include <algorithm>

#include "base/misc.h"
#include "ssh/kexdh.h"
#include "ssh/sshmsg.h"

namespace {

// The sizes asked for: never a group below 1024 bits, whatever the ciphers.
constexpr uint32_t GEX_MIN = 1024, GEX_MAX = 8192;

// Needs two packets from the server: handle first takes the group and starts dh_ with it,
// returning Continue, then passes the reply to dh_.finish. have_group_ tells the two apart and
// ensures that finish never runs before dh_.start.
class GroupExchangeRun final : public KexRun {
  public:
    GroupExchangeRun(const KexMethod &m, const KexInputs &in, const std::function<void(std::string_view)> &event)
        : method_(m), in_(in), event_(event) {
        // 512 bits for up to 64 key bits, 1024 up to 128, 2048 beyond.
        uint32_t pbits = 512u << ((std::max(in.nbits, 1) - 1) / 64);
        // For example 128 key bits give 512 << 1 = 1024, 192 give 2048 and 256 give 4096. The
        // clamp lifts the 512 of small keys to 1024 and holds anything above 320 key bits at 8192.
        wanted_ = std::clamp(pbits, GEX_MIN, GEX_MAX);
    }

    void start(const Send &send) override {
        event_("Doing Diffie-Hellman group exchange");
        // The old request carries the wanted size alone; handle must later hash the same numbers
        // that are sent here.
        if (in_.old_gex_request) {
            PktOut p(SSH2_MSG_KEX_DH_GEX_REQUEST_OLD);
            p.u32(wanted_);
            send(std::move(p));
        } else {
            PktOut p(SSH2_MSG_KEX_DH_GEX_REQUEST);
            p.u32(GEX_MIN).u32(wanted_).u32(GEX_MAX);
            send(std::move(p));
        }
    }

    Step handle(const PktIn &pkt, const Send &send) override {
        if (!have_group_) {
            if (pkt.type != SSH2_MSG_KEX_DH_GEX_GROUP)
                return fail("expected key exchange group packet from server");
            WireReader r = pkt.reader();
            std::string_view p_raw = r.string();
            if (!r.ok() || p_raw.empty())
                return fail("Server's group exchange packet has no prime");
            std::string_view g_raw = r.string();
            if (!r.ok() || g_raw.empty())
                return fail("Server's group exchange packet has no generator");
            // Both numbers are mpints, where a set top bit in the first byte means negative; a
            // positive one with that bit set carries a leading zero byte.
            if ((!p_raw.empty() && (uint8_t(p_raw[0]) & 0x80)) || (!g_raw.empty() && (uint8_t(g_raw[0]) & 0x80)))
                return fail("internal error: Can't handle negative mpints");
            Bignum p = bn_from_bytes(reinterpret_cast<const unsigned char *>(p_raw.data()), int(p_raw.size()));
            Bignum g = bn_from_bytes(reinterpret_cast<const unsigned char *>(g_raw.data()), int(g_raw.size()));
            uint32_t bits = uint32_t(bn_bit_length(p));
            // Only the new request told the server the limits, so only then is the prime held to
            // them; 1024 and 8192 bits themselves pass.
            if (!in_.old_gex_request && (bits < GEX_MIN || bits > GEX_MAX))
                return fail(str_format("Server's group exchange prime has %u bits, outside %u to %u", bits, GEX_MIN,
                                       GEX_MAX));
            const char *err = nullptr;
            // On success the group belongs to this function until dh_.start takes it over, so a
            // return added in between would have to free it.
            DHContext *group = dh_group_exchange(p, g, &err);
            if (!group)
                return fail(str_format("Server's group exchange group is unusable: %s", err ? err : "?"));
            // What the hash takes between K_S and e.
            WireWriter w(group_part_);
            // Repeats the request's numbers: 4 bytes in the old form, 12 in the new, then p and g.
            // Any difference from what was sent changes the exchange hash and the signature check
            // fails.
            if (in_.old_gex_request)
                w.u32(wanted_);
            else
                w.u32(GEX_MIN).u32(wanted_).u32(GEX_MAX);
            w.mpint(bn_to_bytes(p)).mpint(bn_to_bytes(g));
            have_group_ = true;
            // The init message goes out from inside this call, with an exponent of twice the key
            // bits needed.
            dh_.start(group, in_.nbits * 2, SSH2_MSG_KEX_DH_GEX_INIT, send);
            return Step::Continue;
        }
        if (pkt.type != SSH2_MSG_KEX_DH_GEX_REPLY)
            return fail("expected key exchange reply packet from server");
        if (const char *err = dh_.finish(pkt, method_, in_, group_part_, result_))
            return fail(err);
        return Step::Done;
    }

    const char *waiting_for() const override {
        // Names the packet that handle would accept next, so it follows have_group_ as handle
        // does.
        return have_group_ ? KexRun::waiting_for() : "expected key exchange group packet from server";
    }

  private:
    const KexMethod &method_;
    KexInputs in_;
    std::function<void(std::string_view)> event_;
    // Fixed in the constructor, because the request and the hash must carry the same number.
    uint32_t wanted_;
    bool have_group_ = false;
    // Filled when the group arrives and read when the reply does.
    std::string group_part_;
    DhCore dh_;
};

}  // namespace

std::unique_ptr<KexRun> kex_group_exchange(const KexMethod &method, const KexInputs &in,
                                           const std::function<void(std::string_view)> &event,
                                           uint32_t &name_context) {
    // Clears the old key-exchange bits before setting the new one and leaves the rest of the
    // context alone.
    name_context = (name_context & ~CTX_KEX_MASK) | CTX_KEX_GEX;
    return std::make_unique<GroupExchangeRun>(method, in, event);
}

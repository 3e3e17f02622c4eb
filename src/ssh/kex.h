// One SSH-2 key exchange, run by the transport after the algorithms are
// agreed. Each family (the fixed Diffie-Hellman groups, group exchange,
// Curve25519, the NIST curves) is one implementation of KexRun in its own
// file.
//
// A run sends its own packets and reads the server's, and ends with the
// shared secret, the exchange hash and the server's host key and signature
// over that hash. Checking them and switching keys is the transport's work.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/wipe.h"
#include "crypto/sshdh.h"
#include "ssh/packet.h"

struct ssh_hash;
struct EcCurve;

enum class KexFamily { FixedGroup, GroupExchange, Curve25519, Ecdh };

// A row of the key-exchange table.
struct KexMethod {
    const char *name;
    KexFamily family;
    const ssh_hash *hash;
    DHGroup group = DHGroup::Group1;  // FixedGroup: which one
    const EcCurve *curve = nullptr;   // Ecdh: which curve
    const char *text_name = nullptr;  // for the event log: "Curve25519", "NIST P-256", "group 14"
};

struct KexInputs {
    // The four texts every exchange hash starts with.
    std::string_view client_version, server_version, client_kexinit, server_kexinit;
    int nbits;            // key bits the agreed ciphers need (at most 160)
    bool old_gex_request;  // QUIRK_OLDGEX2
};

struct KexResult {
    SecretBytes shared_secret;  // K as an SSH-2 mpint, with its length field
    std::string exchange_hash;  // H
    std::string host_key;       // K_S, the server's public host key blob
    std::string signature;      // the server's signature over H
};

class KexRun {
  public:
    enum class Step { Continue, Done, Error };
    using Send = std::function<void(PktOut &&)>;

    virtual ~KexRun() = default;
    virtual void start(const Send &send) = 0;
    // A packet of the key-exchange range (30 to 49).
    virtual Step handle(const PktIn &pkt, const Send &send) = 0;
    // The fatal text for any other packet arriving now.
    virtual const char *waiting_for() const { return "expected key exchange reply packet from server"; }
    // After Done; after Error the fatal text.
    const KexResult &result() const { return result_; }
    const std::string &error() const { return error_; }

  protected:
    Step fail(std::string text) {
        error_ = std::move(text);
        return Step::Error;
    }
    KexResult result_;
    std::string error_;
};

std::unique_ptr<KexRun> kex_fixed_group(const KexMethod &method, const KexInputs &in,
                                        const std::function<void(std::string_view)> &event,
                                        uint32_t &name_context);
std::unique_ptr<KexRun> kex_group_exchange(const KexMethod &method, const KexInputs &in,
                                           const std::function<void(std::string_view)> &event,
                                           uint32_t &name_context);
std::unique_ptr<KexRun> kex_curve25519(const KexMethod &method, const KexInputs &in,
                                       const std::function<void(std::string_view)> &event,
                                       uint32_t &name_context);
std::unique_ptr<KexRun> kex_ecdh(const KexMethod &method, const KexInputs &in,
                                 const std::function<void(std::string_view)> &event, uint32_t &name_context);
// The run of a method's family.
std::unique_ptr<KexRun> kex_start(const KexMethod &method, const KexInputs &in,
                                  const std::function<void(std::string_view)> &event, uint32_t &name_context);

// Hashes an SSH-2 string (length field and bytes) into a hash context.
void kex_hash_string(const ssh_hash *h, void *ctx, std::string_view s);

// K as an SSH-2 mpint (with its length field) of a shared secret given as
// big-endian bytes, as the elliptic-curve exchanges define it.
SecretBytes kex_secret_mpint(const unsigned char *be, size_t len);

// The reply both elliptic-curve exchanges get (RFC 5656 section 4):
// K_S, the server's public value Q_S and the signature, all strings.
struct EcdhReply {
    std::string_view host_key, server_public, signature;
};
// Reads it; null or the fatal text.
const char *kex_read_ecdh_reply(const PktIn &pkt, EcdhReply *out);
// Finishes an elliptic-curve exchange: H over the version lines, both
// KEXINITs, K_S, Q_C, Q_S (strings) and K, with K and the reply kept in r.
void kex_finish_ecdh(const KexMethod &method, const KexInputs &in, const EcdhReply &reply,
                     std::string_view client_public, SecretBytes &&k, KexResult &r);

// A key of `need` bytes for one letter (RFC 4253 section 7.2): K, H, the
// letter and the session identifier, extended with K, H and what came so far.
// With leave_out_k (QUIRK_DERIVEKEY2) K is not hashed.
SecretBytes kex_derive_key(const ssh_hash *h, const SecretBytes &k, std::string_view exchange_hash, char letter,
                           std::string_view session_id, size_t need, bool leave_out_k);

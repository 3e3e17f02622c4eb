/*
 * Plays the server's end of an SSH-2 connection in memory: from_client() takes the client's bytes,
 * packet() acts on each decoded packet, and the answers gather in out_ until take() removes them.
 * The client's KEXINIT settles the host key and compression, its next key exchange packet leads to
 * dh_reply() or ecdh_reply(), and both end in finish(), which signs the exchange hash and sends
 * NEWKEYS. Outgoing keys change right there, while the incoming ones wait in in_next_ for the
 * client's own NEWKEYS. Once error is set, no more input is read.
 */
#include "miniserver.h"

#include <algorithm>
#include <cstring>

#include "base/misc.h"
#include "crypto/ecnist.h"
#include "crypto/ed25519.h"
#include "crypto/sshalgs.h"
#include "crypto/sshblob.h"
#include "crypto/sshdh.h"
#include "crypto/sshrand.h"
#include "crypto/x25519.h"
#include "ssh/kex.h"
#include "ssh/kexneg.h"
#include "ssh/packetzlib.h"
#include "ssh/sshmsg.h"
#include "../crypto/testkeys.h"

namespace {

// An odd number of digits gets a leading zero so that the pairs line up from the right: "abc"
// becomes "0abc" and gives the bytes 0a bc, where pairing from the left would give ab 0c.
Bignum hexnum(const std::string &hex) {
    std::string h = hex.size() % 2 ? "0" + hex : hex;
    std::string b;
    for (size_t i = 0; i < h.size(); i += 2)
        b += char(std::stoi(h.substr(i, 2), nullptr, 16));
    return bn_from_bytes(reinterpret_cast<const unsigned char *>(b.data()), int(b.size()));
}
const unsigned char *u(std::string_view s) { return reinterpret_cast<const unsigned char *>(s.data()); }

// The public blob has e before n, as the ssh-rsa format demands. The caller owns the key and gives
// it back through the algorithm's free_key.
void *make_rsa(const TestRSAKey &k) {
    std::string pub, priv;
    blob_put_string(pub, "ssh-rsa");
    blob_put_mpint(pub, hexnum(k.e));
    blob_put_mpint(pub, hexnum(k.n));
    for (const char *h : {k.d, k.p, k.q, k.iqmp})
        blob_put_mpint(priv, hexnum(h));
    return ssh_rsa.create_key(u(pub), int(pub.size()), u(priv), int(priv.size()));
}

// The seed is one byte repeated 32 times, so the same fill gives the same key in every run. The
// private half is a single 64-byte string, the seed followed by the public key.
void *make_ed25519(unsigned char fill) {
    unsigned char seed[32], pub[32];
    std::memset(seed, fill, 32);
    ed25519_public_from_seed(pub, seed);
    std::string pb, kv(reinterpret_cast<char *>(seed), 32), priv;
    kv.append(reinterpret_cast<char *>(pub), 32);
    blob_put_string(pb, "ssh-ed25519");
    blob_put_string(pb, std::string_view(reinterpret_cast<char *>(pub), 32));
    blob_put_string(priv, kv);
    return ssh_ed25519.create_key(u(pb), int(pb.size()), u(priv), int(priv.size()));
}

// Makes a fresh random key at each call, unlike the RSA and Ed25519 makers. For
// "ecdsa-sha2-nistp256" the curve name is "nistp256", and the blob carries both names before the
// point.
void *make_ecdsa(const ssh_signkey *alg) {
    std::string_view curve_name = std::string_view(alg->name).substr(11);  // after "ecdsa-sha2-"
    const EcCurve *curve = ec_curve_by_name(curve_name);
    std::vector<unsigned char> d(size_t(curve->bytes)), q(size_t(curve->point_len()));
    ec_generate_private(curve, d.data());
    curve->public_key(q.data(), d.data());
    std::string pb, priv;
    blob_put_string(pb, alg->name);
    blob_put_string(pb, curve_name);
    blob_put_string(pb, std::string_view(reinterpret_cast<char *>(q.data()), q.size()));
    blob_put_mpint(priv, bn_from_bytes(d.data(), int(d.size())));
    return alg->create_key(u(pb), int(pb.size()), u(priv), int(priv.size()));
}

// A host key for the algorithm name; `other` gives a second, different one.
void *make_host_key(const ssh_signkey *alg, bool other) {
    // Compares the name inside the key blob, not the algorithm's own, so an algorithm that signs
    // with an ssh-rsa key under another name gets an RSA key too.
    if (std::strcmp(alg->blob_name, "ssh-rsa") == 0)
        return make_rsa(other ? TEST_RSA_1023 : TEST_RSA_1024);
    if (alg == &ssh_ed25519)
        return make_ed25519(other ? 0x24 : 0x42);
    // `other` is not needed here, since two calls give two random keys.
    return make_ecdsa(alg);
}

// Hashes s as an SSH string, its length in four big-endian bytes first: "abc" goes in as 00 00 00
// 03 61 62 63. The client hashes the same form, so a missing length would make the signature fail.
void hash_str(const ssh_hash *h, void *c, std::string_view s) {
    unsigned char l[4];
    put_uint32_be(l, uint32_t(s.size()));
    h->add(c, l, 4);
    h->add(c, s.data(), int(s.size()));
}

bool is_curve25519(const std::string &kex) { return kex.rfind("curve25519-sha256", 0) == 0; }
const EcCurve *nist_curve(const std::string &kex) {
    return kex.rfind("ecdh-sha2-", 0) == 0 ? ec_curve_by_name(std::string_view(kex).substr(10)) : nullptr;
}

}  // namespace

// The hash comes from the key exchange method; for the NIST curves it grows with the curve: 256
// bits take SHA-256, 384 take SHA-384 and larger ones SHA-512.
MiniServer::MiniServer(MiniServerOptions o) : o_(std::move(o)) {
    pool_init();
    if (const DHKexMethod *dh = dh_kex_by_name(o_.kex.c_str()))
        hash_ = dh->hash;
    else if (is_curve25519(o_.kex))
        hash_ = &ssh_sha256;
    else if (const EcCurve *c = nist_curve(o_.kex))
        hash_ = c->bits == 256 ? &ssh_sha256 : c->bits == 384 ? &ssh_sha384 : &ssh_sha512;
    out_ = o_.version + "\r\n";
    // Strict key exchange wants KEXINIT to be the first packet, so this option breaks that rule on
    // purpose.
    if (o_.ignore_before_kexinit) {
        PktOut ig(SSH2_MSG_IGNORE);
        ig.string("early");
        send(ig);
    }
    send_kexinit();
}

MiniServer::~MiniServer() {
    if (key_)
        alg_->free_key(key_);
}

std::string MiniServer::take() {
    std::string t;
    t.swap(out_);
    return t;
}

// Compression covers the whole body, type byte included, so the type is read from pkt and not from
// what was written.
void MiniServer::send(const PktOut &pkt) {
    if (!comp_) {
        writer_.write(pkt, out_);
    } else {
        std::string z;
        comp_->compress(pkt.body(), z);
        send_body(z);
    }
    // The success packet itself has already gone out uncompressed; delayed compression begins with
    // the next one. authenticated_ must be set first, because start_compression() reads it, and
    // its test keeps a second success from restarting the streams.
    if (pkt.type() == SSH2_MSG_USERAUTH_SUCCESS && !authenticated_) {
        authenticated_ = true;
        if (method_out == "zlib@openssh.com")
            start_compression(true);
        if (method_in == "zlib@openssh.com")
            start_compression(false);
    }
}

// PktOut wants a type and a payload, so the first compressed byte stands in for the type: a body
// starting with 0x78 goes out as type 120 followed by the rest.
void MiniServer::send_body(std::string_view body) {
    PktOut p(body.empty() ? 0 : uint8_t(body[0]));
    if (!body.empty())
        p.bytes(body.substr(1));
    writer_.write(p, out_);
}

// A new stream at each switch of keys; the delayed one only once the user
// is in.
void MiniServer::start_compression(bool out) {
    const std::string &m = out ? method_out : method_in;
    // After login the delayed method counts as on, so a later key exchange starts its new stream
    // at once.
    bool on = m == "zlib" || (m == "zlib@openssh.com" && authenticated_);
    if (out)
        comp_ = on ? zlib_packet_compressor() : nullptr;
    else
        decomp_ = on ? zlib_packet_decompressor() : nullptr;
}

void MiniServer::send_kexinit() {
    PktOut k(SSH2_MSG_KEXINIT);
    k.bytes(std::string(16, 'c'));
    std::string kex = o_.kex;
    if (o_.strict)
        kex += std::string(",") + KEX_STRICT_SERVER;
    // Ciphers, MACs and compression are each listed twice, once for each direction, with the same
    // offer both ways.
    k.string(kex).string(o_.hostkey).string(o_.ciphers).string(o_.ciphers).string(o_.macs).string(o_.macs);
    k.string(o_.compression).string(o_.compression).string("").string("").boolean(false).u32(0);
    // The exchange hash covers this packet byte for byte, type included, so it is kept exactly as
    // sent.
    i_s_.assign(k.body());
    in_kex_ = true;
    send(k);
}

// Only opens the exchange; the rest follows in packet() as the client answers.
void MiniServer::rekey() { send_kexinit(); }

void MiniServer::from_client(std::string_view bytes) {
    // The version line may arrive in pieces, so it is gathered byte by byte across calls. What
    // follows the newline in the same call stays in bytes for the packet reader. The line is kept
    // without its CR LF, as the exchange hash needs it.
    while (!have_version_ && !bytes.empty()) {
        char c = bytes[0];
        bytes.remove_prefix(1);
        line_ += c;
        if (c == '\n') {
            have_version_ = true;
            client_version_ = line_.substr(0, line_.find_first_of("\r\n"));
        }
    }
    // One call may bring several packets or only part of one; NeedMore leaves the switch, and the
    // loop ends when the bytes run out.
    while (!bytes.empty() && error.empty()) {
        switch (reader_.feed(bytes)) {
        case Ssh2PacketReader::Status::NeedMore:
            break;
        case Ssh2PacketReader::Status::Error:
            error = reader_.error();
            return;
        case Ssh2PacketReader::Status::Packet:
            packet(reader_.packet());
            break;
        }
    }
}

void MiniServer::packet(const PktIn &raw) {
    // The reader has split off the type, but a compressed stream starts at that byte, so the two
    // are joined again before decompression.
    std::string wire(1, char(raw.type));
    wire.append(raw.payload);
    std::string body = wire;
    if (decomp_) {
        body.clear();
        // An empty result is refused too, because the type is read from body[0] below.
        if (decomp_->decompress(wire, body, SSH2_MAX_PAYLOAD) != DecompressStatus::ok || body.empty()) {
            error = "the client's packet did not decompress";
            return;
        }
    }
    PktIn pkt;
    pkt.type = uint8_t(body[0]);
    pkt.payload = std::string_view(body).substr(1);
    pkt.sequence = raw.sequence;
    // Recorded before the packet is acted on, so the flags show the state it arrived in: the
    // client's NEWKEYS still counts as inside the exchange.
    got.push_back({pkt.type, std::string(pkt.payload), in_kex_, raw.sequence, decomp_ != nullptr, wire});
    switch (pkt.type) {
    case SSH2_MSG_KEXINIT: {
        i_c_.assign(1, char(SSH2_MSG_KEXINIT));
        i_c_.append(pkt.payload);
        // Host key, strict mode and the client's wish for EXT_INFO are settled in the first
        // exchange and kept for later ones.
        if (exchanges == 0) {
            WireReader r = pkt.reader();
            r.bytes(16);
            std::string_view kex = r.string();
            strict_agreed = o_.strict && name_in_list(KEX_STRICT_CLIENT, kex);
            client_ext_info_ = name_in_list(EXT_INFO_CLIENT, kex);
            // The host key: the client's first that we have (RFC 4253 7.1).
            std::string_view theirs = r.string();
            // Walks the comma-separated names. With "a,b" offered and only "b" ours, at goes from
            // 0 to 2 and stops there; with no match it passes the end and alg_ stays null.
            for (size_t at = 0; !alg_ && at <= theirs.size();) {
                size_t comma = std::min(theirs.find(',', at), theirs.size());
                std::string name(theirs.substr(at, comma - at));
                if (name_in_list(name, o_.hostkey))
                    alg_ = ssh_signkey_by_name(name.c_str());
                at = comma + 1;
            }
            if (!alg_) {
                error = "no common host key";
                return;
            }
            key_ = make_host_key(alg_, false);
        }
        // The client's order decides, each way.
        WireReader r = pkt.reader();
        r.bytes(16);
        // In KEXINIT order: key exchange, host key, two cipher lists, two MAC lists, then
        // compression from the client at 6 and to the client at 7.
        std::string_view lists[8];
        for (std::string_view &l : lists)
            l = r.string();
        // Returns the client's first name that we offer. "?" means none, which start_compression()
        // treats as no compression.
        auto pick = [&](std::string_view theirs) {
            size_t start = 0;
            while (start <= theirs.size()) {
                size_t end = std::min(theirs.find(',', start), theirs.size());
                std::string_view n = theirs.substr(start, end - start);
                if (name_in_list(n, o_.compression))
                    return std::string(n);
                start = end + 1;
            }
            return std::string("?");
        };
        // Held until NEWKEYS in each direction, since packets before it still use the old method.
        next_in_ = pick(lists[6]);
        next_out_ = pick(lists[7]);
        return;
    }
    case 30:  // KEXDH_INIT, KEX_ECDH_INIT or the old group request
        // Number 30 means different things to different methods, so the configured one decides how
        // to read it.
        if (is_curve25519(o_.kex) || nist_curve(o_.kex)) {
            ecdh_reply(pkt);
        } else if (!dh_kex_by_name(o_.kex.c_str())->group_exchange) {
            dh_reply(pkt, false);
        } else {
            gex_request_type = pkt.type;
            WireReader r = pkt.reader();
            uint32_t n = r.u32();
            // The hash must repeat the request as it was made: the old form gives only the wanted
            // size, the newer one below gives minimum, wanted size and maximum.
            gex_part_.clear();
            WireWriter(gex_part_).u32(n);
            send_group();
        }
        return;
    case SSH2_MSG_KEX_DH_GEX_REQUEST: {
        gex_request_type = pkt.type;
        WireReader r = pkt.reader();
        // Separate declarators are evaluated from left to right, so the three reads follow the
        // packet's order.
        uint32_t a = r.u32(), n = r.u32(), b = r.u32();
        gex_part_.clear();
        WireWriter(gex_part_).u32(a).u32(n).u32(b);
        send_group();
        return;
    }
    case SSH2_MSG_KEX_DH_GEX_INIT:
        dh_reply(pkt, true);
        return;
    case SSH2_MSG_NEWKEYS:
        // NEWKEYS was the last packet under the old keys. The new ones were made by switch_out()
        // when our reply was sent, so that reply must come first.
        reader_.set_protection(std::move(in_next_));
        if (strict_agreed)
            reader_.reset_sequence();
        method_in = next_in_;
        start_compression(false);
        in_kex_ = false;
        // Counted only here, so finish() still sees 0 throughout the first exchange.
        exchanges++;
        return;
    case SSH2_MSG_USERAUTH_REQUEST:
    case SSH2_MSG_USERAUTH_INFO_RESPONSE:
        // With any other login_answer the request gets no reply at all.
        if (o_.login_answer == SSH2_MSG_USERAUTH_FAILURE) {
            PktOut f(SSH2_MSG_USERAUTH_FAILURE);
            f.string("password").boolean(false);
            send(f);
        } else if (o_.login_answer == SSH2_MSG_USERAUTH_SUCCESS) {
            send(PktOut(SSH2_MSG_USERAUTH_SUCCESS));
        }
        return;
    case SSH2_MSG_SERVICE_REQUEST:
        if (o_.accept_service) {
            PktOut a(SSH2_MSG_SERVICE_ACCEPT);
            a.string(pkt.reader().string());
            send(a);
        }
        return;
    default:
        return;
    }
}

void MiniServer::send_group() {
    DHContext *g1 = dh_group1();
    Bignum p = dh_prime(g1), g = dh_generator(g1);
    dh_free(g1);
    // The prime and generator follow the request's numbers in gex_part_, the order in which the
    // hash takes them.
    WireWriter(gex_part_).mpint(bn_to_bytes(p)).mpint(bn_to_bytes(g));
    PktOut grp(SSH2_MSG_KEX_DH_GEX_GROUP);
    grp.mpint(bn_to_bytes(p)).mpint(bn_to_bytes(g));
    send(grp);
}

void MiniServer::dh_reply(const PktIn &init, bool gex) {
    WireReader r = init.reader();
    std::string_view e_raw = r.mpint();
    Bignum e = bn_from_bytes(u(e_raw), int(e_raw.size()));
    // Group exchange always hands out group 1.
    DHContext *dh = gex ? dh_group1() : dh_fixed_group(dh_kex_by_name(o_.kex.c_str())->group);
    // This makes the server's private exponent along with f, so it has to come before the shared
    // secret.
    Bignum f = dh_make_e(dh, 0);
    Bignum k = dh_shared_secret(dh, e);
    dh_free(dh);
    std::string fields = gex ? gex_part_ : std::string();
    fields += ssh2_bn_string(e);
    std::string fb = ssh2_bn_string(f);
    fields += fb;
    // The reply carries f where the hash has it.
    k_ = ssh2_bn_string(k);
    finish(gex ? SSH2_MSG_KEX_DH_GEX_REPLY : SSH2_MSG_KEXDH_REPLY, fields, fb);
}

void MiniServer::ecdh_reply(const PktIn &init) {
    std::string q_c(init.reader().string()), q_s, shared;
    if (is_curve25519(o_.kex)) {
        unsigned char priv[32], pub[32], secret[32];
        pool_bytes(priv, 32);
        x25519_public(pub, priv);
        // The length is tested first, because x25519_shared() is handed a bare pointer with no
        // size.
        if (q_c.size() != 32 || !x25519_shared(secret, priv, u(q_c))) {
            error = "bad client public value";
            return;
        }
        q_s.assign(reinterpret_cast<char *>(pub), 32);
        shared.assign(reinterpret_cast<char *>(secret), 32);
    } else {
        const EcCurve *c = nist_curve(o_.kex);
        std::vector<unsigned char> d(size_t(c->bytes)), q(size_t(c->point_len())), x(size_t(c->bytes));
        ec_generate_private(c, d.data());
        c->public_key(q.data(), d.data());
        if (!c->ecdh(x.data(), d.data(), u(q_c), int(q_c.size()))) {
            error = "bad client public value";
            return;
        }
        q_s.assign(q.begin(), q.end());
        shared.assign(x.begin(), x.end());
    }
    // K is the shared value as a big-endian number, written as every mpint.
    k_ = ssh2_bn_string(bn_from_bytes(u(shared), int(shared.size())));
    // The hash takes both public values, the client's first, while the reply carries only ours,
    // hence two strings.
    std::string fields, qs;
    WireWriter(fields).string(q_c).string(q_s);
    WireWriter(qs).string(q_s);
    finish(SSH2_MSG_KEX_ECDH_REPLY, fields, qs);
}

// Both families of methods end here. The hash takes the two versions, the two KEXINITs, the host
// key, the method's own fields and the shared secret, in that order; hash_fields and k_ already
// carry their lengths and go in raw.
void MiniServer::finish(uint8_t reply_type, std::string_view hash_fields, std::string_view reply_middle) {
    std::string hostkey = alg_->public_blob(key_);
    void *other = nullptr;
    // Shows the client one key while the signature below is still made with another, so it cannot
    // verify against the key shown.
    if (o_.wrong_host_key) {
        other = make_host_key(alg_, true);
        hostkey = alg_->public_blob(other);
    }
    void *c = hash_->create();
    hash_str(hash_, c, client_version_);
    hash_str(hash_, c, o_.version);
    hash_str(hash_, c, i_c_);
    hash_str(hash_, c, i_s_);
    hash_str(hash_, c, hostkey);
    hash_->add(c, hash_fields.data(), int(hash_fields.size()));
    hash_->add(c, k_.data(), int(k_.size()));
    h_.resize(size_t(hash_->hlen));
    hash_->final(c, reinterpret_cast<unsigned char *>(&h_[0]));
    // The first exchange's hash stays the session id for the whole connection; later exchanges
    // change only h_.
    if (session_id.empty())
        session_id = h_;
    std::string sig = alg_->sign(key_, u(h_), int(h_.size()));
    if (other)
        alg_->free_key(other);

    PktOut rep(reply_type);
    rep.string(hostkey).bytes(reply_middle).string(sig);
    send(rep);
    if (o_.ignore_before_newkeys && exchanges == 0) {
        PktOut ig(SSH2_MSG_IGNORE);
        ig.string("slipped in");
        send(ig);
    }
    // Read before NEWKEYS is written and before a strict reset can clear the counter.
    newkeys_sequence = writer_.sequence();
    // Goes out under the old keys and compression, so the reset and both switches must come after
    // it.
    send(PktOut(SSH2_MSG_NEWKEYS));
    if (strict_agreed)
        writer_.reset_sequence();
    switch_out();
    method_out = next_out_;
    start_compression(true);
    // Sent once, as the first packet under the first new keys, and only if the client said it
    // understands it. The count of 2 must match the name and value pairs that follow.
    if (exchanges == 0 && client_ext_info_ && !o_.sig_algs.empty()) {
        PktOut x(SSH2_MSG_EXT_INFO);
        x.u32(2).string("server-sig-algs").string(o_.sig_algs).string("no-flow-control").string("p");
        send(x);
    }
}

void MiniServer::switch_out() {
    SecretBytes k(k_.begin(), k_.end());
    // At least one byte is derived even when a length is 0, so data() has something to point at.
    auto derive = [&](char letter, size_t n) {
        return kex_derive_key(hash_, k, h_, letter, session_id, std::max<size_t>(n, 1), false);
    };
    auto protection = [&](char key_letter, char iv_letter, char mac_letter) -> std::unique_ptr<Ssh2Protection> {
        // An AEAD cipher authenticates by itself, so no MAC key is derived. Key lengths are in
        // bits: 256 / 8 gives 32 bytes. The whole option string is looked up, so it must be one
        // name, not a list.
        if (const ssh2_aead_cipher *a = ssh2_aead_by_name(o_.ciphers.c_str())) {
            SecretBytes key = derive(key_letter, size_t(a->keylen / 8)), iv = derive(iv_letter, size_t(a->ivlen));
            return std::make_unique<AeadProtection>(a, key.data(), iv.data());
        }
        const ssh2_cipher *c = ssh2_cipher_by_name(o_.ciphers.c_str());
        const ssh_mac *m = ssh_mac_by_name(o_.macs.c_str());
        SecretBytes key = derive(key_letter, size_t(c->keylen / 8)), iv = derive(iv_letter, size_t(c->blksize)),
                    mk = derive(mac_letter, size_t(std::max(m->len, m->keylen)));
        return std::make_unique<ClassicProtection>(c, key.data(), iv.data(), m, mk.data(), m->etm);
    };
    // B, D and F are the server-to-client IV, cipher key and MAC key; A, C and E are the same for
    // the other direction. Only the writer changes now, as the client may still send under the old
    // keys until its NEWKEYS.
    writer_.set_protection(protection('D', 'B', 'F'));
    in_next_ = protection('C', 'A', 'E');
}

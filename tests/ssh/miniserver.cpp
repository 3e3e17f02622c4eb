#include "miniserver.h"

#include <algorithm>
#include <cstring>

#include "base/misc.h"
#include "crypto/sshalgs.h"
#include "crypto/sshblob.h"
#include "crypto/sha1.h"
#include "crypto/sshdh.h"
#include "ssh/kex.h"
#include "ssh/kexneg.h"
#include "ssh/packetzlib.h"
#include "ssh/sshmsg.h"
#include "../crypto/testkeys.h"

namespace {

Bignum hexnum(const std::string &hex) {
    std::string h = hex.size() % 2 ? "0" + hex : hex;
    std::string b;
    for (size_t i = 0; i < h.size(); i += 2)
        b += char(std::stoi(h.substr(i, 2), nullptr, 16));
    return bn_from_bytes(reinterpret_cast<const unsigned char *>(b.data()), int(b.size()));
}
const unsigned char *u(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }

void *make_rsa(const TestRSAKey &k) {
    std::string pub, priv;
    blob_put_string(pub, "ssh-rsa");
    blob_put_mpint(pub, hexnum(k.e));
    blob_put_mpint(pub, hexnum(k.n));
    for (const char *h : {k.d, k.p, k.q, k.iqmp})
        blob_put_mpint(priv, hexnum(h));
    return ssh_rsa.create_key(u(pub), int(pub.size()), u(priv), int(priv.size()));
}

void hash_str(SHA1Context *c, std::string_view s) {
    unsigned char l[4];
    put_uint32_be(l, uint32_t(s.size()));
    sha1_add(c, l, 4);
    sha1_add(c, s.data(), s.size());
}

}  // namespace

MiniServer::MiniServer(MiniServerOptions o) : o_(std::move(o)) {
    key_ = make_rsa(TEST_RSA_1024);
    out_ = o_.version + "\r\n";
    send_kexinit();
}

MiniServer::~MiniServer() {
    ssh_rsa.free_key(key_);
}

std::string MiniServer::take() {
    std::string t;
    t.swap(out_);
    return t;
}

void MiniServer::send(const PktOut &pkt) {
    if (!comp_) {
        writer_.write(pkt, out_);
    } else {
        std::string z;
        comp_->compress(pkt.body(), z);
        send_body(z);
    }
    if (pkt.type() == SSH2_MSG_USERAUTH_SUCCESS && !authenticated_) {
        authenticated_ = true;
        if (method_out == "zlib@openssh.com")
            start_compression(true);
        if (method_in == "zlib@openssh.com")
            start_compression(false);
    }
}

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
    bool on = m == "zlib" || (m == "zlib@openssh.com" && authenticated_);
    if (out)
        comp_ = on ? zlib_packet_compressor() : nullptr;
    else
        decomp_ = on ? zlib_packet_decompressor() : nullptr;
}

void MiniServer::send_kexinit() {
    PktOut k(SSH2_MSG_KEXINIT);
    k.bytes(std::string(16, 'c'));
    k.string(o_.kex).string(o_.hostkey).string(o_.ciphers).string(o_.ciphers).string(o_.macs).string(o_.macs);
    k.string(o_.compression).string(o_.compression).string("").string("").boolean(false).u32(0);
    i_s_.assign(k.body());
    in_kex_ = true;
    send(k);
}

void MiniServer::rekey() { send_kexinit(); }

void MiniServer::from_client(std::string_view bytes) {
    while (!have_version_ && !bytes.empty()) {
        char c = bytes[0];
        bytes.remove_prefix(1);
        line_ += c;
        if (c == '\n') {
            have_version_ = true;
            client_version_ = line_.substr(0, line_.find_first_of("\r\n"));
        }
    }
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
    std::string wire(1, char(raw.type));
    wire.append(raw.payload);
    std::string body = wire;
    if (decomp_) {
        body.clear();
        if (decomp_->decompress(wire, body, SSH2_MAX_PAYLOAD) != DecompressStatus::ok || body.empty()) {
            error = "the client's packet did not decompress";
            return;
        }
    }
    PktIn pkt;
    pkt.type = uint8_t(body[0]);
    pkt.payload = std::string_view(body).substr(1);
    pkt.sequence = raw.sequence;
    got.push_back({pkt.type, std::string(pkt.payload), in_kex_, decomp_ != nullptr, wire});
    switch (pkt.type) {
    case SSH2_MSG_KEXINIT: {
        i_c_.assign(1, char(SSH2_MSG_KEXINIT));
        i_c_.append(pkt.payload);
        // The client's order decides, each way.
        WireReader r = pkt.reader();
        r.bytes(16);
        std::string_view lists[8];
        for (std::string_view &l : lists)
            l = r.string();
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
        next_in_ = pick(lists[6]);
        next_out_ = pick(lists[7]);
        return;
    }
    case SSH2_MSG_KEXDH_INIT:
        if (o_.kex == "diffie-hellman-group1-sha1") {
            reply(pkt, false);
        } else {
            // The old request: one size.
            gex_request_type = pkt.type;
            WireReader r = pkt.reader();
            uint32_t n = r.u32();
            gex_part_.clear();
            WireWriter(gex_part_).u32(n);
            send_group();
        }
        return;
    case SSH2_MSG_KEX_DH_GEX_REQUEST: {
        gex_request_type = pkt.type;
        WireReader r = pkt.reader();
        uint32_t a = r.u32(), n = r.u32(), b = r.u32();
        gex_part_.clear();
        WireWriter(gex_part_).u32(a).u32(n).u32(b);
        send_group();
        return;
    }
    case SSH2_MSG_KEX_DH_GEX_INIT:
        reply(pkt, true);
        return;
    case SSH2_MSG_NEWKEYS:
        reader_.set_protection(std::move(in_next_));
        method_in = next_in_;
        start_compression(false);
        in_kex_ = false;
        exchanges++;
        return;
    case SSH2_MSG_USERAUTH_REQUEST:
    case SSH2_MSG_USERAUTH_INFO_RESPONSE:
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
    WireWriter(gex_part_).mpint(bn_to_bytes(p)).mpint(bn_to_bytes(g));
    PktOut grp(SSH2_MSG_KEX_DH_GEX_GROUP);
    grp.mpint(bn_to_bytes(p)).mpint(bn_to_bytes(g));
    send(grp);
}

void MiniServer::reply(const PktIn &init, bool gex) {
    WireReader r = init.reader();
    std::string_view e_raw = r.mpint();
    Bignum e = bn_from_bytes(u(std::string(e_raw)), int(e_raw.size()));
    DHContext *dh = dh_group1();
    Bignum f = dh_make_e(dh, 0);
    Bignum k = dh_shared_secret(dh, e);
    dh_free(dh);
    k_ = ssh2_bn_string(k);

    void *signer = key_;
    std::string hostkey = ssh_rsa.public_blob(key_);
    void *other = nullptr;
    if (o_.wrong_host_key) {
        other = make_rsa(TEST_RSA_1023);
        hostkey = ssh_rsa.public_blob(other);
    }
    SHA1Context c;
    sha1_init(&c);
    hash_str(&c, client_version_);
    hash_str(&c, o_.version);
    hash_str(&c, i_c_);
    hash_str(&c, i_s_);
    hash_str(&c, hostkey);
    if (gex)
        sha1_add(&c, gex_part_.data(), gex_part_.size());
    std::string eb = ssh2_bn_string(e), fb = ssh2_bn_string(f);
    sha1_add(&c, eb.data(), eb.size());
    sha1_add(&c, fb.data(), fb.size());
    sha1_add(&c, k_.data(), k_.size());
    h_.resize(20);
    sha1_final(&c, reinterpret_cast<unsigned char *>(&h_[0]));
    if (session_id.empty())
        session_id = h_;
    std::string sig = ssh_rsa.sign(signer, u(h_), 20);
    if (other)
        ssh_rsa.free_key(other);

    PktOut rep(gex ? SSH2_MSG_KEX_DH_GEX_REPLY : SSH2_MSG_KEXDH_REPLY);
    rep.string(hostkey).mpint(bn_to_bytes(f)).string(sig);
    send(rep);
    send(PktOut(SSH2_MSG_NEWKEYS));
    switch_out();
    method_out = next_out_;
    start_compression(true);
}

void MiniServer::switch_out() {
    SecretBytes k(k_.begin(), k_.end());
    auto derive = [&](char letter, size_t n) { return kex_derive_key(&ssh_sha1, k, h_, letter, session_id, n, false); };
    const ssh2_cipher *c = ssh2_cipher_by_name(o_.ciphers.c_str());
    const ssh_mac *m = ssh_mac_by_name(o_.macs.c_str());
    SecretBytes kd = derive('D', size_t(c->keylen / 8)), ivb = derive('B', size_t(c->blksize)),
                mf = derive('F', size_t(m->len ? m->len : 1));
    writer_.set_protection(std::make_unique<ClassicProtection>(c, kd.data(), ivb.data(), m, mf.data(), false));
    SecretBytes kc = derive('C', size_t(c->keylen / 8)), iva = derive('A', size_t(c->blksize)),
                me = derive('E', size_t(m->len ? m->len : 1));
    in_next_ = std::make_unique<ClassicProtection>(c, kc.data(), iva.data(), m, me.data(), false);
}

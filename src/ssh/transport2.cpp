#include "ssh/transport2.h"

#include <algorithm>

#include "base/misc.h"
#include "crypto/sha256.h"
#include "crypto/sshalgs.h"
#include "ssh/sshmsg.h"
#include "ssh/verexch.h"

namespace {

// Text from the server shown in the event log or a message box: control
// characters dropped, and bounded.
std::string printable(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (out.size() >= 1024)
            break;
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F)
            out += c;
        else if (c == '\n')
            out += ' ';
    }
    return out;
}

constexpr size_t SPARE_PACKETS = 8;
constexpr int SSH_MAX_HOST_KEY_BITS = 16384;

// "TYPE BITS SHA256:..." as OpenSSH shows it: the SHA-256 of the public
// blob in base64 without its padding.
std::string sha256_fingerprint(const ssh_signkey *alg, const std::string &blob) {
    unsigned char digest[SHA256_LEN];
    sha256_once(blob.data(), blob.size(), digest);
    std::string b64;
    for (int i = 0; i < SHA256_LEN; i += 3) {
        char out[4];
        int n = std::min(3, SHA256_LEN - i);
        base64_atom(digest + i, n, out);
        b64.append(out, size_t(n + 1));
    }
    int bits = alg->key_bits(reinterpret_cast<const unsigned char *>(blob.data()), int(blob.size()));
    return str_format("%s %d SHA256:%s", alg->blob_name, bits, b64.c_str());
}

// What may arrive during the first key exchange under strict key exchange:
// its own messages, and a DISCONNECT that ends it anyway.
bool strict_first_kex_allows(uint8_t type) {
    return type == SSH2_MSG_KEXINIT || type == SSH2_MSG_NEWKEYS || (type >= 30 && type <= 49) ||
           type == SSH2_MSG_DISCONNECT;
}

}  // namespace

Ssh2Transport::Ssh2Transport(Ssh2TransportHost &host, const Ssh2TransportParams &params, PacketLog &log)
    : host_(host), params_(params), log_(log) {}

Ssh2Transport::~Ssh2Transport() = default;

void Ssh2Transport::start() {
    state_ = State::AwaitKexinit;
    send_kexinit();
}

void Ssh2Transport::fatal(std::string_view text) {
    if (dead_)
        return;
    dead_ = true;
    host_.fatal(text);
}

void Ssh2Transport::receive(std::string_view data) {
    while (!data.empty() && !dead_) {
        switch (reader_.feed(data)) {
        case Ssh2PacketReader::Status::NeedMore:
            break;
        case Ssh2PacketReader::Status::Error:
            fatal(reader_.error());
            return;
        case Ssh2PacketReader::Status::Packet:
            log_.incoming(reader_.packet());
            if (reader_.compressed_size())
                log_.compressed(false, reader_.packet().payload.size() + 1, reader_.compressed_size());
            dispatch(reader_.packet());
            break;
        }
    }
}

// ---- sending ----

PktOut Ssh2Transport::packet(uint8_t type) {
    if (spare_.empty())
        return PktOut(type);
    PktOut p = std::move(spare_.back());
    spare_.pop_back();
    p.reset(type);
    return p;
}

void Ssh2Transport::recycle(PktOut &&pkt) {
    if (spare_.size() < SPARE_PACKETS) {
        pkt.reset(0);
        spare_.push_back(std::move(pkt));
    }
}

void Ssh2Transport::send_now(PktOut &&pkt) {
    if (dead_)
        return;
    flush();
    note_login_request(pkt.type());
    log_.outgoing(pkt);
    wire_.clear();
    writer_.write(pkt, wire_);
    if (writer_.compressed_size())
        log_.compressed(true, pkt.body().size(), writer_.compressed_size());
    recycle(std::move(pkt));
    host_.write(wire_);
}

void Ssh2Transport::send(PktOut &&pkt) {
    if (dead_)
        return;
    // From our KEXINIT to our NEWKEYS only transport messages may go out
    // (RFC 4253 section 7.1); the layer above waits, in order. So it does
    // after a login request while the delayed form waits (send_now).
    if (holding()) {
        held_bytes_ += pkt.body().size();
        held_.push_back(std::move(pkt));
        return;
    }
    send_now(std::move(pkt));
}

void Ssh2Transport::defer(PktOut &&pkt) {
    if (dead_)
        return;
    if (holding()) {
        send(std::move(pkt));
        return;
    }
    note_login_request(pkt.type());
    log_.outgoing(pkt);
    writer_.write(pkt, deferred_);
    if (writer_.compressed_size())
        log_.compressed(true, pkt.body().size(), writer_.compressed_size());
    recycle(std::move(pkt));
}

void Ssh2Transport::flush() {
    if (deferred_.empty() || dead_)
        return;
    std::string out;
    out.swap(deferred_);
    host_.write(out);
}

// OpenSSH's server takes everything after the request that logs the user
// in as compressed, even what it had received before it answered: while
// the delayed form waits, nothing follows a login request until its answer
// has come.
void Ssh2Transport::note_login_request(uint8_t type) {
    if ((type == SSH2_MSG_USERAUTH_REQUEST || type == SSH2_MSG_USERAUTH_INFO_RESPONSE) && delayed_waiting())
        awaiting_login_answer_ = true;
}

int Ssh2Transport::send_next_uncompressed() {
    PacketCompressor *c = writer_.compressor();
    return c ? c->disable_next() : 0;
}

// What the layer above sent meanwhile goes now, in order, until one of
// them makes us wait again.
void Ssh2Transport::release_held() {
    while (!held_.empty() && !holding() && !dead_) {
        PktOut p = std::move(held_.front());
        held_.pop_front();
        held_bytes_ -= p.body().size();
        send_now(std::move(p));
    }
}

bool Ssh2Transport::delayed_waiting() const {
    return !authenticated_ && ((compression_[0] && compression_[0]->delayed) ||
                               (compression_[1] && compression_[1]->delayed));
}

void Ssh2Transport::send_ignore() {
    // Nothing but the exchange's own messages during the first one: under
    // strict key exchange the server would end the connection.
    if (exchanges_ == 0)
        return;
    PktOut p = packet(SSH2_MSG_IGNORE);
    p.string("");
    if (sent_kexinit_)
        send_now(std::move(p));  // allowed during an exchange
    else
        send(std::move(p));
}

void Ssh2Transport::send_kexinit() {
    prefs_ = ssh2_preferences(params_.cfg, params_.quirks,
                              [this](const char *keytype) { return host_.host_key_cached(keytype); });
    PktOut k = ssh2_build_kexinit(prefs_, exchanges_ == 0);
    our_kexinit_.assign(k.body());
    sent_kexinit_ = true;
    send_now(std::move(k));
}

// ---- receiving ----

const char *Ssh2Transport::unexpected_text() const {
    switch (state_) {
    case State::AwaitKexinit:
        return "expected key exchange packet from server";
    case State::InKex:
        return run_ ? run_->waiting_for() : "expected key exchange reply packet from server";
    case State::AwaitNewKeys:
        return "expected new-keys packet from server";
    case State::Running:
        break;
    }
    return "Unexpected packet from server";
}

void Ssh2Transport::dispatch(const PktIn &pkt) {
    // Strict key exchange: the first exchange is exactly its own messages,
    // so that nothing can be slipped in (or left out) before the keys.
    if (strict_ && exchanges_ == 0 && !strict_first_kex_allows(pkt.type)) {
        fatal(str_format("Strict key exchange: unexpected %s packet from server during the first key exchange",
                         ssh2_message_name(pkt.type, log_.context())));
        return;
    }
    switch (pkt.type) {
    case SSH2_MSG_DISCONNECT: {
        WireReader r = pkt.reader();
        uint32_t code = r.u32();
        std::string text = printable(r.string());
        const char *reason = ssh2_disconnect_reason(code);
        if (reason)
            host_.event(str_format("Received disconnect message (%s)", reason));
        else
            host_.event(str_format("Received disconnect message (unknown type %u)", code));
        host_.event("Disconnection message text: " + text);
        fatal(str_format("Server sent disconnect message\ntype %u (%s):\n\"%s\"", code, reason ? reason : "unknown",
                         text.c_str()));
        return;
    }
    case SSH2_MSG_IGNORE:
        return;
    case SSH2_MSG_EXT_INFO:
        handle_ext_info(pkt);
        return;
    case SSH2_MSG_DEBUG: {
        WireReader r = pkt.reader();
        r.boolean();
        host_.event("Remote debug message: " + printable(r.string()));
        return;
    }
    case SSH2_MSG_UNIMPLEMENTED:
        if (state_ != State::Running) {
            fatal("Server refused our key exchange packet as unimplemented");
            return;
        }
        break;  // the layer above may have sent the packet
    case SSH2_MSG_KEXINIT:
        if (state_ == State::Running) {
            host_.event("Server initiated key re-exchange");
            state_ = State::AwaitKexinit;
            send_kexinit();
        }
        if (state_ != State::AwaitKexinit) {
            fatal(unexpected_text());
            return;
        }
        handle_kexinit(pkt);
        return;
    case SSH2_MSG_NEWKEYS:
        if (state_ != State::AwaitNewKeys) {
            fatal(state_ == State::Running ? "Unexpected new-keys packet from server" : unexpected_text());
            return;
        }
        switch_incoming();
        return;
    default:
        break;
    }

    if (pkt.type >= 30 && pkt.type <= 49) {
        if (state_ != State::InKex) {
            fatal(state_ == State::Running ? "Unexpected key exchange packet from server" : unexpected_text());
            return;
        }
        if (choice_.ignore_guess) {
            choice_.ignore_guess = false;
            return;
        }
        switch (run_->handle(pkt, [this](PktOut &&p) { send_now(std::move(p)); })) {
        case KexRun::Step::Continue:
            return;
        case KexRun::Step::Error:
            fatal(run_->error());
            return;
        case KexRun::Step::Done:
            kex_done();
            return;
        }
        return;
    }

    if (!ssh2_message_known(pkt.type) && pkt.type != SSH2_MSG_UNIMPLEMENTED) {
        // Answered, then still offered to the layer above, which may know it.
        PktOut u = packet(SSH2_MSG_UNIMPLEMENTED);
        u.u32(pkt.sequence);
        send_now(std::move(u));
        if (state_ == State::Running && upper_)
            upper_->handle_packet(pkt);
        return;
    }
    if (state_ != State::Running) {
        fatal(unexpected_text());
        return;
    }
    if (pkt.type == SSH2_MSG_USERAUTH_SUCCESS && !authenticated_)
        user_authenticated();
    // Any answer to a login request (a banner is none): what waited goes,
    // compressed if that answer let the user in.
    if (awaiting_login_answer_ && pkt.type != SSH2_MSG_USERAUTH_BANNER && pkt.type >= SSH2_MSG_USERAUTH_FAILURE &&
        pkt.type <= 79) {
        awaiting_login_answer_ = false;
        release_held();
    }
    if (upper_)
        upper_->handle_packet(pkt);
}

void Ssh2Transport::handle_kexinit(const PktIn &pkt) {
    server_kexinit_.assign(1, char(SSH2_MSG_KEXINIT));
    server_kexinit_.append(pkt.payload);
    std::string err = ssh2_negotiate(prefs_, pkt.payload, &choice_);
    if (!err.empty()) {
        fatal(err);
        return;
    }
    bool first = exchanges_ == 0;
    if (first && choice_.server_strict) {
        strict_ = true;
        // Anything the server sent before its KEXINIT took a number.
        if (pkt.sequence != 0) {
            fatal("Strict key exchange: the server's key exchange packet was not its first packet");
            return;
        }
    }
    host_.event(str_format("Agreed key exchange algorithm: %s", choice_.kex->name));
    host_.event(str_format("Agreed host key algorithm: %s", choice_.hostkey->name));
    if (first && strict_)
        host_.event("Using strict key exchange");
    if (!ask_weak(choice_))
        return;
    // The exponent and group sizes follow the ciphers, up to what the
    // exchange's hash can carry.
    const ssh_hash *h = choice_.kex->hash;
    int cap = h->hlen <= 20 ? 160 : 256;
    int nbits = std::min(std::max(choice_.cipher[0].key_bits(), choice_.cipher[1].key_bits()), cap);
    KexInputs in{
        .client_version = params_.client_version,
        .server_version = params_.server_version,
        .client_kexinit = our_kexinit_,
        .server_kexinit = server_kexinit_,
        .nbits = nbits,
        .old_gex_request = (params_.quirks & QUIRK_OLDGEX2) != 0,
    };
    auto event = [this](std::string_view line) { host_.event(line); };
    run_ = kex_start(*choice_.kex, in, event, log_.context());
    state_ = State::InKex;
    run_->start([this](PktOut &&p) { send_now(std::move(p)); });
}

// The weak-algorithm questions, key exchange first; false when the user
// said no (the transport is then abandoned).
bool Ssh2Transport::ask_weak(const Ssh2Choice &c) {
    auto refused = [this](Verdict v) {
        if (v != Verdict::Abandon)
            return false;
        dead_ = true;
        host_.abandoned();
        return true;
    };
    if (c.kex_warn && refused(host_.accept_weak_algorithm(WeakAlgorithm::KeyExchange, c.kex->name)))
        return false;
    if (c.hostkey_warn && refused(host_.accept_weak_algorithm(WeakAlgorithm::HostKey, c.hostkey->name)))
        return false;
    static const CipherDirection dirs[2] = {CipherDirection::ClientToServer, CipherDirection::ServerToClient};
    for (int d = 0; d < 2; d++)
        if (c.cipher_warn[d] && refused(host_.accept_weak_cipher(c.cipher[d].name(), dirs[d])))
            return false;
    return true;
}

// RFC 8308: a count, then that many (name, value) pairs. Only
// "server-sig-algs" matters to us; the others are named in the log.
void Ssh2Transport::handle_ext_info(const PktIn &pkt) {
    WireReader r = pkt.reader();
    uint32_t n = r.u32();
    for (uint32_t i = 0; i < n && r.ok(); i++) {
        std::string_view name = r.string(), value = r.string();
        if (!r.ok())
            break;
        if (name == "server-sig-algs") {
            server_sig_algs_ = printable(value);
            host_.event("Server's signature algorithms: " + server_sig_algs_);
        } else {
            host_.event("Server sent extension " + printable(name));
        }
    }
    if (!r.ok())
        fatal("Server's extension information is malformed");
}

void Ssh2Transport::kex_done() {
    const KexResult &r = run_->result();
    const ssh_signkey *alg = choice_.hostkey;
    auto blob = [](const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); };
    // Verifying with a huge key would keep us busy for minutes.
    if (alg->key_bits(blob(r.host_key), int(r.host_key.size())) > SSH_MAX_HOST_KEY_BITS) {
        fatal(str_format("Server's host key is larger than %d bits", SSH_MAX_HOST_KEY_BITS));
        return;
    }
    void *key = alg->new_key(blob(r.host_key), int(r.host_key.size()));
    if (!key || !alg->verify(key, blob(r.signature), int(r.signature.size()), blob(r.exchange_hash),
                             int(r.exchange_hash.size()))) {
        if (key)
            alg->free_key(key);
        fatal("Server's host key did not match the signature supplied");
        return;
    }
    std::string keystr = alg->format_key(key), fingerprint = alg->fingerprint(key);
    std::string fingerprint256 = sha256_fingerprint(alg, r.host_key);
    alg->free_key(key);
    Verdict v = host_.verify_host_key(HostKeyInfo{
        .host = params_.host,
        .port = params_.port,
        .keytype = alg->keytype,
        .keystr = keystr,
        .fingerprint = fingerprint,
        .fingerprint_sha256 = fingerprint256,
    });
    if (v == Verdict::Abandon) {
        dead_ = true;
        host_.abandoned();
        return;
    }
    bool first = exchanges_ == 0;
    if (first) {
        host_.event("Host key fingerprint is:");
        host_.event(fingerprint);
        host_.event(fingerprint256);
        session_id_ = r.exchange_hash;
    }

    // The keys of both directions, derived now; the incoming ones wait for
    // the server's NEWKEYS.
    bool no_k = (params_.quirks & QUIRK_DERIVEKEY2) != 0;
    const ssh_hash *h = choice_.kex->hash;
    auto derive = [&](char letter, size_t need) {
        return kex_derive_key(h, r.shared_secret, r.exchange_hash, letter, session_id_, std::max<size_t>(need, 1),
                              no_k);
    };
    std::unique_ptr<Ssh2Protection> prot[2];
    static const char letters[2][3] = {{'C', 'A', 'E'}, {'D', 'B', 'F'}};
    for (int d = 0; d < 2; d++) {
        const CipherPref &c = choice_.cipher[d];
        if (c.aead) {
            // The MAC letters are not used: the tag comes from the cipher's key.
            SecretBytes key_bytes = derive(letters[d][0], size_t(c.aead->keylen / 8));
            SecretBytes iv = derive(letters[d][1], size_t(c.aead->ivlen));
            prot[d] = std::make_unique<AeadProtection>(c.aead, key_bytes.data(), iv.data());
            continue;
        }
        const ssh_mac *m = choice_.mac[d];
        SecretBytes key_bytes = derive(letters[d][0], size_t(c.cipher->keylen / 8));
        SecretBytes iv = derive(letters[d][1], size_t(c.cipher->blksize));
        SecretBytes mac_key = derive(letters[d][2], size_t(std::max(m->len, m->keylen)));
        prot[d] = std::make_unique<ClassicProtection>(c.cipher, key_bytes.data(), iv.data(), m, mac_key.data(),
                                                      m->etm);
    }
    incoming_next_ = std::move(prot[1]);
    run_.reset();  // the shared secret goes with it

    // Our NEWKEYS, then our new keys at once (RFC 4253 section 7.3): the
    // server reads everything after it with them.
    PktOut nk = packet(SSH2_MSG_NEWKEYS);
    send_now(std::move(nk));
    if (strict_)
        writer_.reset_sequence();
    writer_.set_protection(std::move(prot[0]));
    cipher_block_ = size_t(choice_.cipher[0].block_size());
    host_.event(str_format("Initialised %.200s client->server encryption", choice_.cipher[0].text_name()));
    if (choice_.mac[0] && choice_.mac[0]->text_name)
        host_.event(str_format("Initialised %.200s client->server MAC algorithm", choice_.mac[0]->text_name));
    compression_[0] = choice_.compression[0];
    start_compression(0);
    state_ = State::AwaitNewKeys;
    sent_kexinit_ = false;
    release_held();
}

void Ssh2Transport::switch_incoming() {
    if (strict_)
        reader_.reset_sequence();
    reader_.set_protection(std::move(incoming_next_));
    host_.event(str_format("Initialised %.200s server->client encryption", choice_.cipher[1].text_name()));
    if (choice_.mac[1] && choice_.mac[1]->text_name)
        host_.event(str_format("Initialised %.200s server->client MAC algorithm", choice_.mac[1]->text_name));
    compression_[1] = choice_.compression[1];
    start_compression(1);
    state_ = State::Running;
    bool first = exchanges_ == 0;
    exchanges_++;
    if (first && upper_)
        upper_->start();
}

// At the switch to new keys, each direction gets a new stream of the agreed
// method (RFC 4253 section 6.2: the context is initialised after each key
// exchange), unless the method is the delayed one and the user is not yet
// authenticated: then the stream waits for USERAUTH_SUCCESS.
void Ssh2Transport::start_compression(int direction) {
    const CompressionMethod *comp = compression_[direction];
    bool out = direction == 0;
    const char *what = out ? "compression" : "decompression";
    if (comp->delayed && !authenticated_) {
        if (out)
            writer_.set_compressor(nullptr);
        else
            reader_.set_decompressor(nullptr);
        host_.event(str_format("Agreed %s %s, to start after authentication", comp->name, what));
        return;
    }
    if (out)
        writer_.set_compressor(comp->make_compressor ? comp->make_compressor() : nullptr);
    else
        reader_.set_decompressor(comp->make_decompressor ? comp->make_decompressor() : nullptr);
    if (comp->text_name)
        host_.event(str_format("Initialised %s %s", comp->text_name, what));
}

// OpenSSH's delayed rule: the server starts compressing right after its
// USERAUTH_SUCCESS, and reads what we send after we received it as
// compressed. This runs before the layer above sees the packet, so its
// first answer is already compressed.
void Ssh2Transport::user_authenticated() {
    authenticated_ = true;
    for (int d = 0; d < 2; d++)
        if (compression_[d] && compression_[d]->delayed)
            start_compression(d);
}

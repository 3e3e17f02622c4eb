/*
 * Logs a user in over SSH-1 as a state machine: handle_packet gives each server packet to the
 * handler for the current wait_, and the handler sends something and sets the next wait, asks the
 * user, or ends the login. The key exchange comes first, then the user name, then authentication
 * in passes. A pass begins in start_pass and takes what is still open in a fixed order: agent
 * keys, key file, TIS, CryptoCard, password. The tried and refused flags last from pass to pass
 * and keep a spent way from being taken again, while method_ is set afresh each time.
 */
#include "ssh/login1.h"

#include <algorithm>
#include <cstring>

#include "base/misc.h"
#include "crypto/md5.h"
#include "crypto/sshalgs.h"
#include "crypto/sshrand.h"
#include "keys/keyfile.h"
#include "ssh/sshmsg.h"
#include "ssh/sshtext.h"
#include "ssh/verexch.h"

namespace {

// Bits of the server's authentication mask.
constexpr uint32_t SSH1_AUTH_TIS = 5, SSH1_AUTH_CCARD = 16;
// Our protocol flags: X11 requests carry the screen number.
constexpr uint32_t SSH1_CLIENT_FLAGS = 1;
// The user name and the answers have 100-byte fields (with their end).
constexpr size_t ANSWER_MAX = 99;
// A challenge text is cut to fit a 200-byte prompt (with its end).
constexpr size_t CHALLENGE_PROMPT_MAX = 199;

// The type has two uses: it is sent in the session key packet, and it is the number of the
// cipher's bit in the server's cipher mask.
struct Ssh1CipherChoice {
    int code;  // in CipherList
    int type;  // the protocol's number
    const char *name;
};
// The order of this table carries no preference; that comes from CipherList.
constexpr Ssh1CipherChoice ssh1_ciphers[] = {
    {.code = CIPHER_3DES, .type = 3, .name = "3DES"},
    {.code = CIPHER_BLOWFISH, .type = 6, .name = "Blowfish"},
    {.code = CIPHER_DES, .type = 2, .name = "single-DES"},
};

// Makes a view, not a copy, so the bytes must stay in place as long as the result is used.
std::string_view as_text(const uint8_t *p, size_t n) { return std::string_view(reinterpret_cast<const char *>(p), n); }

}  // namespace

// The link and the agent are kept by reference and must outlive this object; the context is
// copied.
Ssh1Login::Ssh1Login(Ssh1Link &link, const SshLayerContext &ctx, AgentTransport &agent, std::function<void()> done)
    : link_(link), ctx_(ctx), agent_(agent), done_(std::move(done)) {}

Ssh1Login::~Ssh1Login() { *alive_ = false; }

std::string Ssh1Login::safe(std::string_view text) const {
    return ssh_untrusted_text(text, ssh_terminal_utf8(ctx_.cfg));
}

// A packet is interpreted by wait_ alone, so a handler that expects a reply must leave wait_ at
// the matching state, or the next packet goes to the wrong handler.
void Ssh1Login::handle_packet(const PktIn &pkt) {
    switch (wait_) {
    case Wait::PublicKey:
        on_public_key(pkt);
        return;
    case Wait::EncryptionOk:
        if (pkt.type != SSH1_SMSG_SUCCESS) {
            fatal("Encryption not successfully enabled");
            return;
        }
        event("Successfully started encryption");
        ask_user_name();
        return;
    // A server with QUIRK_RSA1 gets both RSA ways marked as tried, so no pass offers it a key.
    case Wait::UserReply:
        // Before the first pass.
        tried_public_key_ = tried_agent_ = (link_.quirks() & QUIRK_RSA1) != 0;
        // Only the public half is read here. next_agent_key compares it with the agent's keys, so
        // that a key held by both is not offered a second time from the file. If loading fails,
        // key_file_blob_ stays empty and nothing matches.
        if (!filename_empty(ctx_.cfg.PublicKeyFile)) {
            PublicKeyResult pub = ssh1_key_load_public(filename_text(ctx_.cfg.PublicKeyFile));
            if (pub.ok)
                key_file_blob_ = std::move(pub.blob);
        }
        judge(pkt);
        return;
    case Wait::AgentKeyReply:
        on_agent_key_reply(pkt);
        return;
    case Wait::AgentResponseReply:
        on_agent_response_reply(pkt);
        return;
    case Wait::TisChallenge:
        on_challenge(pkt, false);
        return;
    case Wait::CcardChallenge:
        on_challenge(pkt, true);
        return;
    case Wait::RsaOfferReply:
        on_rsa_offer_reply(pkt);
        return;
    case Wait::RsaResponseReply:
        on_rsa_response_reply(pkt);
        return;
    case Wait::AnswerReply:
        on_answer_reply(pkt);
        return;
    case Wait::UserName:
    case Wait::Answer:
    case Wait::Done:
        // Nothing is expected from the server while the user types.
        return;
    }
}

// ---- keys, session key, cipher

void Ssh1Login::on_public_key(const PktIn &pkt) {
    // The payload holds an 8-byte cookie, the server key, the host key and three 32-bit words. The
    // modulus pointers lead into the packet, so they are good only until this method returns.
    if (pkt.type != SSH1_SMSG_PUBLIC_KEY) {
        fatal("Public key packet not received");
        return;
    }
    event("Received public keys");
    const uint8_t *p = reinterpret_cast<const uint8_t *>(pkt.payload.data());
    size_t n = pkt.payload.size();
    if (n < 8) {
        fatal("SSH1 public key packet stopped before random cookie");
        return;
    }
    uint8_t cookie[8];
    std::memcpy(cookie, p, 8);
    size_t at = 8;
    // Each key must leave something behind it: the packet goes on.
    RSAKey servkey, hostkey;
    const unsigned char *servmod = nullptr, *hostmod = nullptr;
    int used = rsa1_read_public(p + at, int(n - at), &servkey, &servmod, RSA1_EXPONENT_FIRST);
    if (used > 0 && size_t(used) < n - at) {
        at += size_t(used);
        used = rsa1_read_public(p + at, int(n - at), &hostkey, &hostmod, RSA1_EXPONENT_FIRST);
    } else {
        // Joins the failure test below: without a usable server key the position of the host key
        // is unknown.
        used = -1;
    }
    if (used <= 0 || size_t(used) >= n - at) {
        fatal("Failed to read SSH1 public keys from public key packet");
        return;
    }
    at += size_t(used);

    char line[74];
    rsa1_fingerprint(line, sizeof line, &hostkey);
    event("Host key fingerprint is:");
    event(std::string("      ") + line);

    // The words come in a fixed order, so the unused flags must still be consumed to reach the two
    // masks.
    WireReader r(as_text(p + at, n - at));
    r.u32();  // the server's protocol flags: nothing here depends on them
    cipher_mask_ = r.u32();
    auth_mask_ = r.u32();

    // The session id is the MD5 of the host modulus, the server modulus and the cookie, in this
    // order. The server computes the same value; in another order the two sides would disagree on
    // the session key and on the RSA responses.
    MD5Context md5;
    md5_init(&md5);
    md5_add(&md5, hostmod, size_t(hostkey.bytes));
    md5_add(&md5, servmod, size_t(servkey.bytes));
    md5_add(&md5, cookie, 8);
    md5_final(&md5, session_id_.data());

    if (hostkey.bits > hostkey.bytes * 8 || servkey.bits > servkey.bytes * 8) {
        fatal("SSH1 public keys were badly formatted");
        return;
    }

    char fp[100];
    rsa1_fingerprint(fp, sizeof fp, &hostkey);
    std::string keystr = rsa1_text(&hostkey);
    // The session key is made and sent only after this check, so a host the user turns down never
    // receives one.
    if (link_.host().verify_host_key(HostKeyInfo{.host = ctx_.host,
                                                 .port = ctx_.port,
                                                 .keytype = "rsa",
                                                 .keystr = keystr,
                                                 .fingerprint = fp}) == Verdict::Abandon) {
        link_.host().abandoned();
        return;
    }

    // The session key, its first half mixed with the session id, encrypted
    // with the smaller key first (the host key first when they are equal).
    uint8_t session_key[32];
    // From here on each way out wipes session_key, which would otherwise stay behind on the stack.
    pool_bytes(session_key, sizeof session_key);
    // The buffer is as long as the larger modulus, since the second encryption fills that many
    // bytes. With a 96-byte server key and a 128-byte host key, the 32 bytes become 96 under the
    // server key and then 128 under the host key.
    int len = std::max(hostkey.bytes, servkey.bytes);
    SecretBytes buf(size_t(len), 0);
    std::memcpy(buf.data(), session_key, 32);
    // Only the copy in buf is mixed; set_cipher below needs the plain session key.
    for (int i = 0; i < 16; i++)
        buf[size_t(i)] ^= session_id_[size_t(i)];
    const RSAKey &first = hostkey.bytes <= servkey.bytes ? hostkey : servkey;
    // The address tells which key was taken first, which also works when both have the same size.
    const RSAKey &second = &first == &hostkey ? servkey : hostkey;
    if (!rsa1_encrypt(buf.data(), 32, &first) || !rsa1_encrypt(buf.data(), first.bytes, &second)) {
        mem_wipe(session_key, sizeof session_key);
        fatal("SSH1 public key encryptions failed due to bad formatting");
        return;
    }
    event("Encrypted session key");

    const Ssh1CipherChoice *choice = nullptr;
    bool warn = false;
    // Walks the list in order of preference and stops at the first cipher whose bit the server has
    // set. Whatever is listed after CIPHER_WARN needs the user's consent. With Blowfish,
    // CIPHER_WARN, DES and a mask of 68 (bits 2 and 6), Blowfish is taken without a question; with
    // a mask of 4, single-DES is taken and warn is set.
    for (int code : ctx_.cfg.CipherList) {
        if (code == CIPHER_WARN) {
            warn = true;
            continue;
        }
        if (code == CIPHER_AES) {
            event("AES not supported in SSH1, skipping");
            continue;
        }
        for (const Ssh1CipherChoice &c : ssh1_ciphers)
            if (c.code == code && (cipher_mask_ & (1u << c.type)))
                choice = &c;
        if (choice)
            break;
    }
    if (!choice) {
        mem_wipe(session_key, sizeof session_key);
        // Bit 3 is 3DES. If the server offers it, the user's list is what left no match; if not,
        // the message blames the server.
        fatal((cipher_mask_ & (1u << 3)) ? "No supported ciphers found"
                                         : "Server violates SSH 1 protocol by not supporting 3DES encryption");
        return;
    }
    if (warn && link_.host().accept_weak_cipher(choice->name, CipherDirection::Both) == Verdict::Abandon) {
        mem_wipe(session_key, sizeof session_key);
        link_.host().abandoned();
        return;
    }
    event(str_format("Using %s encryption", choice->name));

    // The length travels as a bit count in two bytes, high byte first: 128 bytes give 1024, sent
    // as 4 and 0.
    uint32_t bits = uint32_t(len) * 8;
    PktOut out = link_.packet(SSH1_CMSG_SESSION_KEY);
    out.u8(uint8_t(choice->type)).bytes(as_text(cookie, 8)).u8(uint8_t(bits >> 8)).u8(uint8_t(bits));
    out.bytes(as_text(buf.data(), buf.size())).u32(SSH1_CLIENT_FLAGS);
    link_.send(std::move(out));
    event("Trying to enable encryption...");

    // The cipher goes on only after the session key packet, which must travel unencrypted because
    // the server learns the key from it. The success reply is the first packet to come back
    // encrypted.
    const ssh_cipher *cipher = ssh1_cipher_by_number(choice->type);
    link_.set_cipher(cipher, session_key);
    mem_wipe(session_key, sizeof session_key);
    event(str_format("Initialised %s encryption", cipher->text_name));
    event("Installing CRC compensation attack detector");
    wait_ = Wait::EncryptionOk;
}

// ---- user name

void Ssh1Login::ask_user_name() {
    // A configured name is used without asking, cut to the same 99 bytes that limit a typed one.
    std::string_view configured = field_text(ctx_.cfg.UserName);
    if (!configured.empty()) {
        user_.assign(configured.substr(0, ANSWER_MAX));
        send_user_name();
        return;
    }
    request_ = PromptRequest{.kind = PromptKind::Username, .text = "login as: ", .echo = true, .max_length = ANSWER_MAX};
    // Set before prompting: the answer may be there at once, and prompt_again reads wait_ to tell
    // a user name from other answers.
    wait_ = Wait::UserName;
    prompt_again();
}

// The reply to this packet already decides something: success means the server wants no further
// authentication, failure starts the first pass.
void Ssh1Login::send_user_name() {
    PktOut out = link_.packet(SSH1_CMSG_USER);
    out.string(user_);
    link_.send(std::move(out));
    std::string line = str_format("Sent username \"%s\"", user_.c_str());
    event(line);
    show(line + "\r\n");
    wait_ = Wait::UserReply;
}

// ---- the authentication loop: one pass per failure

void Ssh1Login::judge(const PktIn &pkt) {
    if (pkt.type == SSH1_SMSG_FAILURE)
        start_pass();
    else
        succeed();
}

// Password is the fallback that later steps may replace: after_agent with the key file or TIS,
// after_challenges with CryptoCard. Since try_agent sets tried_agent_ at once, the agent is asked
// for its keys at most once in a login.
void Ssh1Login::start_pass() {
    method_ = Method::Password;
    if (!tried_agent_ && agent_.present()) {
        try_agent();
        return;
    }
    after_agent();
}

// The agent is queried in place, so this needs no wait state. An unusable answer is no error: the
// pass goes on to after_agent as if there were no keys.
void Ssh1Login::try_agent() {
    tried_agent_ = true;
    event("Zintrel is running. Requesting keys.");
    std::optional<std::string> answer = agent_query(agent_, agent_request_identities1());
    // The answer starts with a 4-byte length and has its type at offset 4, so fewer than five
    // bytes cannot be checked.
    if (!answer || answer->size() < 5 || uint8_t((*answer)[4]) != uint8_t(AgentMsg::Ssh1IdentitiesAnswer)) {
        after_agent();
        return;
    }
    // This count is for the log alone; the keys tried are those in the parsed list.
    WireReader head(std::string_view(*answer).substr(5));
    uint32_t count = head.u32();
    event(str_format("Zintrel has %d SSH1 keys", int(count)));
    std::optional<std::vector<AgentKey1>> keys = agent_parse_identities1(*answer);
    if (!keys) {
        event("Zintrel key list packet was truncated");
        after_agent();
        return;
    }
    agent_keys_ = std::move(*keys);
    agent_index_ = 0;
    next_agent_key();
}

// Offers a key by its modulus alone. The caller sets wait_ afterwards, because agent keys and the
// file's key have different reply handlers.
void Ssh1Login::send_rsa_offer(const RSAKey &key) {
    PktOut out = link_.packet(SSH1_CMSG_AUTH_RSA);
    out.mpint1(bn_to_bytes(key.modulus));
    link_.send(std::move(out));
}

// Offers the key at agent_index_. The reply handlers advance the index before they call this
// again; once it passes the end, the pass continues in after_agent.
void Ssh1Login::next_agent_key() {
    if (agent_index_ >= agent_keys_.size()) {
        agent_keys_.clear();
        after_agent();
        return;
    }
    const AgentKey1 &k = agent_keys_[agent_index_];
    event(str_format("Trying Zintrel key #%d", int(agent_index_)));
    // The flag stays set even if the server refuses the offer, because the file holds the same
    // key.
    if (key_file_blob_ && *key_file_blob_ == k.blob) {
        event("This key matches configured key file");
        tried_public_key_ = true;
    }
    send_rsa_offer(k.key);
    wait_ = Wait::AgentKeyReply;
}

// The agent does the private-key work: it gets the encrypted challenge with the session id and
// returns the 16-byte response that is passed on to the server.
void Ssh1Login::on_agent_key_reply(const PktIn &pkt) {
    if (pkt.type != SSH1_SMSG_AUTH_RSA_CHALLENGE) {
        event("Key refused");
        agent_index_++;
        next_agent_key();
        return;
    }
    event("Received RSA challenge");
    WireReader r = pkt.reader();
    std::string_view c = r.mpint1();
    if (!r.ok()) {
        fatal("Server's RSA challenge was badly formatted");
        return;
    }
    Bignum challenge = bn_from_bytes(reinterpret_cast<const unsigned char *>(c.data()), int(c.size()));
    const AgentKey1 &k = agent_keys_[agent_index_];
    std::optional<std::string> answer =
        agent_query(agent_, agent_rsa_challenge1(k.key, challenge, session_id_.data()));
    if (!answer) {
        event("No reply received from Zintrel");
    } else if (std::optional<std::array<uint8_t, 16>> response = agent_parse_rsa_response1(*answer)) {
        event("Sending Zintrel's response");
        PktOut out = link_.packet(SSH1_CMSG_AUTH_RSA_RESPONSE);
        out.bytes(as_text(response->data(), response->size()));
        link_.send(std::move(out));
        wait_ = Wait::AgentResponseReply;
        return;
    } else {
        event("Zintrel failed to answer challenge");
    }
    agent_index_++;
    next_agent_key();
}

void Ssh1Login::on_agent_response_reply(const PktIn &pkt) {
    if (pkt.type == SSH1_SMSG_SUCCESS) {
        event("Zintrel's response accepted");
        // The key's comment is read before the list is cleared, which destroys it.
        show("Authenticated using RSA key \"" + agent_keys_[agent_index_].key.comment + "\" from agent\r\n");
        agent_keys_.clear();
        succeed();
        return;
    }
    event("Zintrel's response not accepted");
    agent_index_++;
    next_agent_key();
}

// An untried key file claims the pass and thereby rules out TIS and CryptoCard, which both require
// method_ to be still Password.
void Ssh1Login::after_agent() {
    if (!filename_empty(ctx_.cfg.PublicKeyFile) && !tried_public_key_)
        method_ = Method::KeyFile;
    // With an auth_mask_ of 0x10020 bits 5 and 16 are set: TIS is requested first, and CryptoCard
    // gets its turn only in a pass after tis_refused_ was set. A wrong answer does not set that
    // flag, so the next pass requests a new TIS challenge.
    if (method_ == Method::Password && ctx_.cfg.AuthTIS && (auth_mask_ & (1u << SSH1_AUTH_TIS)) && !tis_refused_) {
        method_ = Method::Tis;
        event("Requested TIS authentication");
        link_.send(link_.packet(SSH1_CMSG_AUTH_TIS));
        wait_ = Wait::TisChallenge;
        return;
    }
    after_challenges();
}

// Serves both challenge methods. A decline closes that method for the rest of the login, and the
// same packet then goes to judge, where a failure starts the next pass.
void Ssh1Login::on_challenge(const PktIn &pkt, bool ccard) {
    const char *what = ccard ? "CryptoCard" : "TIS";
    uint8_t want = ccard ? SSH1_SMSG_AUTH_CCARD_CHALLENGE : SSH1_SMSG_AUTH_TIS_CHALLENGE;
    if (pkt.type != want) {
        event(str_format("%s authentication declined", what));
        show(str_format("%s authentication refused.\r\n", what));
        (ccard ? ccard_refused_ : tis_refused_) = true;
        judge(pkt);
        return;
    }
    WireReader r = pkt.reader();
    std::string_view text = r.string();
    if (!r.ok()) {
        fatal(str_format("%s challenge packet was badly formed", what));
        return;
    }
    event(str_format("Received %s challenge", what));
    // The server's text made safe first, so that our own line end is not
    // doubled by the filter.
    std::string_view cut = text.substr(0, CHALLENGE_PROMPT_MAX);
    std::string prompt = safe(cut);
    // A challenge with a line break of its own is shown as it is; one without, such as "Code
    // 1234", gets a new line with "Response: " below it. Only the part that was kept is searched.
    if (cut.find('\n') == std::string_view::npos)
        prompt += "\r\nResponse: ";
    challenge_prompt_ = prompt;
    if (!ccard) {
        after_challenges();
        return;
    }
    ask(PromptKind::Response, false);
}

void Ssh1Login::after_challenges() {
    // CryptoCard only when nothing else asked for an answer in this pass: a
    // TIS challenge just received must be answered, not replaced.
    if (method_ == Method::Password && ctx_.cfg.AuthTIS && (auth_mask_ & (1u << SSH1_AUTH_CCARD)) &&
        !ccard_refused_) {
        method_ = Method::Ccard;
        event("Requested CryptoCard authentication");
        link_.send(link_.packet(SSH1_CMSG_AUTH_CCARD));
        wait_ = Wait::CcardChallenge;
        return;
    }
    switch (method_) {
    case Method::Password:
        // Each name is cut to 90 bytes, so the prompt has at most 90 + 1 + 90 + 13 = 194 bytes
        // before filtering.
        challenge_prompt_ = safe(str_format("%.90s@%.90s's password: ", user_.c_str(), ctx_.host.c_str()));
        ask(PromptKind::Password, false);
        return;
    case Method::Tis:
    case Method::Ccard:
        ask(PromptKind::Response, false);
        return;
    case Method::KeyFile:
        break;
    }
    const char *path = filename_text(ctx_.cfg.PublicKeyFile);
    show("Trying public key authentication.\r\n");
    event(str_format("Trying public key \"%s\"", path));
    KeyFileKind kind = key_file_kind(path);
    // Found out before a passphrase is asked for. Marking the file as tried lets the new pass move
    // on to the other methods; without that it would come straight back here.
    if (kind != KeyFileKind::Ssh1) {
        std::string line = str_format("Key is of wrong type (%s)", key_file_kind_name(kind));
        event(line);
        show(line + "\r\n");
        tried_public_key_ = true;
        start_pass();
        return;
    }
    std::string comment;
    // Remembered for send_key_file_offer, which uses it to tell a mistyped passphrase from a file
    // that cannot be loaded.
    key_file_encrypted_ = ssh1_key_is_encrypted(path, &comment);
    if (key_file_encrypted_) {
        challenge_prompt_ = safe(str_format("Passphrase for key \"%.100s\": ", comment.c_str()));
        ask(PromptKind::Passphrase, false);
        return;
    }
    show("No passphrase required.\r\n");
    // The empty answer takes the place of the passphrase, and the login goes on as if it had been
    // typed.
    answer_.clear();
    answered();
}

// ---- prompts

void Ssh1Login::ask(PromptKind kind, bool echo) {
    // The request is kept in a member because prompt_again may have to present it again after a
    // pending prompt.
    request_ = PromptRequest{.kind = kind, .text = challenge_prompt_, .echo = echo, .max_length = ANSWER_MAX};
    wait_ = Wait::Answer;
    prompt_again();
}

// Runs once for each attempt at the same request. On Pending it returns and the callback later
// repeats the whole method, so what it needs lives in members and answer_ starts empty each time.
void Ssh1Login::prompt_again() {
    std::weak_ptr<bool> alive = alive_;
    answer_.clear();
    PromptStatus st = ctx_.services.prompt(request_, &answer_, [this, alive] {
        // The callback may run after this object is gone, so it checks the shared flag through a
        // weak pointer before it touches a member.
        if (auto a = alive.lock(); a && *a && !link_.dead())
            prompt_again();
    });
    switch (st) {
    case PromptStatus::Pending:
        return;
    case PromptStatus::Abandoned:
        link_.host().abandoned();
        return;
    case PromptStatus::Refused: {
        // The server is told the reason before fatal gives up the link.
        PktOut out = link_.packet(SSH1_MSG_DISCONNECT);
        out.string("No more passwords available to try");
        link_.send(std::move(out));
        fatal("Unable to authenticate");
        return;
    }
    case PromptStatus::Answered:
        break;
    }
    if (wait_ == Wait::UserName) {
        user_.assign(answer_.view().substr(0, ANSWER_MAX));
        answer_.clear();
        send_user_name();
        return;
    }
    answered();
}

// ---- sending the answer

void Ssh1Login::answered() {
    // The key file returns early because send_key_file_offer sets its own wait; the other methods
    // send their answer and share the wait for AnswerReply.
    switch (method_) {
    case Method::KeyFile:
        send_key_file_offer();
        return;
    case Method::Password:
        send_password();
        break;
    case Method::Tis:
    case Method::Ccard: {
        PktOut out = link_.packet(method_ == Method::Tis ? SSH1_CMSG_AUTH_TIS_RESPONSE : SSH1_CMSG_AUTH_CCARD_RESPONSE);
        out.mark(PktMark::Password).string(answer_.view()).mark(PktMark::Normal);
        link_.send(std::move(out));
        break;
    }
    }
    event("Sent password");
    // Not earlier: send_password works on a view into answer_.
    answer_.clear();
    wait_ = Wait::AnswerReply;
}

void Ssh1Login::send_key_file_offer() {
    // Set before loading, so that any failure except a wrong passphrase keeps later passes away
    // from the file.
    tried_public_key_ = true;
    const char *path = filename_text(ctx_.cfg.PublicKeyFile);
    Ssh1LoadResult got = ssh1_key_load(path, answer_.view());
    answer_.clear();
    // Only an encrypted file can have had the wrong passphrase; for any
    // other the answer would be the same next time.
    if (got.status == KeyLoadStatus::WrongPassphrase && key_file_encrypted_) {
        show("Wrong passphrase.\r\n");
        tried_public_key_ = false;
        start_pass();
        return;
    }
    // Nothing was sent for this key, so no reply is due and the next pass can start at once.
    if (got.status != KeyLoadStatus::Loaded) {
        show(str_format("Couldn't load private key from %s (%s).\r\n", path, got.error.c_str()));
        start_pass();
        return;
    }
    key_ = std::move(got.key);
    send_rsa_offer(*key_);
    wait_ = Wait::RsaOfferReply;
}

// Unlike with agent keys, only a failure packet counts as a refusal here; another unexpected type
// ends the login. Each path drops key_, so the private key does not outlast this reply.
void Ssh1Login::on_rsa_offer_reply(const PktIn &pkt) {
    if (pkt.type == SSH1_SMSG_FAILURE) {
        key_.reset();
        show("Server refused our public key.\r\n");
        start_pass();
        return;
    }
    if (pkt.type != SSH1_SMSG_AUTH_RSA_CHALLENGE) {
        key_.reset();
        fatal("Bizarre response to offer of public key");
        return;
    }
    WireReader r = pkt.reader();
    std::string_view c = r.mpint1();
    if (!r.ok()) {
        key_.reset();
        fatal("Server's RSA challenge was badly formatted");
        return;
    }
    Bignum challenge = bn_from_bytes(reinterpret_cast<const unsigned char *>(c.data()), int(c.size()));
    Bignum plain = rsa_private_op(challenge, &*key_);
    // The key has done its work: its numbers are wiped as they go.
    key_.reset();
    // The response is the MD5 of the decrypted challenge, as 32 bytes with the highest first,
    // followed by the session id. bn_byte counts from the low end, so byte 0 goes to buf[31] and
    // byte 31 to buf[0].
    uint8_t buf[32 + 16];
    for (int i = 0; i < 32; i++)
        buf[31 - i] = uint8_t(bn_byte(plain, i));
    std::memcpy(buf + 32, session_id_.data(), 16);
    uint8_t response[16];
    md5_once(buf, sizeof buf, response);
    mem_wipe(buf, sizeof buf);
    PktOut out = link_.packet(SSH1_CMSG_AUTH_RSA_RESPONSE);
    out.bytes(as_text(response, sizeof response));
    link_.send(std::move(out));
    wait_ = Wait::RsaResponseReply;
}

// After a failure tried_public_key_ is still set, so the next pass goes on to the other methods.
void Ssh1Login::on_rsa_response_reply(const PktIn &pkt) {
    if (pkt.type == SSH1_SMSG_FAILURE) {
        show("Failed to authenticate with our public key.\r\n");
        start_pass();
        return;
    }
    if (pkt.type != SSH1_SMSG_SUCCESS) {
        fatal("Bizarre response to RSA authentication response");
        return;
    }
    succeed();
}

// Picks the strongest disguise the server can take: camouflage packets if it handles ignore
// messages, else padding to a fixed length, else the bare password.
void Ssh1Login::send_password() {
    std::string_view pw = answer_.view();
    uint32_t quirks = link_.quirks();
    if (!(quirks & QUIRK_IGNORE1)) {
        // Packets of every length around the password's, so that the one
        // carrying it does not stand out by its size.
        size_t len = pw.size(), bottom = 0, top = 15;
        // A password under 16 bytes is hidden among all lengths from 0 to 15. A longer one shares
        // its group of eight: for 20 bytes, bottom is 16 and top is 23, which gives seven ignore
        // packets and the real one.
        if (len >= 16) {
            bottom = len & ~size_t(7);
            top = bottom + 7;
        }
        for (size_t i = bottom; i <= top; i++) {
            if (i == len) {
                PktOut out = link_.packet(SSH1_CMSG_AUTH_PASSWORD);
                out.mark(PktMark::Password).string(pw).mark(PktMark::Normal);
                // Queued in its place by length; flush_deferred then lets the whole run go out
                // together.
                link_.defer(std::move(out));
                continue;
            }
            std::string junk(i, '\0');
            for (char &ch : junk) {
                int b;
                do
                    b = pool_byte();
                while (b == 0);
                ch = char(b);
            }
            PktOut out = link_.packet(SSH1_MSG_IGNORE);
            // The server discards ignore messages, so the run brings back a single reply, the one
            // AnswerReply waits for.
            out.string(junk);
            link_.defer(std::move(out));
        }
        event("Sending password with camouflage packets");
        link_.flush_deferred();
        return;
    }
    PktOut out = link_.packet(SSH1_CMSG_AUTH_PASSWORD);
    out.mark(PktMark::Password);
    if (!(quirks & QUIRK_PLAINPW1)) {
        // Below 64 there is room for at least the zero end. A 10-byte password has its zero at
        // offset 10 and 53 random bytes from offset 11; with 63 bytes no random ones are left. A
        // longer password goes out at its true length.
        if (pw.size() < 64) {
            // The password, its end and random bytes, always 64 of them.
            SecretBytes padded(64, 0);
            std::memcpy(padded.data(), pw.data(), pw.size());
            pool_bytes(padded.data() + pw.size() + 1, int(64 - pw.size() - 1));
            out.string(as_text(padded.data(), padded.size()));
        } else {
            out.string(pw);
        }
        event("Sending length-padded password");
    } else {
        out.string(pw);
        event("Sending unpadded password");
    }
    out.mark(PktMark::Normal);
    link_.send(std::move(out));
}

// A refusal starts a new pass, which asks again, so the user gets further tries for as long as the
// server keeps answering with failure.
void Ssh1Login::on_answer_reply(const PktIn &pkt) {
    if (pkt.type == SSH1_SMSG_FAILURE) {
        show("Access denied\r\n");
        event("Authentication refused");
        start_pass();
        return;
    }
    if (pkt.type != SSH1_SMSG_SUCCESS) {
        fatal(str_format("Strange packet received, type %d", pkt.type));
        return;
    }
    succeed();
}

// done_ is called last, when finished() is already true and no private key is held.
void Ssh1Login::succeed() {
    key_.reset();
    event("Authentication successful");
    wait_ = Wait::Done;
    done_();
}

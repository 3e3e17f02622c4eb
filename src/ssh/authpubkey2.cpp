// Public-key authentication: the agent's keys, offered one by one and
// signed by the agent, then the key file, offered first and signed here once
// the server wants it (RFC 4252 section 7).
#include "agent/keytext.h"
#include "base/misc.h"
#include "keys/keyfile.h"
#include "keys/userkey.h"
#include "ssh/authsigalg.h"
#include "ssh/sshmsg.h"
#include "ssh/userauth2.h"
#include "ssh/verexch.h"

PktOut Ssh2UserAuth::publickey_request(std::string_view algorithm, std::string_view blob, bool signed_) {
    PktOut p = link_.packet(SSH2_MSG_USERAUTH_REQUEST);
    p.string(user_).string("ssh-connection").string("publickey").boolean(signed_).string(algorithm).string(blob);
    return p;
}

// ---- the agent ----

bool Ssh2UserAuth::agent_begin() {
    tried_agent_ = true;
    set_context(CTX_AUTH_PUBLICKEY);
    link_.event("Zintrel is running. Requesting keys.");
    // The answer comes from another program: one that does not parse
    // (a count it cannot hold, a blob past its end, more than the agreed
    // size) ends this attempt, and the next method is tried.
    std::optional<std::vector<AgentKey2>> keys = agent_list_keys2(*agent_);
    if (!keys) {
        link_.event("Zintrel's key list could not be used");
        return false;
    }
    agent_keys_ = std::move(*keys);
    agent_index_ = 0;
    link_.event(str_format("Zintrel has %d SSH2 keys", int(agent_keys_.size())));
    return agent_offer_next();
}

bool Ssh2UserAuth::agent_offer_next() {
    if (agent_index_ >= agent_keys_.size()) {
        agent_keys_.clear();
        return false;
    }
    const AgentKey2 &k = agent_keys_[agent_index_];
    link_.event(str_format("Trying Zintrel key #%d", int(agent_index_)));
    if (!key_file_blob_.empty() && k.blob == key_file_blob_) {
        link_.event("This key matches configured key file");
        tried_key_file_ = true;
    }
    set_context(CTX_AUTH_PUBLICKEY);
    link_.send(publickey_request(auth_signature_algorithm(k.algorithm(), link_.server_sig_algs()), k.blob, false));
    wait_ = Wait::AgentOffer;
    return true;
}

void Ssh2UserAuth::agent_offer_reply(const PktIn &pkt) {
    if (pkt.type == SSH2_MSG_USERAUTH_SUCCESS) {
        granted();
        return;
    }
    if (pkt.type != SSH2_MSG_USERAUTH_PK_OK) {
        link_.event("Key refused");
        agent_index_++;
        if (!agent_offer_next())
            choose(Step::KeyFile);
        return;
    }
    const AgentKey2 &k = agent_keys_[agent_index_];
    show("Authenticating with public key \"" + visible_text(k.comment) + "\" from agent\r\n");
    std::string_view algorithm = auth_signature_algorithm(k.algorithm(), link_.server_sig_algs());
    PktOut req = publickey_request(algorithm, k.blob, true);
    std::string data = auth_signed_data(link_.session_id(), (link_.quirks() & QUIRK_PKSESSID2) != 0, req.body());
    std::optional<std::string> sig = agent_sign2(*agent_, k.blob, data, auth_agent_sign_flags(algorithm));
    // An agent that does not know the flags answers with another kind of
    // signature than the request names, which the server would refuse.
    if (sig && key_blob_algorithm(*sig) != algorithm)
        sig.reset();
    if (!sig) {
        link_.event("Zintrel failed to answer challenge");
        agent_index_++;
        if (!agent_offer_next())
            choose(Step::KeyFile);
        return;
    }
    link_.event("Sending Zintrel's response");
    auth_append_signature(req, k.blob, *sig, (link_.quirks() & QUIRK_RSAPAD2) != 0);
    link_.send(std::move(req));
    agent_keys_.clear();
    wait_ = Wait::Reply;
}

// ---- the key file ----

bool Ssh2UserAuth::key_file_offer() {
    tried_key_file_ = true;
    set_context(CTX_AUTH_PUBLICKEY);
    // Read again: the file may have changed since the user name was given.
    PublicKeyResult pub = user_key_load_public(ctx_.cfg.PublicKeyFile.path, key_file_notices());
    if (!pub.ok || pub.blob.empty())
        return false;
    key_file_blob_ = pub.blob;
    link_.send(publickey_request(auth_signature_algorithm(pub.algorithm, link_.server_sig_algs()), pub.blob, false));
    link_.event("Offered public key");
    wait_ = Wait::KeyFileOffer;
    return true;
}

void Ssh2UserAuth::key_file_offer_reply(const PktIn &pkt) {
    if (pkt.type != SSH2_MSG_USERAUTH_PK_OK) {
        last_ = Kind::OfferLoud;
        wait_ = Wait::Reply;
        process_reply(pkt);
        return;
    }
    link_.event("Offer of public key accepted");
    const char *path = ctx_.cfg.PublicKeyFile.path;
    std::string comment;
    bool encrypted = user_key_is_encrypted(path, &comment);
    // A comment comes from a file someone else may have written.
    comment = visible_text(comment);
    show("Authenticating with public key \"" + comment + "\"\r\n");
    if (!encrypted) {
        key_file_sign(std::nullopt);
        return;
    }
    ask(PromptKind::Passphrase, str_format("Passphrase for key \"%.100s\": ", comment.c_str()), false,
        [this](SecretString &&pp) { key_file_sign(std::move(pp)); });
}

void Ssh2UserAuth::key_file_sign(std::optional<SecretString> passphrase) {
    Passphrase pp;
    if (passphrase)
        pp = passphrase->view();
    Ssh2LoadResult r = user_key_load(ctx_.cfg.PublicKeyFile.path, pp, key_file_notices());
    if (passphrase)
        passphrase->clear();
    if (r.status != KeyLoadStatus::Loaded || !r.key || !*r.key) {
        if (r.status == KeyLoadStatus::WrongPassphrase) {
            show("Wrong passphrase\r\n");
            tried_key_file_ = false;  // offered again on the next pass
        } else {
            show("Unable to load private key (" + r.error + ")\r\n");
        }
        // A fresh failure tells what may be tried next.
        send_none();
        return;
    }
    const Ssh2Key &key = *r.key;
    std::string blob = key.public_blob();
    std::string_view algorithm = auth_signature_algorithm(key_blob_algorithm(blob), link_.server_sig_algs());
    set_context(CTX_AUTH_PUBLICKEY);
    PktOut req = publickey_request(algorithm, blob, true);
    std::string data = auth_signed_data(link_.session_id(), (link_.quirks() & QUIRK_PKSESSID2) != 0, req.body());
    auth_append_signature(req, blob, key.sign_as(algorithm, data), (link_.quirks() & QUIRK_RSAPAD2) != 0);
    link_.send(std::move(req));
    // The key goes (and is wiped) with r.
    last_ = Kind::PublicKey;
    wait_ = Wait::Reply;
}

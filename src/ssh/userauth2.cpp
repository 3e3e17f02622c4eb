// The authentication loop: the user name, the server's answers, and the
// choice of the next method.
#include "ssh/userauth2.h"

#include "keys/userkey.h"

#include "base/misc.h"
#include "base/wire.h"
#include "keys/keyfile.h"
#include "ssh/sshmsg.h"
#include "ssh/sshtext.h"

namespace {

// The user name and every answer keep at most this many characters.
constexpr size_t ANSWER_MAX = 99;

}  // namespace

std::unique_ptr<Ssh2Layer> ssh2_userauth_layer(Ssh2Link &link, const SshLayerContext &ctx) {
    return std::make_unique<Ssh2UserAuth>(link, ctx, agent_platform_transport(), ssh2_connection_layer);
}

Ssh2UserAuth::Ssh2UserAuth(Ssh2Link &link, const SshLayerContext &ctx, std::unique_ptr<AgentTransport> agent,
                           NextLayer next)
    : link_(link), ctx_(ctx), agent_(std::move(agent)), next_(std::move(next)) {}

Ssh2UserAuth::~Ssh2UserAuth() { *alive_ = false; }

void Ssh2UserAuth::start() { begin_user_name(); }

void Ssh2UserAuth::user_input(std::string_view data) {
    // Before the session exists, typing that no prompt takes is dropped: it
    // could be a password typed too early, and must not reach a shell.
    if (successor_)
        successor_->user_input(data);
}

void Ssh2UserAuth::show(std::string_view text) { ctx_.services.received(true, text); }

void Ssh2UserAuth::show_untrusted(std::string_view text) {
    std::string clean = ssh_untrusted_text(text, ssh_terminal_utf8(ctx_.cfg));
    if (!clean.empty())
        show(clean);
}

void Ssh2UserAuth::set_context(uint32_t bit) {
    uint32_t &c = link_.name_context();
    c = (c & ~CTX_AUTH_MASK) | bit;
}

// ---- the user name ----

void Ssh2UserAuth::begin_user_name() {
    if (have_user_ && !ctx_.cfg.ChangeUsername) {
        send_none_after_name();
        return;
    }
    if (ctx_.cfg.UserName[0] == '\0') {
        ask(PromptKind::Username, "login as: ", true, [this](SecretString &&name) {
            std::string_view v = name.view();
            user_.assign(v.substr(0, v.find_first_of("\r\n")));
            name.clear();
            send_none_after_name();
        });
        return;
    }
    user_.assign(std::string_view(ctx_.cfg.UserName).substr(0, ANSWER_MAX));
    show(str_format("Using username \"%s\".\r\n", user_.c_str()));
    send_none_after_name();
}

void Ssh2UserAuth::send_none_after_name() {
    have_user_ = true;
    tried_agent_ = tried_key_file_ = tried_kbdint_ = false;
    kbdint_running_ = false;
    send_none();
    read_key_file();
}

void Ssh2UserAuth::send_none() {
    set_context(0);
    PktOut p = link_.packet(SSH2_MSG_USERAUTH_REQUEST);
    p.string(user_).string("ssh-connection").string("none");
    link_.send(std::move(p));
    last_ = Kind::None;
    wait_ = Wait::Reply;
}

KeyFileNotices Ssh2UserAuth::key_file_notices() {
    // Told once per connection, though the file is read several times.
    return KeyFileNotices{.old_format = [this] {
        if (!old_key_file_warned_) {
            old_key_file_warned_ = true;
            ctx_.services.warn_old_key_file();
        }
    }};
}

void Ssh2UserAuth::read_key_file() {
    key_file_blob_.clear();
    const char *path = ctx_.cfg.PublicKeyFile.path;
    if (path[0] == '\0')
        return;
    link_.event(str_format("Reading private key file \"%.150s\"", path));
    // This program's files, OpenSSH's own, PEM and PKCS #8.
    KeyFileKind kind = key_file_kind(path);
    std::string why;
    if (!user_key_kind_is_ssh2(kind)) {
        why = key_file_kind_name(kind);
    } else {
        PublicKeyResult pub = user_key_load_public(path, key_file_notices());
        if (pub.ok && !pub.blob.empty())
            key_file_blob_ = std::move(pub.blob);
        else
            why = pub.error;
    }
    if (!why.empty()) {
        link_.event(str_format("Unable to use this key file (%s)", why.c_str()));
        show(str_format("Unable to use key file \"%.150s\" (%s)\r\n", path, why.c_str()));
    }
}

// ---- packets ----

void Ssh2UserAuth::strange(const PktIn &pkt) {
    wait_ = Wait::Over;
    link_.fatal(str_format("Strange packet received during authentication: type %d", int(pkt.type)));
}

void Ssh2UserAuth::handle_packet(const PktIn &pkt) {
    if (successor_) {
        successor_->handle_packet(pkt);
        return;
    }
    if (wait_ == Wait::Over || wait_ == Wait::Authenticated)
        return;
    // A banner may come at any point before success; it is shown and the
    // wait goes on, so it is never taken for the answer awaited.
    if (pkt.type == SSH2_MSG_USERAUTH_BANNER) {
        show_untrusted(auth_parse_banner(pkt.payload));
        return;
    }
    // The transport answered numbers it does not know; nothing more to do.
    if (!ssh2_message_known(pkt.type))
        return;
    // A global request has nothing to do with the login: refused when an
    // answer is wanted, and the wait goes on.
    if (pkt.type == SSH2_MSG_GLOBAL_REQUEST) {
        WireReader r = pkt.reader();
        r.string();
        if (r.boolean() && r.ok())
            link_.send(link_.packet(SSH2_MSG_REQUEST_FAILURE));
        return;
    }
    switch (wait_) {
    case Wait::Reply:
        process_reply(pkt);
        return;
    case Wait::AgentOffer:
        agent_offer_reply(pkt);
        return;
    case Wait::KeyFileOffer:
        key_file_offer_reply(pkt);
        return;
    case Wait::KbdintStart:
        kbdint_start_reply(pkt);
        return;
    default:
        // Nothing was asked of the server (a prompt is open, say).
        strange(pkt);
        return;
    }
}

void Ssh2UserAuth::process_reply(const PktIn &pkt) {
    if (pkt.type == SSH2_MSG_USERAUTH_SUCCESS) {
        granted();
        return;
    }
    if (kbdint_running_ && pkt.type == SSH2_MSG_USERAUTH_INFO_REQUEST) {
        kbdint_request(pkt);
        return;
    }
    if (last_ == Kind::Password && pkt.type == SSH2_MSG_USERAUTH_PASSWD_CHANGEREQ) {
        password_change(pkt);
        return;
    }
    if (pkt.type != SSH2_MSG_USERAUTH_FAILURE) {
        strange(pkt);
        return;
    }
    sent_password_.clear();
    AuthFailure f = auth_parse_failure(pkt.payload);
    kbdint_running_ = false;
    if (f.partial) {
        show("Further authentication required\r\n");
        link_.event("Further authentication required");
    } else {
        switch (last_) {
        case Kind::None:
        case Kind::KbdintQuiet:
            break;
        case Kind::OfferLoud:
            show("Server refused our key\r\n");
            link_.event("Server refused public key");
            break;
        case Kind::PublicKey:
        case Kind::Password:
        case Kind::Kbdint:
            show("Access denied\r\n");
            link_.event("Access denied");
            break;
        }
        if (last_ == Kind::Password) {
            // A rejected password starts again from the user name.
            begin_user_name();
            return;
        }
    }
    allow_publickey_ = auth_method_listed(f.methods, "publickey");
    allow_password_ = auth_method_listed(f.methods, "password");
    allow_kbdint_ = ctx_.cfg.AuthKI && auth_method_listed(f.methods, "keyboard-interactive");
    choose(Step::Agent);
}

void Ssh2UserAuth::choose(Step from) {
    if (from == Step::Agent)
        set_context(0);
    if (from <= Step::Agent && allow_publickey_ && agent_ && !tried_agent_ && agent_->present() && agent_begin())
        return;
    if (from <= Step::KeyFile && allow_publickey_ && !key_file_blob_.empty() && !tried_key_file_ &&
        key_file_offer())
        return;
    if (from <= Step::Kbdint && allow_kbdint_ && !tried_kbdint_) {
        kbdint_start();
        return;
    }
    if (allow_password_) {
        password_ask();
        return;
    }
    no_method_left();
}

void Ssh2UserAuth::no_method_left() {
    show("No supported authentication methods left to try!\r\n");
    link_.event("No supported authentications offered. Disconnecting");
    PktOut p = link_.packet(SSH2_MSG_DISCONNECT);
    p.u32(SSH2_DISCONNECT_BY_APPLICATION)
        .string("No supported authentication methods available")
        .string("en");
    link_.send(std::move(p));
    wait_ = Wait::Over;
    // An error, not the session's normal end: the user sees why, and the
    // window stays whatever CloseOnExit says about clean exits.
    link_.fatal("No supported authentication methods left to try!");
}

void Ssh2UserAuth::granted() {
    link_.event("Access granted");
    wait_ = Wait::Authenticated;
    set_context(0);
    sent_password_.clear();
    new_password_.clear();
    info_response_.reset();
    if (next_) {
        successor_ = next_(link_, ctx_, user_);
        if (successor_)
            successor_->start();
    }
}

// ---- prompts ----

void Ssh2UserAuth::ask(PromptKind kind, std::string text, bool echo, std::function<void(SecretString &&)> then) {
    prompt_ = PromptRequest{.kind = kind, .text = std::move(text), .echo = echo, .max_length = ANSWER_MAX};
    then_ = std::move(then);
    wait_ = Wait::Prompt;
    poll_prompt();
}

void Ssh2UserAuth::poll_prompt() {
    SecretString answer;
    std::weak_ptr<bool> alive = alive_;
    PromptStatus st = ctx_.services.prompt(prompt_, &answer, [this, alive] {
        if (auto a = alive.lock(); a && *a && wait_ == Wait::Prompt)
            poll_prompt();
    });
    switch (st) {
    case PromptStatus::Pending:
        return;
    case PromptStatus::Answered: {
        wait_ = Wait::Nothing;
        auto then = std::move(then_);
        then_ = nullptr;
        then(std::move(answer));
        return;
    }
    case PromptStatus::Refused:
        out_of_answers();
        return;
    case PromptStatus::Abandoned:
        // The user gave up: the session is ending.
        wait_ = Wait::Over;
        then_ = nullptr;
        return;
    }
}

void Ssh2UserAuth::out_of_answers() {
    // The command line's password was used once and refused: there is no
    // one to ask.
    then_ = nullptr;
    PktOut p = link_.packet(SSH2_MSG_DISCONNECT);
    p.u32(SSH2_DISCONNECT_BY_APPLICATION).string("No more passwords available to try").string("en");
    link_.send(std::move(p));
    wait_ = Wait::Over;
    link_.fatal("Unable to authenticate");
}

// Keyboard-interactive authentication (RFC 4256): the server's prompts, each
// answered by the user, all answers in one response.
#include "ssh/sshmsg.h"
#include "ssh/sshtext.h"
#include "ssh/userauth2.h"

// The two empty strings are the language tag and the submethods, which leaves the choice of
// submethod to the server.
void Ssh2UserAuth::kbdint_start() {
    last_ = Kind::Kbdint;
    tried_kbdint_ = true;
    set_context(CTX_AUTH_KBDINT);
    PktOut p = link_.packet(SSH2_MSG_USERAUTH_REQUEST);
    p.string(user_).string("ssh-connection").string("keyboard-interactive").string("").string("");
    link_.send(std::move(p));
    wait_ = Wait::KbdintStart;
}

void Ssh2UserAuth::kbdint_start_reply(const PktIn &pkt) {
    if (pkt.type == SSH2_MSG_USERAUTH_INFO_REQUEST) {
        kbdint_running_ = true;
        kbdint_request(pkt);
        return;
    }
    if (pkt.type == SSH2_MSG_USERAUTH_FAILURE) {
        link_.event("Keyboard-interactive authentication refused");
        // Sets a refusal of the method itself apart from rejected answers: once a prompt round has
        // begun, kbdint_request has set last_ to Kbdint.
        last_ = Kind::KbdintQuiet;
    }
    // Anything else, a success at once among them, is the loop's to judge.
    wait_ = Wait::Reply;
    process_reply(pkt);
}

// Starts one round of prompts. The response packet is opened here and stays in info_response_
// while the answers come in, since each arrives later through a callback.
void Ssh2UserAuth::kbdint_request(const PktIn &pkt) {
    last_ = Kind::Kbdint;
    set_context(CTX_AUTH_KBDINT);
    info_ = auth_parse_info_request(pkt.payload);
    if (!info_.name.empty()) {
        show_untrusted(info_.name);
        show("\r\n");
    }
    if (!info_.instruction.empty()) {
        show_untrusted(info_.instruction);
        show("\r\n");
    }
    info_index_ = 0;
    info_response_.emplace(link_.packet(SSH2_MSG_USERAUTH_INFO_RESPONSE));
    // The count goes in ahead of the answers, so exactly one string must follow for each prompt
    // the parser kept. With no prompts, kbdint_next_prompt sends the response at once with a count
    // of 0.
    info_response_->u32(uint32_t(info_.prompts.size()));
    kbdint_next_prompt();
}

// Asks for one prompt and returns; the answer's callback moves the index on and calls this again,
// until no prompt is left and the response goes out.
void Ssh2UserAuth::kbdint_next_prompt() {
    set_context(CTX_AUTH_KBDINT);
    if (info_index_ < info_.prompts.size()) {
        const InfoPrompt &p = info_.prompts[info_index_];
        ask(PromptKind::Response, ssh_untrusted_text(p.text, ssh_terminal_utf8(ctx_.cfg)), p.echo, [this](SecretString &&answer) {
            info_response_->mark(PktMark::Password).string(answer.view()).mark(PktMark::Normal);
            answer.clear();
            info_index_++;
            kbdint_next_prompt();
        });
        return;
    }
    // Taken out and the round's state cleared before sending, so a further INFO_REQUEST starts
    // afresh.
    PktOut response = std::move(*info_response_);
    info_response_.reset();
    info_ = InfoRequest{};
    link_.send(std::move(response));
    last_ = Kind::Kbdint;
    wait_ = Wait::Reply;
}

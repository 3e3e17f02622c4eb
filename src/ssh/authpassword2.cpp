// Password authentication (RFC 4252 section 8), the change of an expired
// password, and the padding that keeps a password's length off the wire.
#include "base/misc.h"
#include "crypto/sshrand.h"
#include "ssh/sshmsg.h"
#include "ssh/sshtext.h"
#include "ssh/userauth2.h"

void Ssh2UserAuth::password_ask() {
    set_context(CTX_AUTH_PASSWORD);
    ask(PromptKind::Password, str_format("%.90s@%.90s's password: ", user_.c_str(), ctx_.host.c_str()), false,
        [this](SecretString &&pw) { password_send(std::move(pw)); });
}

void Ssh2UserAuth::send_camouflaged(PktOut &&pkt) {
    link_.defer(std::move(pkt));
    // An IGNORE of random bytes in the same write makes every password
    // packet look alike in size to someone watching the connection.
    size_t len = auth_camouflage_length(link_.deferred_bytes(), link_.cipher_block_size());
    // Compressed, random bytes would grow by an amount no one can foresee:
    // the IGNORE goes in stored blocks, whose own bytes come off its length.
    if (len > 0) {
        size_t cost = size_t(link_.send_next_uncompressed());
        len = len > cost ? len - cost : 0;
    }
    if (len > 0) {
        std::string noise(len, '\0');
        pool_bytes(noise.data(), int(noise.size()));
        PktOut ign = link_.packet(SSH2_MSG_IGNORE);
        ign.string(noise);
        link_.defer(std::move(ign));
    }
    link_.flush();
}

void Ssh2UserAuth::password_send(SecretString &&password) {
    set_context(CTX_AUTH_PASSWORD);
    PktOut p = link_.packet(SSH2_MSG_USERAUTH_REQUEST);
    p.string(user_).string("ssh-connection").string("password").boolean(false);
    p.mark(PktMark::Password).string(password.view()).mark(PktMark::Normal);
    // Kept (in wiped storage) until the answer: a server that wants the
    // password changed needs the old one with the new.
    sent_password_ = std::move(password);
    send_camouflaged(std::move(p));
    link_.event("Sent password");
    last_ = Kind::Password;
    wait_ = Wait::Reply;
}

void Ssh2UserAuth::password_change(const PktIn &pkt) {
    std::string prompt = auth_parse_passwd_changereq(pkt.payload);
    link_.event("Server requested password change");
    password_change_ask(std::move(prompt));
}

void Ssh2UserAuth::password_change_ask(std::string server_prompt) {
    if (!server_prompt.empty()) {
        show_untrusted(server_prompt);
        show("\r\n");
    }
    ask(PromptKind::Password, "Enter new password: ", false, [this](SecretString &&first) {
        new_password_ = std::move(first);
        ask(PromptKind::Password, "Confirm new password: ", false, [this](SecretString &&again) {
            if (again.view() != new_password_.view()) {
                again.clear();
                new_password_.clear();
                show("Passwords do not match\r\n");
                password_change_ask("");
                return;
            }
            again.clear();
            set_context(CTX_AUTH_PASSWORD);
            PktOut p = link_.packet(SSH2_MSG_USERAUTH_REQUEST);
            p.string(user_).string("ssh-connection").string("password").boolean(true);
            p.mark(PktMark::Password).string(sent_password_.view()).string(new_password_.view());
            p.mark(PktMark::Normal);
            // The new one is the password from now on.
            sent_password_ = std::move(new_password_);
            new_password_.clear();
            send_camouflaged(std::move(p));
            link_.event("Sent new password");
            last_ = Kind::Password;
            wait_ = Wait::Reply;
        });
    });
}

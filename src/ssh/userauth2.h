// SSH-2 user authentication (RFC 4252), the layer after the accepted
// "ssh-userauth" service: the user name, then the methods in a fixed order
// (the agent's keys, the key file, keyboard-interactive, password) for as
// long as the server allows them. Prompts go through the session's
// services; once the server accepts, the connection layer takes over.
//
// The method families live in their own files: authpubkey2.cpp (agent and
// key file), authkbdint2.cpp, authpassword2.cpp; this file's partner
// userauth2.cpp holds the loop that chooses between them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agentclient.h"
#include "base/wipe.h"
#include "keys/keyfile.h"
#include "ssh/authpackets2.h"
#include "ssh/ssh.h"

class Ssh2UserAuth final : public Ssh2Layer {
  public:
    using NextLayer = std::function<std::unique_ptr<Ssh2Layer>(Ssh2Link &, const SshLayerContext &, std::string_view)>;

    // agent: how the agent is asked (null: never). next: the connection
    // layer's maker.
    Ssh2UserAuth(Ssh2Link &link, const SshLayerContext &ctx, std::unique_ptr<AgentTransport> agent, NextLayer next);
    ~Ssh2UserAuth() override;
    Ssh2UserAuth(const Ssh2UserAuth &) = delete;
    Ssh2UserAuth &operator=(const Ssh2UserAuth &) = delete;

    void start() override;
    void handle_packet(const PktIn &pkt) override;
    void user_input(std::string_view data) override;

    bool authenticated() const { return wait_ == Wait::Authenticated; }
    // The layer that took over, if any.
    Ssh2Layer *successor() const { return successor_.get(); }
    const std::string &user() const { return user_; }

  private:
    // What the last request was; it decides what a failure prints.
    enum class Kind { None, PublicKey, OfferLoud, Password, Kbdint, KbdintQuiet };
    // What the layer waits for.
    enum class Wait {
        Nothing,
        Prompt,        // the user's answer (or the user name)
        Reply,         // the server's answer to a request
        AgentOffer,    // PK_OK or not, for the agent's current key
        KeyFileOffer,  // PK_OK or not, for the key file
        KbdintStart,   // the first INFO_REQUEST, or a refusal
        Authenticated,
        Over,          // ended: disconnected, abandoned or fatal
    };
    enum class Step { Agent, KeyFile, Kbdint, Password };

    // ---- the loop (userauth2.cpp)
    void begin_user_name();
    void send_none_after_name();
    void send_none();
    void read_key_file();
    void process_reply(const PktIn &pkt);
    void choose(Step from);
    void no_method_left();
    void granted();
    void strange(const PktIn &pkt);
    void set_context(uint32_t bit);
    void show(std::string_view text);           // our own text, into the terminal
    void show_untrusted(std::string_view text);  // the server's text
    // A prompt; `then` gets the answer once the user has given it.
    void ask(PromptKind kind, std::string text, bool echo, std::function<void(SecretString &&)> then);
    void poll_prompt();
    void out_of_answers();

    // ---- public keys (authpubkey2.cpp)
    bool agent_begin();
    bool agent_offer_next();
    void agent_offer_reply(const PktIn &pkt);
    bool key_file_offer();
    void key_file_offer_reply(const PktIn &pkt);
    void key_file_sign(std::optional<SecretString> passphrase);
    PktOut publickey_request(std::string_view algorithm, std::string_view blob, bool signed_);
    KeyFileNotices key_file_notices();

    // ---- keyboard-interactive (authkbdint2.cpp)
    void kbdint_start();
    void kbdint_start_reply(const PktIn &pkt);
    void kbdint_request(const PktIn &pkt);
    void kbdint_next_prompt();

    // ---- password (authpassword2.cpp)
    void password_ask();
    void password_send(SecretString &&password);
    void password_change(const PktIn &pkt);
    void password_change_ask(std::string server_prompt);
    void send_camouflaged(PktOut &&pkt);

    Ssh2Link &link_;
    SshLayerContext ctx_;
    std::unique_ptr<AgentTransport> agent_;
    NextLayer next_;
    std::unique_ptr<Ssh2Layer> successor_;
    // Deferred prompt answers check it: the layer may be gone by then.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    Wait wait_ = Wait::Nothing;
    Kind last_ = Kind::None;
    std::string user_;
    bool have_user_ = false;
    bool allow_publickey_ = false, allow_password_ = false, allow_kbdint_ = false;
    bool tried_agent_ = false, tried_key_file_ = false, tried_kbdint_ = false;
    bool kbdint_running_ = false;
    bool old_key_file_warned_ = false;

    // The prompt being asked and what to do with its answer.
    PromptRequest prompt_{};
    std::function<void(SecretString &&)> then_;

    // The key file's public half (empty: no usable key file).
    std::string key_file_blob_;

    // The agent's keys and the one being offered.
    std::vector<AgentKey2> agent_keys_;
    size_t agent_index_ = 0;

    // Keyboard-interactive: the current request and the response growing
    // with each answer.
    InfoRequest info_;
    size_t info_index_ = 0;
    std::optional<PktOut> info_response_;

    // A password sent, kept until its answer: a change request needs it.
    SecretString sent_password_;
    SecretString new_password_;
};

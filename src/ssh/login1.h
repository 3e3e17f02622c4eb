// The SSH-1 login: the server's two public keys and the host-key check, the
// session key encrypted with both and the cipher switched on, the user name,
// then authentication by agent keys, the RSA key file, TIS and CryptoCard
// challenges and the password (disguised as the server's quirks allow).
//
// It is driven by the packets the layer below hands up and by the answers
// to its prompts; each wait is a state, and the routine picks up where it
// stopped when the packet or the answer arrives.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/agentclient.h"
#include "crypto/sshrsa.h"
#include "ssh/conn1.h"
#include "ssh/ssh.h"

class Ssh1Login {
  public:
    // done runs once the user is logged in.
    Ssh1Login(Ssh1Link &link, const SshLayerContext &ctx, AgentTransport &agent, std::function<void()> done);
    ~Ssh1Login();
    Ssh1Login(const Ssh1Login &) = delete;
    Ssh1Login &operator=(const Ssh1Login &) = delete;

    void handle_packet(const PktIn &pkt);
    bool finished() const { return wait_ == Wait::Done; }

    // For the session: the identifier both sides derived from the keys.
    const std::array<uint8_t, 16> &session_id() const { return session_id_; }
    // Whether the key file's private key is still in memory (it is only
    // between loading it and answering the challenge).
    bool holds_private_key() const { return key_.has_value(); }

  private:
    enum class Wait {
        PublicKey,
        EncryptionOk,
        UserName,
        UserReply,
        AgentKeyReply,
        AgentResponseReply,
        TisChallenge,
        CcardChallenge,
        Answer,
        RsaOfferReply,
        RsaResponseReply,
        AnswerReply,
        Done,
    };
    // What the answer being asked for is.
    enum class Method { Password, KeyFile, Tis, Ccard };

    void on_public_key(const PktIn &pkt);
    void ask_user_name();
    void send_user_name();
    void judge(const PktIn &pkt);
    void start_pass();
    void try_agent();
    void next_agent_key();
    void on_agent_key_reply(const PktIn &pkt);
    void on_agent_response_reply(const PktIn &pkt);
    void after_agent();
    void on_challenge(const PktIn &pkt, bool ccard);
    void after_challenges();
    void ask(PromptKind kind, bool echo);
    void prompt_again();
    void answered();
    void send_key_file_offer();
    void on_rsa_offer_reply(const PktIn &pkt);
    void on_rsa_response_reply(const PktIn &pkt);
    void send_password();
    void on_answer_reply(const PktIn &pkt);
    void succeed();

    void event(const std::string &line) { link_.event(line); }
    // Text for the user, shown as the server's error stream is.
    void show(std::string_view text) { ctx_.services.received(true, text); }
    void fatal(const std::string &text) { link_.fatal(text); }
    void send_rsa_offer(const RSAKey &key);
    // Server text (and our prompts with it) made safe for the terminal.
    std::string safe(std::string_view text) const;

    Ssh1Link &link_;
    SshLayerContext ctx_;
    AgentTransport &agent_;
    std::function<void()> done_;
    Wait wait_ = Wait::PublicKey;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::array<uint8_t, 16> session_id_{};
    uint32_t cipher_mask_ = 0, auth_mask_ = 0;
    std::string user_;

    bool tried_public_key_ = false, tried_agent_ = false;
    bool tis_refused_ = false, ccard_refused_ = false;
    std::optional<std::string> key_file_blob_;
    bool key_file_encrypted_ = false;
    Method method_ = Method::Password;

    // The prompt being shown and its answer.
    PromptRequest request_{};
    SecretString answer_;
    std::string challenge_prompt_;

    std::vector<AgentKey1> agent_keys_;
    size_t agent_index_ = 0;

    // The key file's private key, from loading to answering its challenge.
    std::optional<RSAKey> key_;
};

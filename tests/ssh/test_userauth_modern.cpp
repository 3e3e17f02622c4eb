// Logins with the newer user keys to OpenSSH's sshd: Ed25519 and ECDSA
// keys, and RSA keys signing as the server's "server-sig-algs" allow
// (rsa-sha2-512: the client asks for the server's extensions), against
// sshd's default configuration, from OpenSSH's own
// key files (clear and encrypted), PEM and PKCS #8 files, this program's
// files, and OpenSSH's agent. sshd's log (at DEBUG2) says which key and
// algorithm it accepted.
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/settings.h"
#include "keys/keyfixtures.h"
#include "session/posixdriver.h"
#include "sshpeers.h"

namespace {

// What an RSA key signs with: the algorithm this test expects is decided
// from what the client offered, as sshd logged it.
const char *const RSA_ALGORITHM = "rsa";

// sshd sends its "server-sig-algs" (with rsa-sha2-512 first) to a client
// whose key exchange list has "ext-info-c", as ours has.
std::string expected_algorithm(const char *algorithm, const std::string &sshd_log) {
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that returns one. The caller still gets a name to compare.
    EXPECT_NE(sshd_log.find("ext-info-c"), std::string::npos) << "the client did not ask for the extensions";
    // Compares the text, not the pointers. "rsa" becomes "rsa-sha2-512", while "ssh-ed25519" comes
    // back unchanged, since for the other key types the case already names the signature
    // algorithm.
    return std::string(algorithm) == RSA_ALGORITHM ? "rsa-sha2-512" : algorithm;
}

// One login with one accepted key, taken from a file or from the agent. The fields without a
// default (authorized, accepted, algorithm) must be named in each case, as a pointer left out
// would be null. Initializers have to keep the order of declaration.
struct ModernLogin {
    const char *name;
    const char *key_file = nullptr;            // PublicKeyFile, a fixture
    // When not empty, an agent is started with these. "agent_ed25519" lists a key the server does
    // not know first, so that the login has to get past a refusal.
    std::vector<std::string> agent_keys = {};  // fixtures in ssh-agent
    const char *authorized;                    // the .pub fixture sshd accepts
    // Goes together with prompt: it is typed only when prompt is set, and afterwards it must not
    // be found in the output.
    const char *passphrase = nullptr;          // typed at the prompt
    // May be just the beginning of the prompt. "Passphrase for key \"" matches whatever key name
    // follows.
    const char *prompt = nullptr;
    std::vector<std::string> sshd_lines = {};
    // In sshd's log: the key type it accepted and the algorithm it checked.
    const char *accepted, *algorithm;
    std::vector<std::string> events = {};
};
// Gives GoogleTest the case's name to print in place of the bytes of the struct.
void PrintTo(const ModernLogin &c, std::ostream *os) { *os << c.name; }

class UserAuthModern : public ::testing::TestWithParam<ModernLogin> {
  protected:
    // Also runs after a failed ASSERT, so the path of a stopped agent does not stay in the
    // environment for the next case.
    void TearDown() override { unsetenv("SSH_AUTH_SOCK"); }
    ScopedConfigDir dir;
};

// Success needs two views to agree: the client reports "Access granted", and sshd's log names the
// key type and the signature algorithm expected. The log is what tells an RSA login with SHA-2
// from one with the older signature, which would look the same to the user.
TEST_P(UserAuthModern, Login) {
    const ModernLogin &c = GetParam();
    ASSERT_EQ(ensure_peer_user(), "");
    Sshd sshd;
    // Set before start(). Just this one key is accepted, so a login shows that the intended key
    // was used.
    sshd.authorized_keys = read_file(fixture_path(c.authorized));
    // A copy, since the parameter is const and a line is added.
    std::vector<std::string> lines = c.sshd_lines;
    // Takes the password method away, so a refused key cannot lead on to a password prompt.
    lines.push_back("PasswordAuthentication no");
    // No older key algorithms are added here, unlike in the live tests: the key has to pass with
    // what sshd accepts by default.
    ASSERT_EQ(sshd.start(lines, 0, SshdAlgorithms::Default), "");
    // Outlives the session, which is declared after it and so destroyed before it.
    SshAgent agent;
    if (!c.agent_keys.empty()) {
        std::vector<std::string> files;
        for (const std::string &f : c.agent_keys)
            files.push_back(fixture_path(f));
        ASSERT_EQ(agent.start(files), "");
        // Done before the session starts, so the socket is in place when the client looks for an
        // agent. setenv copies the string, so the temporary path may go.
        setenv("SSH_AUTH_SOCK", agent.socket().c_str(), 1);
    } else {
        // Without this, keys from an agent in the tester's own environment could be offered in the
        // key file cases.
        unsetenv("SSH_AUTH_SOCK");
    }

    Config cfg{};
    settings_load_defaults(&cfg);
    cfg.Protocol = PROTOCOL_SSH;
    str_to_field(cfg.HostName, "127.0.0.1");
    cfg.PortNumber = sshd.port();
    str_to_field(cfg.UserName, PEER_USER);
    // The agent cases name no file and keep the default path.
    if (c.key_file)
        str_to_field(cfg.PublicKeyFile.path, fixture_path(c.key_file));
    HeadlessSession hs;
    // The login goes on after this answer; it does not refuse the host.
    hs.host_key_answer = QuestionAnswer::No;
    ASSERT_EQ(hs.start(cfg), "");
    auto dump = [&] {
        std::string e;
        for (const std::string &l : hs.events())
            e += l + "\n";
        return "output:\n" + hs.received() + "\nevents:\n" + e + "server:\n" + sshd.log();
    };
    // A single prompt is expected at most, so no search position has to be kept.
    if (c.prompt) {
        ASSERT_TRUE(hs.run_until([&] { return hs.received().find(c.prompt) != std::string::npos; }, 20000))
            << dump();
        hs.send(std::string(c.passphrase) + "\r");
    }
    // ASSERT, because the log checks below make sense only after a completed login.
    ASSERT_TRUE(hs.run_until([&] { return hs.has_event("Access granted"); }, 20000)) << dump();
    EXPECT_EQ(hs.fatal(), "");
    std::string accepted = std::string("Accepted publickey for peertest from 127.0.0.1 port ");
    // Waits for the part after the port, with one last look when the wait is over. As both parts
    // belong to the same line, the check for the first one needs no wait of its own.
    bool logged = hs.run_until([&] { return sshd.log().find(c.accepted) != std::string::npos; }, 5000) ||
                  sshd.log().find(c.accepted) != std::string::npos;
    EXPECT_TRUE(logged) << dump();
    EXPECT_NE(sshd.log().find(accepted), std::string::npos) << dump();
    // sshd checks the signature of the algorithm named in the request.
    std::string log = sshd.log();
    // The closing space ends the name, so "ssh-ed25519" does not match a longer algorithm name
    // that begins the same way. For an RSA case the text searched is "pkalg rsa-sha2-512 ", which
    // a login signed with "ssh-rsa" would not produce.
    EXPECT_NE(log.find("pkalg " + expected_algorithm(c.algorithm, log) + " "), std::string::npos) << dump();
    // Checks that each event occurred, not the order they came in.
    for (const std::string &e : c.events)
        EXPECT_TRUE(hs.has_event(e)) << "no event " << e << "\n" << dump();
    if (c.passphrase)
        EXPECT_EQ(hs.received().find(c.passphrase), std::string::npos);
}

// The same key comes in several containers, for example rsa2048 as an OpenSSH file, PKCS #8, this
// program's format and an agent key, always against the same .pub fixture. A failure in just one
// of them therefore points at reading that format, not at signing. The expected "accepted" text
// ends at "SHA256:", before the fingerprint, so a replaced fixture needs no change here. ECDSA
// shows only "ECDSA" there, and the curve is told apart by the algorithm, such as
// "ecdsa-sha2-nistp384".
INSTANTIATE_TEST_SUITE_P(
    Sshd, UserAuthModern,
    ::testing::Values(
        // OpenSSH's own key files.
        ModernLogin{.name = "ed25519_openssh_file",
                    .key_file = "ed25519.key",
                    .authorized = "ed25519.pub",
                    .accepted = "ssh2: ED25519 SHA256:",
                    .algorithm = "ssh-ed25519"},
        ModernLogin{.name = "ed25519_openssh_file_encrypted",
                    .key_file = "ed25519-enc.key",
                    .authorized = "ed25519.pub",
                    .passphrase = FIXTURE_PASSPHRASE,
                    .prompt = "Passphrase for key \"ed25519 fixture\": ",
                    .accepted = "ssh2: ED25519 SHA256:",
                    .algorithm = "ssh-ed25519"},
        ModernLogin{.name = "ecdsa256_openssh_file",
                    .key_file = "ecdsa256.key",
                    .authorized = "ecdsa256.pub",
                    .accepted = "ssh2: ECDSA SHA256:",
                    .algorithm = "ecdsa-sha2-nistp256"},
        ModernLogin{.name = "ecdsa384_openssh_file_encrypted",
                    .key_file = "ecdsa384-enc.key",
                    .authorized = "ecdsa384.pub",
                    .passphrase = FIXTURE_PASSPHRASE,
                    .prompt = "Passphrase for key \"",
                    .accepted = "ssh2: ECDSA SHA256:",
                    .algorithm = "ecdsa-sha2-nistp384"},
        ModernLogin{.name = "ecdsa521_openssh_file",
                    .key_file = "ecdsa521.key",
                    .authorized = "ecdsa521.pub",
                    .accepted = "ssh2: ECDSA SHA256:",
                    .algorithm = "ecdsa-sha2-nistp521"},
        ModernLogin{.name = "rsa_openssh_file",
                    .key_file = "rsa2048-openssh.key",
                    .authorized = "rsa2048.pub",
                    .accepted = "ssh2: RSA SHA256:",
                    .algorithm = RSA_ALGORITHM},
        ModernLogin{.name = "rsa_openssh_file_encrypted",
                    .key_file = "rsa2048-openssh-enc.key",
                    .authorized = "rsa2048.pub",
                    .passphrase = FIXTURE_PASSPHRASE,
                    .prompt = "Passphrase for key \"",
                    .accepted = "ssh2: RSA SHA256:",
                    .algorithm = RSA_ALGORITHM},
        // Other kinds of files.
        ModernLogin{.name = "ecdsa_pem_encrypted",
                    .key_file = "ecdsa256-enc.pem",
                    .authorized = "ecdsa256.pub",
                    .passphrase = FIXTURE_PASSPHRASE,
                    .prompt = "Passphrase for key \"ecdsa256 fixture\": ",
                    .accepted = "ssh2: ECDSA SHA256:",
                    .algorithm = "ecdsa-sha2-nistp256"},
        ModernLogin{.name = "rsa_pkcs8_encrypted",
                    .key_file = "rsa2048-enc.p8",
                    .authorized = "rsa2048.pub",
                    .passphrase = FIXTURE_PASSPHRASE,
                    .prompt = "Passphrase for key \"rsa2048 fixture\": ",
                    .accepted = "ssh2: RSA SHA256:",
                    .algorithm = RSA_ALGORITHM},
        ModernLogin{.name = "ed25519_own_format",
                    .key_file = "ed25519-enc.rvk",
                    .authorized = "ed25519.pub",
                    .passphrase = FIXTURE_PASSPHRASE,
                    .prompt = "Passphrase for key \"ed25519 fixture\": ",
                    .accepted = "ssh2: ED25519 SHA256:",
                    .algorithm = "ssh-ed25519"},
        ModernLogin{.name = "rsa_own_format",
                    .key_file = "rsa2048.rvk",
                    .authorized = "rsa2048.pub",
                    .accepted = "ssh2: RSA SHA256:",
                    .algorithm = RSA_ALGORITHM},
        // OpenSSH's agent, asked for SHA-2 signatures by the flags.
        ModernLogin{.name = "agent_ed25519",
                    .agent_keys = {"rsa2048b.pem", "ed25519.key"},
                    .authorized = "ed25519.pub",
                    .accepted = "ssh2: ED25519 SHA256:",
                    .algorithm = "ssh-ed25519",
                    .events = {"Zintrel has 2 SSH2 keys", "Key refused", "Sending Zintrel's response"}},
        ModernLogin{.name = "agent_ecdsa384",
                    .agent_keys = {"ecdsa384.key"},
                    .authorized = "ecdsa384.pub",
                    .accepted = "ssh2: ECDSA SHA256:",
                    .algorithm = "ecdsa-sha2-nistp384",
                    .events = {"Sending Zintrel's response"}},
        ModernLogin{.name = "agent_rsa",
                    .agent_keys = {"rsa2048-openssh.key"},
                    .authorized = "rsa2048.pub",
                    .accepted = "ssh2: RSA SHA256:",
                    .algorithm = RSA_ALGORITHM,
                    .events = {"Sending Zintrel's response"}}),
    [](const ::testing::TestParamInfo<ModernLogin> &info) { return std::string(info.param.name); });

}  // namespace

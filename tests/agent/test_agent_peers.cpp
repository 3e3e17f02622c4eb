// The agent messages against OpenSSH: our client asks OpenSSH's ssh-agent
// (holding fixtures of every algorithm, added with ssh-add), and OpenSSH's
// ssh-add asks our keyring behind a UNIX socket.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "agent/agentclient.h"
#include "agent/keyring.h"
#include "base/wire.h"
#include "crypto/sshalgs.h"
#include "keys/keyfile.h"
#include "keys/keyfixtures.h"
#include "keys/userkey.h"

// Tests the agent protocol in both directions. In one, OpenSshAgent starts ssh-agent, ssh-add
// fills it through run(), and the client functions list its keys and ask for signatures over a
// transport on its socket. In the other, KeyringServer answers from an AgentKeyring on a thread of
// its own while ssh-add is the client. Signatures are checked with keys loaded separately from the
// fixtures, or by ssh-add itself. The TempDir that holds a socket is declared before the agent or
// server using it, so it is destroyed after them.
extern char **environ;

namespace {

// A copy of a fixture that OpenSSH accepts as a private key file (mode 0600).
std::string private_copy(const TempDir &dir, const std::string &name) {
    std::string path = dir.path() + "/" + name;
    write_file(path, read_file(fixture_path(name)));
    // ssh-add refuses a private key file that group or others can read, whatever mode the fixture
    // has.
    chmod(path.c_str(), 0600);
    return path;
}

// Returns what the command wrote to stdout, so callers that want error text add 2>&1. The status
// is the raw wait status from pclose, which is 0 only for a normal exit with code 0.
std::string run(const std::string &command, int *status) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    char buf[4096];
    size_t n;
    // Reading to end of file before pclose keeps the command from blocking on a full pipe while we
    // wait for it.
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    *status = pclose(p);
    return out;
}

// OpenSSH's agent in the foreground on a socket of its own, stopped by PID.
class OpenSshAgent {
  public:
    explicit OpenSshAgent(const TempDir &dir) : socket_(dir.path() + "/agent.sock") {
        std::string a = socket_;
        // With -D the agent does not fork, so the spawned PID is the agent itself and the
        // destructor's signal reaches it.
        char *argv[] = {const_cast<char *>("ssh-agent"), const_cast<char *>("-D"), const_cast<char *>("-a"),
                        a.data(), nullptr};
        if (posix_spawnp(&pid_, "ssh-agent", nullptr, nullptr, argv, environ) != 0)
            pid_ = -1;
        // The agent creates its socket some time after the spawn returns, so wait for the path to
        // appear, at most 100 times 20 ms, or 2 seconds.
        for (int i = 0; i < 100 && pid_ > 0; i++) {
            struct stat st;
            if (stat(socket_.c_str(), &st) == 0)
                break;
            usleep(20000);
        }
    }
    ~OpenSshAgent() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Reaps the child, so no zombie is left and the agent is gone before the directory of
            // its socket is.
            waitpid(pid_, nullptr, 0);
        }
    }
    // Tells only that the spawn succeeded. It does not notice a socket that never appeared or an
    // agent that exited later.
    bool running() const { return pid_ > 0; }
    const std::string &socket() const { return socket_; }

  private:
    std::string socket_;
    pid_t pid_ = -1;
};

TEST(AgentPeers, OurClientAsksOpenSshAgent) {
    TempDir dir;
    OpenSshAgent agent(dir);
    ASSERT_TRUE(agent.running());
    for (const char *pem : {"rsa2048.pem", "dsa1024.pem"}) {
        int status;
        std::string out = run("SSH_AUTH_SOCK=" + agent.socket() + " ssh-add " + private_copy(dir, pem) + " 2>&1",
                              &status);
        ASSERT_EQ(status, 0) << out;
    }
    std::unique_ptr<AgentTransport> t = agent_socket_transport(agent.socket());
    EXPECT_TRUE(t->present());

    std::optional<std::vector<AgentKey2>> keys = agent_list_keys2(*t);
    ASSERT_TRUE(keys);
    // The size check is an ASSERT because the lines below index the list. The agent lists keys in
    // the order they were added, so index 0 is the RSA key and 1 the DSA key.
    ASSERT_EQ(keys->size(), 2u);
    EXPECT_EQ((*keys)[0].blob, openssh_public_blob("rsa2048.pem.pub"));
    EXPECT_EQ((*keys)[1].blob, openssh_public_blob("dsa1024.pem.pub"));

    // OpenSSH's signatures verify with the keys we read from our own files.
    for (auto [i, file] : {std::pair{0, "rsa2048.rvk"}, {1, "dsa1024.rvk"}}) {
        Ssh2LoadResult key = ssh2_key_load(fixture_path(file), std::nullopt);
        ASSERT_TRUE(key.key);
        std::optional<std::string> sig = agent_sign2(*t, (*keys)[size_t(i)].blob, "data from the session");
        ASSERT_TRUE(sig) << file;
        EXPECT_TRUE(key.key->verify(*sig, "data from the session")) << file;
        // Guards against a verify that accepts whatever it is given.
        EXPECT_FALSE(key.key->verify(*sig, "other data")) << file;
    }
    // A key it does not hold; and protocol 1, which OpenSSH's agent no
    // longer speaks: both are a failure answer, so no result.
    EXPECT_FALSE(agent_sign2(*t, openssh_public_blob("rsa2048b.pem.pub"), "x"));
    EXPECT_FALSE(agent_list_keys1(*t));
    // The empty result above could also come from a failed exchange. The raw answer shows that the
    // agent did reply, and with a failure.
    EXPECT_EQ(agent_query(*t, agent_request_identities1()), std::string(AGENT_FAILURE_ANSWER));
}

// Ed25519 and ECDSA keys in OpenSSH's agent (added from OpenSSH's own
// files): our client lists them and their signatures verify with the keys
// this program reads from the same files; an RSA key signs with SHA-2 when
// the flags ask.
TEST(AgentPeers, NewAlgorithmsInOpenSshAgent) {
    TempDir dir;
    OpenSshAgent agent(dir);
    ASSERT_TRUE(agent.running());
    // The order matters: keys are compared with the agent's list by index, and index 4 is taken as
    // the RSA key further down.
    const char *files[] = {"ed25519.key", "ecdsa256.key", "ecdsa384.key", "ecdsa521.key", "rsa2048-openssh.key"};
    for (const char *file : files) {
        int status;
        std::string out = run("SSH_AUTH_SOCK=" + agent.socket() + " ssh-add " + private_copy(dir, file) + " 2>&1",
                              &status);
        ASSERT_EQ(status, 0) << out;
    }
    std::unique_ptr<AgentTransport> t = agent_socket_transport(agent.socket());
    std::optional<std::vector<AgentKey2>> keys = agent_list_keys2(*t);
    ASSERT_TRUE(keys);
    ASSERT_EQ(keys->size(), 5u);
    for (size_t i = 0; i < 5; i++) {
        Ssh2LoadResult key = user_key_load(fixture_path(files[i]), std::nullopt);
        ASSERT_TRUE(key.key) << files[i];
        const AgentKey2 &k = (*keys)[i];
        EXPECT_EQ(k.blob, key.key->public_blob()) << files[i];
        // The comment travels in the key file, through ssh-add, to the agent's list, so it must
        // match the one our loader reads.
        EXPECT_EQ(k.comment, key.key->comment()) << files[i];
        std::optional<std::string> sig = agent_sign2(*t, k.blob, "data from the session");
        ASSERT_TRUE(sig) << files[i];
        EXPECT_TRUE(key.key->verify(*sig, "data from the session")) << files[i];
        EXPECT_FALSE(key.key->verify(*sig, "other data")) << files[i];
    }
    const std::string rsa = (*keys)[4].blob;
    for (auto [flags, name] : {std::pair{AGENT_RSA_SHA2_256, "rsa-sha2-256"}, {AGENT_RSA_SHA2_512, "rsa-sha2-512"}}) {
        std::optional<std::string> sig = agent_sign2(*t, rsa, "data", flags);
        ASSERT_TRUE(sig) << name;
        WireReader r(*sig);
        // A signature blob starts with the name of its algorithm as a string, which shows whether
        // the agent honoured the flag.
        EXPECT_EQ(r.string(), name);
        const ssh_signkey *alg = ssh_signkey_by_name(name);
        auto u = [](const std::string &x) { return reinterpret_cast<const unsigned char *>(x.data()); };
        // The RSA public blob is the same for each hash, so the blob from the list also serves the
        // SHA-2 algorithms.
        void *pub = alg->new_key(u(rsa), int(rsa.size()));
        ASSERT_TRUE(pub);
        // The temporary string lives until the end of the full expression, so the pointer u takes
        // from it is valid during the call.
        EXPECT_EQ(alg->verify(pub, u(*sig), int(sig->size()), u(std::string("data")), 4), 1) << name;
        alg->free_key(pub);
    }
}

TEST(AgentPeers, NoAgentThere) {
    TempDir dir;
    // A transport is created even though nothing exists at the path; the absence shows in
    // present() and in the empty list result.
    std::unique_ptr<AgentTransport> t = agent_socket_transport(dir.path() + "/nothing");
    EXPECT_FALSE(t->present());
    EXPECT_FALSE(agent_list_keys2(*t));
}

// Our keyring on a UNIX socket, one request and answer after another on each
// connection (as ssh-add keeps its connection open).
class KeyringServer {
  public:
    // Keeps a reference to the ring, which the thread reads without a lock. The ring must outlive
    // the server and get its keys before the server starts.
    KeyringServer(const AgentKeyring &ring, std::string path) : ring_(ring), path_(std::move(path)) {
        // Close-on-exec keeps the listening socket out of the ssh-add processes that the tests
        // start.
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Copying one byte less than the array holds leaves the final zero of the cleared address
        // in place.
        std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
        bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
        listen(fd_, 4);
        // Started last, when the socket already listens and the other members are set. A client
        // may therefore connect as soon as the constructor returns.
        thread_ = std::thread([this] { serve(); });
    }
    ~KeyringServer() {
        stop_ = true;
        // The flag is tested between connections, so the join also waits for a connected client to
        // hang up. Descriptor fd_ is closed after it because the thread polls it until then.
        thread_.join();
        close(fd_);
    }

  private:
    // A stream read may return fewer bytes than asked, so it repeats until n have arrived. End of
    // file or an error before that gives false.
    static bool read_all(int fd, char *p, size_t n) {
        while (n) {
            ssize_t k = read(fd, p, n);
            if (k <= 0)
                return false;
            p += k;
            n -= size_t(k);
        }
        return true;
    }
    void serve() {
        while (!stop_) {
            pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
            // The 50 ms timeout lets an idle server notice stop_, where a plain accept would block
            // the join for good.
            if (poll(&p, 1, 50) <= 0)
                continue;
            int c = accept(fd_, nullptr, nullptr);
            char head[4];
            // Serves one client until it closes the connection; others wait in the listen queue.
            while (c >= 0 && read_all(c, head, 4)) {
                std::string request(head, 4);
                // The length counts the bytes after the 4-byte header. A header of 5 gives a
                // request of 9 bytes, header included, as the keyring receives it. The limit keeps
                // a huge length from causing a huge allocation.
                request.resize(4 + std::min<uint32_t>(get_uint32_be(head), AGENT_MAX_MESSAGE));
                if (!read_all(c, request.data() + 4, request.size() - 4))
                    break;
                std::string answer = ring_.handle(request);
                if (write(c, answer.data(), answer.size()) != ssize_t(answer.size()))
                    break;
            }
            if (c >= 0)
                close(c);
        }
    }

    const AgentKeyring &ring_;
    std::string path_;
    int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(AgentPeers, SshAddAsksOurKeyring) {
    AgentKeyring ring;
    // The fixtures mix several file formats, and user_key_load is given each without being told
    // which it is.
    for (const char *file : {"rsa2048.rvk", "dsa1024.rvk", "ed25519.key", "ecdsa256.rvk", "ecdsa384.p8", "ecdsa521.key"}) {
        Ssh2LoadResult got = user_key_load(fixture_path(file), std::nullopt);
        ASSERT_TRUE(got.key) << file;
        ring.add(std::move(*got.key));
    }
    TempDir dir;
    KeyringServer server(ring, dir.path() + "/ours.sock");
    std::string env = "SSH_AUTH_SOCK=" + dir.path() + "/ours.sock ";
    int status;
    std::string listed = run(env + "ssh-add -L", &status);
    ASSERT_EQ(status, 0) << listed;
    for (const char *pub : {"rsa2048.pem.pub", "dsa1024.pem.pub", "ed25519.pub", "ecdsa256.pub", "ecdsa384.pub",
                            "ecdsa521.pub"}) {
        std::string line = read_file(fixture_path(pub));
        // Cuts the line at its second space, leaving type and base64 blob: "ssh-rsa AAAA me" has
        // spaces at 7 and 12 and becomes "ssh-rsa AAAA". The comment is left out because the
        // keyring may list another.
        std::string key = line.substr(0, line.find(' ', line.find(' ') + 1));
        EXPECT_NE(listed.find(key), std::string::npos) << pub << " in\n" << listed;
    }
    // ssh-add -T has the agent sign and checks the signature itself.
    for (const char *pub : {"dsa1024.pem.pub", "rsa2048.pem.pub", "ed25519.pub", "ecdsa256.pub", "ecdsa384.pub",
                            "ecdsa521.pub"}) {
        std::string out = run(env + "ssh-add -T " + fixture_path(pub) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << pub << ": " << out;
    }
    // A key the agent does not hold fails the same test.
    std::string out = run(env + "ssh-add -T " + fixture_path("rsa2048b.pem.pub") + " 2>&1", &status);
    EXPECT_NE(status, 0) << out;
}

}  // namespace

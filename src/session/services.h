// What a session offers the backend it runs: the one way a backend reaches
// the terminal, the event log, the user and the event loop. The session
// implements it; tests hand a backend their own object.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/wipe.h"

struct LogContext;

// A host key the backend has seen proved by the server.
struct HostKeyInfo {
    std::string_view host;
    int port;
    std::string_view keytype;      // the cache's key-type word ("rsa2", "dss", "rsa")
    std::string_view keystr;       // the cache's text of the key
    std::string_view fingerprint;  // what the user is shown: type, bits and the MD5 form
    // The same key's SHA-256 fingerprint ("ssh-ed25519 256 SHA256:..."), shown
    // beside it; empty where there is none (SSH-1 keys).
    std::string_view fingerprint_sha256 = {};
};

// The backend only needs to know whether to go on.
enum class Verdict { Continue, Abandon };

// Which way a cipher is used; shown in the weak-cipher question.
enum class CipherDirection { Both, ClientToServer, ServerToClient };

// What else than a cipher can stand below its list's warning threshold.
enum class WeakAlgorithm { KeyExchange, HostKey };

enum class PromptKind {
    Username,    // never answered from the command line
    Password,    // "-pw" may answer it
    Passphrase,  // likewise
    Response,    // a keyboard-interactive or challenge answer; likewise
};

struct PromptRequest {
    PromptKind kind;
    std::string text;       // written to the terminal before reading
    bool echo;              // false for passwords and passphrases
    size_t max_length;      // characters kept at most
};

enum class PromptStatus {
    Answered,   // the answer is filled in
    Pending,    // wake() will be called when it is; ask again then
    Refused,    // no answer can be given (a "-pw" password already used)
    Abandoned,  // the user gave up; the session is ending
};

class BackendServices {
  public:
    // Output for the terminal, in order. Returns the consumer's backlog.
    virtual size_t received(bool is_stderr, std::string_view data) = 0;
    // One line of the event log (without line end); copied.
    virtual void event(std::string_view line) = 0;
    // The session is up: the connection is made and what the protocol does
    // to begin is done (raw: connected; Telnet: the server has spoken;
    // Rlogin: the server took the handshake; the local shell: its relay is
    // in; SSH: logged in, with the session channel open). Until then the
    // window says it is connecting, and an end is a failure, not a clean
    // exit. Later calls change nothing.
    virtual void session_up() = 0;
    // The session cannot go on. Reported to the user from the event loop
    // after the current call has returned, and the backend is then
    // destroyed; until then the backend stops using its connection.
    virtual void fatal(std::string_view message) = 0;
    // The server proved this host key. The session checks the cache and asks
    // the user when the key is unknown or has changed.
    virtual Verdict verify_host_key(const HostKeyInfo &key) = 0;
    // The first cipher the server supports is below the warning threshold.
    virtual Verdict accept_weak_cipher(std::string_view cipher, CipherDirection direction) = 0;
    // A line typed by the user (or given on the command line). On Pending
    // the backend waits for wake() and asks again with the same request.
    virtual PromptStatus prompt(const PromptRequest &request, SecretString *answer,
                                std::function<void()> wake) = 0;
    // A private key file in the old format (not fully tamper-proof) is
    // being read: the user is told, and loading goes on.
    virtual void warn_old_key_file() = 0;
    // The backend's special-command list changed.
    virtual void specials_changed() = 0;
    // The backend's answers to local_mode changed.
    virtual void local_modes_changed() = 0;
    // Runs fn later from the event loop (never inside the caller).
    virtual void defer(std::function<void()> fn) = 0;
    // The first key exchange or host-key algorithm the server supports is
    // below its list's warning threshold. Asked as the weak-cipher question
    // unless the session asks it in its own words.
    virtual Verdict accept_weak_algorithm(WeakAlgorithm kind, std::string_view name) {
        (void)kind;
        return accept_weak_cipher(name, CipherDirection::Both);
    }
    // Whether the host-key cache holds a key of this type for the host, so
    // that the algorithm of a known key can be preferred.
    virtual bool host_key_cached(std::string_view host, int port, std::string_view keytype) {
        (void)host, (void)port, (void)keytype;
        return false;
    }

  protected:
    ~BackendServices() = default;
};

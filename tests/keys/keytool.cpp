// Writes key files in this program's formats from other programs' private
// keys (PEM, PKCS #8 or OpenSSH's own format, as ssh-keygen writes them),
// for the test fixtures:
//
//   keytool ssh2 IN OUT [-p PASSPHRASE] [-P IN-PASSPHRASE] [-c COMMENT] [-v 1|2] [--hash]
//   keytool ssh1 IN.pem OUT [-p PASSPHRASE] [-c COMMENT]
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "keys/keyfile.h"
#include "keys/pemkey.h"
#include "keys/userkey.h"

namespace {
// Returns 2 so that callers can tell a wrong command line from a failed load or write, which exits
// with 1.
int usage() {
    std::fprintf(stderr,
                 "usage: keytool ssh2|ssh1 IN OUT [-p PASSPHRASE] [-P IN-PASSPHRASE] [-c COMMENT] [-v 1|2] [--hash]\n");
    return 2;
}
}  // namespace

// Options are parsed first, then the mode picks a loader and formatter that leave the finished
// file in bytes, and one shared write at the end stores it. Nothing is written when loading fails.
int main(int argc, char **argv) {
    if (argc < 4)
        return usage();
    std::string mode = argv[1], in = argv[2], out = argv[3], passphrase, in_passphrase, comment;
    int version = 2;
    bool hash = false;
    for (int i = 4; i < argc; i++) {
        std::string a = argv[i];
        // An option that takes a value matches only if another argument follows, so a trailing -p
        // falls through to the usage message.
        if (a == "-p" && i + 1 < argc)
            passphrase = argv[++i];
        else if (a == "-P" && i + 1 < argc)
            in_passphrase = argv[++i];
        else if (a == "-c" && i + 1 < argc)
            comment = argv[++i];
        else if (a == "-v" && i + 1 < argc)
            version = std::atoi(argv[++i]);
        else if (a == "--hash")
            hash = true;
        else
            return usage();
    }
    SecretBytes bytes;
    if (mode == "ssh2") {
        // An omitted or empty -P is passed on as a default Passphrase rather than as one holding
        // an empty string.
        Ssh2LoadResult got = user_key_load(in, in_passphrase.empty() ? Passphrase() : Passphrase(in_passphrase));
        if (!got.key) {
            std::fprintf(stderr, "keytool: %s: %s\n", in.c_str(), got.error.c_str());
            return 1;
        }
        // This runs without -c too, so the comment found in the input is then replaced by an empty
        // one.
        got.key->set_comment(comment);
        bytes = ssh2_key_format(*got.key, passphrase, version, hash);
    } else if (mode == "ssh1") {
        SecretBytes data;
        std::FILE *f = std::fopen(in.c_str(), "rb");
        if (!f) {
            std::fprintf(stderr, "keytool: cannot open %s\n", in.c_str());
            return 1;
        }
        // Must be an int: a byte of 0xFF stored in a char could compare equal to EOF and cut the
        // file short.
        int c;
        while ((c = std::fgetc(f)) != EOF)
            data.push_back(uint8_t(c));
        std::fclose(f);
        std::string error;
        std::optional<RSAKey> key = pem_rsa_key(data, comment, &error);
        if (!key) {
            std::fprintf(stderr, "keytool: %s: %s\n", in.c_str(), error.c_str());
            return 1;
        }
        std::random_device rd;
        // Two fresh random bytes for each run, so the same input and passphrase do not normally
        // give an identical SSH-1 file.
        const uint8_t check[2] = {uint8_t(rd()), uint8_t(rd())};
        bytes = ssh1_key_format(*key, passphrase, check);
    } else {
        return usage();
    }
    // An empty string means success; anything else is the message to print.
    std::string error = key_file_write(out, bytes);
    if (!error.empty()) {
        std::fprintf(stderr, "keytool: %s: %s\n", out.c_str(), error.c_str());
        return 1;
    }
    return 0;
}

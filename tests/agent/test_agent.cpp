// The agent client against our own agent's keyring (every message of both
// protocol versions), the client's refusal of untrusted answers, and the
// loading of key files into the agent.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "agent/agentclient.h"
#include "agent/keyload.h"
#include "agent/keyring.h"
#include "agent/keytext.h"
#include "base/wire.h"
#include "crypto/md5.h"
#include "keys/keyfile.h"
#include "keys/keyfixtures.h"
#include "keys/userkey.h"

namespace {

Ssh2Key load2(const char *file, Passphrase pass = std::nullopt) {
    Ssh2LoadResult got = ssh2_key_load(fixture_path(file), pass);
    EXPECT_EQ(got.status, KeyLoadStatus::Loaded) << file << ": " << got.error;
    return std::move(*got.key);
}

RSAKey load1(const char *file, const char *pass = "") {
    Ssh1LoadResult got = ssh1_key_load(fixture_path(file), pass);
    EXPECT_EQ(got.status, KeyLoadStatus::Loaded) << file << ": " << got.error;
    return std::move(*got.key);
}

class AgentRoundTrip : public ::testing::Test {
  protected:
    void SetUp() override {
        // The order matters: the tests index the listed keys by it, RSA first and DSA second. The
        // SSH-1 key shares the ring but appears only in the SSH-1 list.
        ASSERT_EQ(ring.add(load2("rsa2048.rvk")), AgentKeyring::Added::Yes);
        ASSERT_EQ(ring.add(load2("dsa1024-enc.rvk", FIXTURE_PASSPHRASE)), AgentKeyring::Added::Yes);
        ASSERT_EQ(ring.add(load1("rsa1.key")), AgentKeyring::Added::Yes);
    }
    // Declared before the transport, which is built on it and passes its requests to it.
    AgentKeyring ring;
    KeyringTransport agent{ring};
};

TEST_F(AgentRoundTrip, Ssh2ListAndSign) {
    std::optional<std::vector<AgentKey2>> keys = agent_list_keys2(agent);
    ASSERT_TRUE(keys);
    // Two, not three: the SSH-1 key must not show up in an SSH-2 listing.
    ASSERT_EQ(keys->size(), 2u);
    EXPECT_EQ((*keys)[0].blob, openssh_public_blob("rsa2048.pem.pub"));
    EXPECT_EQ((*keys)[0].comment, "rsa2048 fixture");
    EXPECT_EQ((*keys)[0].algorithm(), "ssh-rsa");
    EXPECT_EQ((*keys)[1].blob, openssh_public_blob("dsa1024.pem.pub"));
    EXPECT_EQ((*keys)[1].algorithm(), "ssh-dss");

    for (const AgentKey2 &k : *keys) {
        std::string data = "session id and request " + k.comment;
        std::optional<std::string> sig = agent_sign2(agent, k.blob, data);
        ASSERT_TRUE(sig) << k.comment;
        const ssh_signkey *alg = ssh_signkey_by_name(std::string(k.algorithm()).c_str());
        // The verifying key is built from the blob the agent listed, so the signature is checked
        // against the very key the client was offered.
        void *pub = alg->new_key(reinterpret_cast<const unsigned char *>(k.blob.data()), int(k.blob.size()));
        auto u = [](const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); };
        EXPECT_EQ(alg->verify(pub, u(*sig), int(sig->size()), u(data), int(data.size())), 1);
        // One extra byte must break the signature; this shows that the check above does not accept
        // just anything.
        std::string other = data + ".";
        EXPECT_EQ(alg->verify(pub, u(*sig), int(sig->size()), u(other), int(other.size())), 0);
        alg->free_key(pub);
    }
    // A key the agent does not hold gets the failure answer.
    EXPECT_FALSE(agent_sign2(agent, openssh_public_blob("rsa2048b.pem.pub"), "x"));
}

std::string signature_name(const std::string &sig) {
    // A signature blob starts with its algorithm name as a length-prefixed string, so the first
    // string read is the name.
    WireReader r(sig);
    return std::string(r.string());
}

// The signature algorithm is given separately because an RSA blob says ssh-rsa even when the
// signature is rsa-sha2-256. A blob the algorithm cannot read gives a null key and counts as not
// verified.
bool verifies(const char *sig_alg, const std::string &blob, const std::string &sig, const std::string &data) {
    const ssh_signkey *alg = ssh_signkey_by_name(sig_alg);
    auto u = [](const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); };
    void *pub = alg->new_key(u(blob), int(blob.size()));
    bool good = pub && alg->verify(pub, u(sig), int(sig.size()), u(data), int(data.size())) == 1;
    if (pub)
        alg->free_key(pub);
    return good;
}

// Ed25519 and ECDSA keys from OpenSSH's files, and RSA keys asked for SHA-2
// signatures by the request's flags.
class AgentNewAlgorithms : public ::testing::Test {
  protected:
    void SetUp() override {
        // ListAndSign pairs its tables with these files by position, so a file added or moved here
        // needs the same change there. The passphrase is offered for each file, clear ones
        // included.
        for (const char *file : {"ed25519.key", "ecdsa256.key", "ecdsa384.p8", "ecdsa521-enc.key", "rsa2048-openssh.key"}) {
            Ssh2LoadResult got = user_key_load(fixture_path(file), FIXTURE_PASSPHRASE);
            ASSERT_TRUE(got.key) << file << ": " << got.error;
            ASSERT_EQ(ring.add(std::move(*got.key)), AgentKeyring::Added::Yes) << file;
        }
    }
    AgentKeyring ring;
    KeyringTransport agent{ring};
};

TEST_F(AgentNewAlgorithms, ListAndSign) {
    std::optional<std::vector<AgentKey2>> keys = agent_list_keys2(agent);
    ASSERT_TRUE(keys);
    const char *pubs[] = {"ed25519.pub", "ecdsa256.pub", "ecdsa384.pub", "ecdsa521.pub", "rsa2048.pub"};
    const char *algs[] = {"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
                          "ssh-rsa"};
    ASSERT_EQ(keys->size(), 5u);
    for (size_t i = 0; i < 5; i++) {
        const AgentKey2 &k = (*keys)[i];
        EXPECT_EQ(k.blob, openssh_public_blob(pubs[i]));
        EXPECT_EQ(k.algorithm(), algs[i]);
        std::string data = "session id and request for " + k.comment;
        // The flags ask an RSA key for SHA-2 (the first flag set wins);
        // other keys sign as they always do.
        struct Ask {
            uint32_t flags;
            const char *rsa_signature;
        } asks[] = {{0, "ssh-rsa"},
                    {AGENT_RSA_SHA2_256, "rsa-sha2-256"},
                    {AGENT_RSA_SHA2_512, "rsa-sha2-512"},
                    {AGENT_RSA_SHA2_256 | AGENT_RSA_SHA2_512, "rsa-sha2-256"},
                    {1 | 8, "ssh-rsa"}};
        for (const Ask &a : asks) {
            std::optional<std::string> sig = agent_sign2(agent, k.blob, data, a.flags);
            ASSERT_TRUE(sig) << k.comment << " flags " << a.flags;
            // Only the RSA key's expected name follows the flags. With both SHA-2 flags set, the
            // key at index 4 must answer rsa-sha2-256, while the key at index 0 must answer
            // ssh-ed25519 for the same request. The last row, 1 | 8, sets neither SHA-2 flag, so
            // RSA stays with ssh-rsa.
            const char *want = std::string(algs[i]) == "ssh-rsa" ? a.rsa_signature : algs[i];
            EXPECT_EQ(signature_name(*sig), want) << k.comment << " flags " << a.flags;
            EXPECT_TRUE(verifies(want, k.blob, *sig, data)) << k.comment << " flags " << a.flags;
            EXPECT_FALSE(verifies(want, k.blob, *sig, data + ".")) << k.comment;
        }
    }
    std::vector<AgentKeyring::Entry> entries = ring.entries();
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the text begins with this prefix.
    EXPECT_EQ(entries[0].fingerprint.rfind("ssh-ed25519 256 ", 0), 0u) << entries[0].fingerprint;
    EXPECT_EQ(entries[3].fingerprint.rfind("ecdsa-sha2-nistp521 521 ", 0), 0u) << entries[3].fingerprint;
    EXPECT_EQ(entries[3].comment, "ecdsa521 fixture");
}

TEST_F(AgentRoundTrip, Ssh1ListAndChallenge) {
    // A second copy of the key, loaded outside the ring, gives the values to compare with and
    // encrypts the challenge.
    RSAKey key = load1("rsa1.key");
    std::optional<std::vector<AgentKey1>> keys = agent_list_keys1(agent);
    ASSERT_TRUE(keys);
    ASSERT_EQ(keys->size(), 1u);
    const AgentKey1 &k = (*keys)[0];
    EXPECT_EQ(k.key.modulus, key.modulus);
    EXPECT_EQ(k.key.exponent, key.exponent);
    EXPECT_EQ(k.key.comment, "rsa1 fixture");
    EXPECT_EQ(k.key.bits, bn_bit_length(key.modulus));
    EXPECT_EQ(k.blob, rsa1_public_blob(&key));  // what a key file's public half is compared with

    // The server's challenge: 32 bytes, padded as PKCS #1 type 2 and
    // encrypted to the key.
    std::string secret;
    // Bytes 1, 8, 15 and so on up to 218, all different, so a shifted or reversed secret would
    // change the digest.
    for (int i = 0; i < 32; i++)
        secret += char(i * 7 + 1);
    // The layout is 0, 2, non-zero filler, a 0, then the secret. With a 128-byte modulus the
    // separator would be at 95 and the secret at 96 to 127. The filler must not contain a zero,
    // since the first one after the type byte ends the padding, and the leading 0 keeps the number
    // below the modulus.
    std::string block(size_t(key.bytes), '\x5a');
    block[0] = 0;
    block[1] = 2;
    block[block.size() - 33] = 0;
    block.replace(block.size() - 32, 32, secret);
    Bignum m = bn_from_bytes(reinterpret_cast<const unsigned char *>(block.data()), int(block.size()));
    // Plain RSA encryption with the public half; only the holder of the private exponent gets the
    // block back.
    Bignum challenge = bn_modpow(m, key.exponent, key.modulus);
    uint8_t session_id[16];
    for (int i = 0; i < 16; i++)
        session_id[i] = uint8_t(0xf0 + i);

    std::optional<std::array<uint8_t, 16>> response = agent_rsa_response1(agent, k.key, challenge, session_id);
    ASSERT_TRUE(response);
    // The expected answer is worked out here on its own: the MD5 digest of the 32 secret bytes
    // followed by the 16 bytes of the session id.
    unsigned char want[16];
    MD5Context ctx;
    md5_init(&ctx);
    md5_add(&ctx, secret.data(), 32);
    md5_add(&ctx, session_id, 16);
    md5_final(&ctx, want);
    EXPECT_EQ(std::string(response->begin(), response->end()), std::string(want, want + 16));

    // Another key's modulus: no answer.
    RSAKey other = k.key;
    // Adding 2 keeps the modulus odd, so it still looks like an RSA modulus but matches no key in
    // the ring.
    other.modulus = bn_add(other.modulus, Bignum(2));
    EXPECT_FALSE(agent_rsa_response1(agent, other, challenge, session_id));
}

TEST_F(AgentRoundTrip, MalformedRequestsGetTheFailureAnswer) {
    std::string sign = agent_sign_request2(openssh_public_blob("rsa2048.pem.pub"), "data");
    std::string challenge;
    {
        uint8_t sid[16] = {};
        // The number 12345 has not been padded as in Ssh1ListAndChallenge, yet the last check
        // expects an answer: these cases are about the message's layout, not the secret in it.
        challenge = agent_rsa_challenge1(load1("rsa1.key"), Bignum(12345), sid);
    }
    // A message is a four-byte big-endian length, a code byte and a body, and the length counts
    // the code and the body. Cutting from 5 for size - 9 bytes therefore drops the length and code
    // in front and the last four bytes behind. The sign request loses its flags that way, and the
    // challenge gets 2 in place of its final number. The explicit sizes keep the literals from
    // ending at their first null.
    const std::string cases[] = {
        "",
        std::string("\0\0\0\0", 4),
        std::string("\0\0\0\2\x0b", 5),      // longer than it is
        std::string("\0\0\0\1\x63", 5),      // a code nobody knows
        std::string("\0\0\0\2\x0b\0", 6),    // a key-list request with a body
        sign.substr(0, sign.size() - 1),     // its length field now wrong
        agent_message(AgentMsg::Ssh2SignRequest, sign.substr(5, sign.size() - 9)),  // no flags
        agent_message(AgentMsg::Ssh1RsaChallenge, challenge.substr(5, challenge.size() - 9) + std::string("\0\0\0\2", 4)),
        std::string(AGENT_MAX_MESSAGE + 1, '\x0b'),
    };
    for (const std::string &c : cases)
        EXPECT_EQ(ring.handle(c), AGENT_FAILURE_ANSWER) << c.size();
    // The well-formed ones are answered.
    EXPECT_NE(ring.handle(sign), AGENT_FAILURE_ANSWER);
    // With both originals answered, the failures above come from the damage and not from a missing
    // key.
    EXPECT_NE(ring.handle(challenge), AGENT_FAILURE_ANSWER);
}

TEST(AgentKeyringLimits, AnswerBeyondTheAreaIsRefused) {
    AgentKeyring ring;
    Ssh2Key key = load2("rsa2048.rvk");
    // The comment alone is as long as the whole message may be, so a list containing it cannot
    // fit. The ring must then answer with failure and not with a shortened list.
    key.set_comment(std::string(AGENT_MAX_MESSAGE, 'c'));
    ASSERT_EQ(ring.add(std::move(key)), AgentKeyring::Added::Yes);
    EXPECT_EQ(ring.handle(agent_request_identities2()), AGENT_FAILURE_ANSWER);
    // The same key from another file, with a different comment: a key is recognised by its key
    // data, and the entry already there stays the only one.
    EXPECT_EQ(ring.add(load2("rsa2048-v1.rvk")), AgentKeyring::Added::AlreadyHeld);
    EXPECT_EQ(ring.entries().size(), 1u);
    EXPECT_TRUE(ring.remove(0));
    // The ring is empty by now, so index 0 is out of range and nothing is removed.
    EXPECT_FALSE(ring.remove(0));
}

// --- answers from an agent that cannot be trusted

// An agent that gives a canned answer.
class CannedAgent : public AgentTransport {
  public:
    explicit CannedAgent(std::string answer) : answer_(std::move(answer)) {}
    bool present() override { return true; }
    // The request is ignored, so a test controls exactly what the client has to judge.
    std::optional<std::string> transact(std::string_view) override { return answer_; }

  private:
    std::string answer_;
};

// The count is passed separately from the keys so that a test can make the two disagree. The tail
// goes inside the frame, so the message length still agrees and only the body is wrong.
std::string key_list2(uint32_t count, const std::vector<std::pair<std::string, std::string>> &keys,
                      const std::string &tail = "") {
    std::string body;
    WireWriter w(body);
    w.u32(count);
    for (auto &[blob, comment] : keys)
        w.string(blob).string(comment);
    return agent_message(AgentMsg::Ssh2IdentitiesAnswer, body + tail);
}

// The message's length field made to agree with its size again.
std::string fix_length(std::string m) {
    // The length field does not count its own four bytes.
    put_uint32_be(&m[0], uint32_t(m.size() - 4));
    return m;
}

// Wraps the signature blob in a string of its own. The blob has strings inside it too, so lengths
// exist at three levels: message, blob and parts, and the tests upset them one at a time.
std::string sig_answer(const std::string &inner) {
    std::string body;
    WireWriter(body).string(inner);
    return agent_message(AgentMsg::Ssh2SignResponse, body);
}

std::string sig_blob(const std::string &name, const std::string &bytes) {
    std::string out;
    WireWriter(out).string(name).string(bytes);
    return out;
}

TEST(AgentUntrustedAnswers, KeyLists2) {
    std::string blob = openssh_public_blob("rsa2048.pem.pub");
    std::string good = key_list2(1, {{blob, "c"}});
    // A blob whose length runs past the end of the answer.
    std::string past = good;
    // Offset 9 is where the blob's length lies: 4 bytes of message length, 1 of code and 4 of
    // count come first. Only 5 bytes follow the blob, the comment's length and its single letter,
    // so 100 more cannot be there.
    put_uint32_be(&past[9], uint32_t(blob.size() + 100));
    // Most rows keep the message length right so that the inner check is the one that has to
    // refuse. The missing comment is made by keeping 13 bytes of headers plus the blob and
    // correcting the length. The two length-field rows do the opposite: the body is good, but one
    // byte is cut off or added without a correction.
    const std::pair<const char *, std::string> bad[] = {
        {"count 1000, one key", key_list2(1000, {{blob, "c"}})},
        {"count 2^32-1, one key", key_list2(0xffffffff, {{blob, "c"}})},
        {"blob past the end", past},
        {"comment missing", fix_length(key_list2(1, {{blob, "c"}}).substr(0, 13 + blob.size()))},
        {"trailing bytes", key_list2(1, {{blob, "c"}}, "x")},
        {"blob without a name", key_list2(1, {{"", "c"}})},
        {"failure", std::string(AGENT_FAILURE_ANSWER)},
        {"the signature code", sig_answer(sig_blob("ssh-rsa", "s"))},
        {"length field says more", good.substr(0, good.size() - 1)},
        {"length field says less", good + "z"},
        {"empty", ""},
        {"length only", std::string("\0\0\0\0", 4)},
    };
    for (auto &[what, answer] : bad) {
        // Each answer goes both through the whole query and straight to the parser, so the parser
        // may not rely on checks made before it.
        CannedAgent agent(answer);
        EXPECT_FALSE(agent_list_keys2(agent)) << what;
        EXPECT_FALSE(agent_parse_identities2(answer)) << what;
    }
    CannedAgent agent(good);
    ASSERT_TRUE(agent_list_keys2(agent));
    EXPECT_EQ(agent_list_keys2(agent)->at(0).blob, blob);
    // No keys is a valid answer: an empty list, not the missing value that means failure.
    CannedAgent none(key_list2(0, {}));
    ASSERT_TRUE(agent_list_keys2(none));
    EXPECT_TRUE(agent_list_keys2(none)->empty());
}

TEST(AgentUntrustedAnswers, Signatures) {
    std::string good = sig_answer(sig_blob("ssh-rsa", std::string(256, 's')));
    // The signature string announces 100 more bytes than the answer holds
    // (the length field of the message itself agrees with its size).
    std::string short_sig = good;
    // Offset 5, after the length and the code, holds the length of the outer string.
    put_uint32_be(&short_sig[5], uint32_t(get_uint32_be(&short_sig[5]) + 100));
    // The blob is cut to 100 bytes before it is wrapped, so the outer lengths agree. Inside, 15
    // bytes go to the name and the two lengths, leaving 85 of the 256 bytes announced.
    std::string inner_short = sig_answer(sig_blob("ssh-rsa", std::string(256, 's')).substr(0, 100));
    const std::pair<const char *, std::string> bad[] = {
        {"signature shorter than its string", short_sig},
        {"inner string shorter than it says", inner_short},
        {"no algorithm name", sig_answer(sig_blob("", "s"))},
        {"bytes after the signature blob", sig_answer(sig_blob("ssh-rsa", "s") + "x")},
        {"bytes after the string", fix_length(good + std::string(1, '\0'))},
        {"failure", std::string(AGENT_FAILURE_ANSWER)},
    };
    for (auto &[what, answer] : bad) {
        CannedAgent agent(answer);
        EXPECT_FALSE(agent_sign2(agent, "blob", "data")) << what;
    }
    CannedAgent agent(good);
    // The caller gets the blob without the outer string, ready to be sent on.
    EXPECT_EQ(agent_sign2(agent, "blob", "data"), sig_blob("ssh-rsa", std::string(256, 's')));
}

TEST(AgentUntrustedAnswers, LongerThanTheAgreedLimit) {
    // Well-formed in every other way: a key list with one key and a comment
    // that makes the answer one byte too long, and one that just fits.
    std::string blob = openssh_public_blob("rsa2048.pem.pub");
    // Everything but the comment's text: message length, code, count, blob length, the blob and
    // the comment length. A comment of AGENT_MAX_MESSAGE - fixed bytes thus fills the limit
    // exactly, the length field included.
    size_t fixed = 4 + 1 + 4 + 4 + blob.size() + 4;
    std::string over = key_list2(1, {{blob, std::string(AGENT_MAX_MESSAGE - fixed + 1, 'c')}});
    std::string fits = key_list2(1, {{blob, std::string(AGENT_MAX_MESSAGE - fixed, 'c')}});
    // Guards the sum above: if the layout changed, the test would otherwise no longer sit on the
    // boundary.
    ASSERT_EQ(over.size(), AGENT_MAX_MESSAGE + 1);
    CannedAgent a(over), b(fits);
    EXPECT_FALSE(agent_query(a, agent_request_identities2()));
    EXPECT_FALSE(agent_list_keys2(a));
    EXPECT_FALSE(agent_parse_identities2(over));
    EXPECT_TRUE(agent_list_keys2(b));
}

TEST(AgentUntrustedAnswers, KeyLists1AndResponses) {
    RSAKey key = load1("rsa1.key");
    // Builds a list holding one SSH-1 key whatever the count says: bit count, exponent, modulus,
    // comment. An empty byte string written as a number gives the zero modulus.
    auto list1 = [&](uint32_t count, const std::string &comment, bool zero_modulus = false) {
        std::string body;
        WireWriter w(body);
        w.u32(count).u32(uint32_t(bn_bit_length(key.modulus))).mpint1(bn_to_bytes(key.exponent));
        w.mpint1(zero_modulus ? std::string() : bn_to_bytes(key.modulus)).string(comment);
        return agent_message(AgentMsg::Ssh1IdentitiesAnswer, body);
    };
    std::string past = list1(1, "comment");
    // The text "comment" takes 7 bytes and its length 4, so that length starts 11 bytes from the
    // end.
    put_uint32_be(&past[past.size() - 11], 1000);  // the comment's length
    const std::pair<const char *, std::string> bad[] = {
        {"count 1000, one key", list1(1000, "c")},
        {"comment past the end", past},
        {"zero modulus", list1(1, "c", true)},
        {"the wrong code", agent_message(AgentMsg::Ssh2IdentitiesAnswer, list1(1, "c").substr(5))},
    };
    for (auto &[what, answer] : bad)
        EXPECT_FALSE(agent_parse_identities1(answer)) << what;
    ASSERT_TRUE(agent_parse_identities1(list1(1, "comment")));

    // The response is an MD5 digest, so exactly 16 bytes are accepted; one fewer or one more is
    // refused.
    EXPECT_FALSE(agent_parse_rsa_response1(agent_message(AgentMsg::Ssh1RsaResponse, std::string(15, 'r'))));
    EXPECT_FALSE(agent_parse_rsa_response1(agent_message(AgentMsg::Ssh1RsaResponse, std::string(17, 'r'))));
    EXPECT_TRUE(agent_parse_rsa_response1(agent_message(AgentMsg::Ssh1RsaResponse, std::string(16, 'r'))));
}

TEST(AgentQuery, RequestsBeyondTheAreaAreNotSent) {
    int sent = 0;
    class Counting : public AgentTransport {
      public:
        explicit Counting(int &n) : n_(n) {}
        bool present() override { return true; }
        std::optional<std::string> transact(std::string_view) override {
            n_++;
            return std::string(AGENT_FAILURE_ANSWER);
        }
        // A reference to the test's own counter, so the test can see whether a request reached the
        // transport.
        int &n_;
    } agent(sent);
    // The body alone is as long as the limit, so the length and code in front push the message
    // over it.
    EXPECT_FALSE(agent_query(agent, agent_message(AgentMsg::Ssh2SignRequest, std::string(AGENT_MAX_MESSAGE, 'd'))));
    EXPECT_EQ(sent, 0);
    // A failure message is still an answer at this level; judging its content is left to the
    // callers of agent_query.
    EXPECT_TRUE(agent_query(agent, agent_request_identities2()));
    EXPECT_EQ(sent, 1);
}

// --- loading key files into the agent

struct Asked {
    std::vector<std::string> comments;
    std::vector<bool> retries;
    std::vector<std::string> answers;  // given in turn; none left: the user gives up
    // The returned function keeps a pointer to this object, so the object has to outlive the
    // loader that uses it.
    KeyFileLoader::AskPassphrase ask() {
        return [this](const std::string &comment, bool retry) -> std::optional<SecretString> {
            comments.push_back(comment);
            retries.push_back(retry);
            // The question is recorded first, so the size is the number of this question. With two
            // answers, the second question takes index 1 and a third one gets no answer.
            if (comments.size() > answers.size())
                return std::nullopt;
            return SecretString(answers[comments.size() - 1]);
        };
    }
};

TEST(AgentKeyFiles, OnePassphraseForKeysThatShareIt) {
    AgentKeyring ring;
    // The first file uses up both answers: "typo" fails, and the retry opens it. The next two must
    // open with the remembered passphrase, the SSH-1 file among them, because a third question
    // would be recorded and then cancelled.
    Asked asked{.answers = {"typo", FIXTURE_PASSPHRASE}};
    KeyFileLoader loader(ring, asked.ask());
    using O = KeyFileLoader::Outcome;
    EXPECT_EQ(loader.add_file(fixture_path("rsa2048-enc.rvk")).outcome, O::Added);
    EXPECT_EQ(loader.add_file(fixture_path("dsa1024-enc.rvk")).outcome, O::Added);
    EXPECT_EQ(loader.add_file(fixture_path("rsa1-enc.key")).outcome, O::Added);
    EXPECT_EQ(loader.add_file(fixture_path("rsa2048.rvk")).outcome, O::AlreadyHeld);
    // Asked twice for the first key (the first answer was wrong), never again.
    EXPECT_EQ(asked.comments, (std::vector<std::string>{"rsa2048 fixture", "rsa2048 fixture"}));
    EXPECT_EQ(asked.retries, (std::vector<bool>{false, true}));
    // Four files but three keys: rsa2048.rvk holds the same key as rsa2048-enc.rvk.
    EXPECT_EQ(ring.size(), 3u);
}

TEST(AgentKeyFiles, CancelAndErrors) {
    AgentKeyring ring;
    // There are no answers here, so the first question is a cancel.
    Asked asked;
    KeyFileLoader loader(ring, asked.ask());
    using O = KeyFileLoader::Outcome;
    EXPECT_EQ(loader.add_file(fixture_path("rsa2048b-enc.rvk")).outcome, O::Cancelled);
    KeyFileLoader::Result r = loader.add_file(fixture_path("rsa2048.pem.pub"));
    EXPECT_EQ(r.outcome, O::Failed);
    EXPECT_EQ(r.error, "not a private key");
    r = loader.add_file(fixture_path("no-such-file"));
    EXPECT_EQ(r.error, "unable to open file");
    r = loader.add_file(fixture_path("ecdsa256.pub"));
    EXPECT_EQ(r.error, "not a private key");
    int old = 0;
    // The notice is told of the older format, but the key is loaded all the same.
    EXPECT_EQ(loader.add_file(fixture_path("rsa2048-v1.rvk"), {.old_format = [&] { old++; }}).outcome, O::Added);
    EXPECT_EQ(old, 1);
    EXPECT_EQ(loader.add_file(fixture_path("rsa1.key")).outcome, O::Added);
    // Only the last two files count; a cancelled or failed file must leave nothing in the ring.
    EXPECT_EQ(ring.size(), 2u);
}

// Other programs' files: OpenSSH's own, PEM and PKCS #8, clear and
// encrypted, with the passphrase asked once for all that share it and the
// wrong-passphrase retry as for this program's files.
TEST(AgentKeyFiles, OtherProgramsFiles) {
    AgentKeyring ring;
    Asked asked{.answers = {"typo", FIXTURE_PASSPHRASE}};
    KeyFileLoader loader(ring, asked.ask());
    using O = KeyFileLoader::Outcome;
    for (const char *file : {"ed25519-enc.key", "ecdsa384-enc.pem", "rsa2048-enc.p8", "dsa1024-openssh.key",
                             "ecdsa256.pem", "ecdsa521-des3.pem"})
        EXPECT_EQ(loader.add_file(fixture_path(file)).outcome, O::Added) << file;
    // The same keys again, in other files: already held.
    for (const char *file : {"ed25519.p8", "rsa2048.rvk", "ecdsa256-enc.key"})
        EXPECT_EQ(loader.add_file(fixture_path(file)).outcome, O::AlreadyHeld) << file;
    // Asked for the first key only (its comment from the .pub beside it).
    EXPECT_EQ(asked.comments, (std::vector<std::string>{"ed25519 fixture", "ed25519 fixture"}));
    EXPECT_EQ(asked.retries, (std::vector<bool>{false, true}));
    ASSERT_EQ(ring.size(), 6u);
    std::vector<AgentKeyring::Entry> entries = ring.entries();
    EXPECT_EQ(entries[0].comment, "ed25519 fixture");
    EXPECT_EQ(entries[1].comment, fixture_path("ecdsa384-enc.pem"));  // PEM has none and no .pub beside it
    EXPECT_EQ(entries[2].comment, "rsa2048 fixture");                 // from rsa2048-enc.p8.pub
    // A damaged file: the reader's text.
    TempDir dir;
    std::string bad = read_file(fixture_path("ed25519.key"));
    // Position 40 lies beyond the 35-character BEGIN line, in the base64 text, where an asterisk
    // is not allowed.
    bad[40] = '*';
    write_file(dir.path() + "/bad", bad);
    KeyFileLoader::Result r = loader.add_file(dir.path() + "/bad");
    EXPECT_EQ(r.outcome, O::Failed);
    EXPECT_EQ(r.error, "file format error");
}

// Comments are shown with their control characters visible: none of the
// bytes a terminal or a window would act on gets through.
TEST(AgentKeyText, ControlCharactersAreMadeVisible) {
    // A control character is shown as a caret and the character 0x40 above it: ESC, 0x1b, becomes
    // ^[ because 0x5b is the bracket.
    EXPECT_EQ(visible_text("k \033]0;x\007\033[2J"), "k ^[]0;x^G^[[2J");
    // The size is given because of the null inside. DEL has its own form, 0x80 to 0x9f are written
    // out in hex, and bytes from 0xa0 up stay as they are, since they may be letters.
    EXPECT_EQ(visible_text(std::string("a\0b\x7f\x9b\x80\xa0\xe9", 8)), "a^@b^?\\x9b\\x80\xa0\xe9");
    EXPECT_EQ(visible_text("\r\n\t"), "^M^J^I");
    for (int c = 0; c < 256; c++) {
        std::string shown = visible_text(std::string(1, char(c)));
        bool control = c < 0x20 || (c >= 0x7f && c < 0xa0);
        // A control byte grows to at least two characters and any other stays one, so the length
        // shows whether it was replaced.
        EXPECT_EQ(shown.size() > 1, control) << c;
        for (unsigned char s : shown)
            EXPECT_FALSE(s < 0x20 || (s >= 0x7f && s < 0xa0)) << c;
    }
    // The tab between fingerprint and comment is added by key_list_line; a tab in the comment
    // itself would come out as ^I, so the line keeps its two columns.
    EXPECT_EQ(key_list_line({.version = 2, .fingerprint = "ssh-dss 1024 aa", .comment = "a\033b"}),
              "ssh-dss 1024 aa\ta^[b");
}

}  // namespace

// The authentication layer alone, against packets the test plays as the
// server: the order of the methods, every message and prompt, the packets
// it sends (signatures checked with the keys), and servers and agents that
// misbehave.
#include <gtest/gtest.h>

#include "agent/keyring.h"
#include "crypto/sshalgs.h"
#include "authfixture.h"
#include "keys/keyfile.h"
#include "keys/keyfixtures.h"
#include "keys/userkey.h"
#include "ssh/sshtext.h"
#include "ssh/verexch.h"

namespace {

// A publickey request as the server reads it.
struct PkRequest {
    // A request that only offers a key leaves sig empty and is_signed false; the signed form
    // repeats the same fields and adds the signature at the end.
    std::string user, method, alg, blob, sig;
    bool is_signed = false;
    size_t sig_offset = 0;  // where the signature field starts in the payload
};
// Reads the fields strictly in wire order, so each read must stay in its place even when the value
// is dropped, as the service name is. The method is returned but not checked: callers must pass a
// packet they know to be a publickey request.
PkRequest parse_pk(const SentPacket &p) {
    WireReader r(p.payload);
    PkRequest q;
    q.user = r.string();
    r.string();
    q.method = r.string();
    q.is_signed = r.boolean();
    q.alg = r.string();
    q.blob = r.string();
    // Taken after the key blob and before the signature is read. The payload up to here is the
    // part the signature covers, and for an unsigned offer this is simply where parsing stopped.
    q.sig_offset = r.position();
    if (q.is_signed)
        q.sig = r.string();
    return q;
}
// What the client had to sign for this request (the session id as a string).
std::string signed_data(const FakeLink &link, const SentPacket &p, bool bare = false) {
    PkRequest q = parse_pk(p);
    // The signature covers the message number too, which SentPacket keeps in type and not in
    // payload, so it is put back in front. Cutting at sig_offset leaves out the signature field,
    // which cannot cover itself.
    std::string body = std::string(1, char(SSH2_MSG_USERAUTH_REQUEST)) + p.payload.substr(0, q.sig_offset);
    return auth_signed_data(link.sid, bare, body);
}
// Reads a key from the fixture directory, without a passphrase unless one is given. Tests load the
// same file a second time to have an independent copy to compare blobs with or to verify
// signatures.
Ssh2Key load_key(const std::string &name, Passphrase pp = std::nullopt) {
    Ssh2LoadResult r = user_key_load(fixture_path(name), pp);
    EXPECT_EQ(r.status, KeyLoadStatus::Loaded) << name << ": " << r.error;
    return std::move(*r.key);
}

// GoogleTest builds a new fixture object for each test, so the inherited cfg, svc and link start
// fresh. Tests that run several cases create a local AuthHarness for each one instead, so that
// prompts, events and packets of one case cannot satisfy the checks of the next.
class UserAuth : public ::testing::Test, public AuthHarness {};

TEST_F(UserAuth, ConfiguredNameIsAnnouncedAndNoneAcceptedMeansNoPrompt) {
    str_to_field(cfg.UserName, "alice");
    make();
    EXPECT_EQ(svc.stderr_text, "Using username \"alice\".\r\n");
    // ASSERT and not EXPECT, because the next check indexes sent[0] and must not run on an empty
    // list. The same pattern guards the indexed checks further down.
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(payload_strings(link.sent[0].payload), (std::vector<std::string>{"alice", "ssh-connection", "none"}));
    // Success in reply to "none" means the server wants no proof at all, so the login ends here
    // with an empty prompt list.
    server(SSH2_MSG_USERAUTH_SUCCESS);
    EXPECT_TRUE(link.has_event("Access granted"));
    EXPECT_TRUE(svc.prompts.empty());
    EXPECT_EQ(handed_over, std::vector<std::string>{"alice"});
}

TEST_F(UserAuth, NameTypedThenPasswordWithItsCamouflageInOneWrite) {
    make();
    ASSERT_EQ(svc.prompt_requests.size(), 1u);
    EXPECT_EQ(svc.prompt_requests[0].text, "login as: ");
    EXPECT_EQ(svc.prompt_requests[0].kind, PromptKind::Username);
    EXPECT_TRUE(svc.prompt_requests[0].echo);
    EXPECT_TRUE(link.sent.empty());  // nothing before the name
    type_answer("bob");
    EXPECT_EQ(last_method(), "none");
    // This failure answers "none" and only tells the client which methods exist. It is no
    // rejection, so the password prompt follows directly.
    failure("publickey,password");
    ASSERT_EQ(svc.prompt_requests.size(), 2u);
    EXPECT_EQ(svc.prompt_requests[1].text, "bob@example.org's password: ");
    EXPECT_FALSE(svc.prompt_requests[1].echo);
    EXPECT_EQ(svc.prompt_requests[1].kind, PromptKind::Password);
    type_answer("secret-pw");
    ASSERT_EQ(link.sent.size(), 3u);
    const SentPacket &pw = link.sent[1], &ign = link.sent[2];
    EXPECT_EQ(pw.type, SSH2_MSG_USERAUTH_REQUEST);
    // Both packets are queued as deferred and leave in a single flush. Sent apart, the size of the
    // password packet would show on the network.
    EXPECT_TRUE(pw.deferred && ign.deferred);
    EXPECT_EQ(link.flushes, 1u);
    // The password is the only stretch marked for blanking in the log.
    ASSERT_EQ(pw.regions.size(), 1u);
    EXPECT_EQ(pw.regions[0].kind, PktMark::Password);
    // The marked region takes in the length field as well, so the log does not reveal how long the
    // password is: 4 length bytes plus 9 characters make 13. The explicit 13 is needed because the
    // literal holds zero bytes.
    EXPECT_EQ(pw.payload.substr(pw.regions[0].offset, pw.regions[0].length), std::string("\0\0\0\x09secret-pw", 13));
    // The IGNORE fills the write up to 256 bytes in whole blocks.
    EXPECT_EQ(ign.type, SSH2_MSG_IGNORE);
    // Builds the password packet again to learn how many bytes it takes on the wire, since that
    // size, and not the payload's, decides how much filling remains. The 16 passed below is the
    // cipher block size.
    size_t pw_wire = link.wire_size(PktOut(SSH2_MSG_USERAUTH_REQUEST).bytes(pw.payload));
    EXPECT_EQ(WireReader(ign.payload).string().size(), auth_camouflage_length(pw_wire, 16));
    EXPECT_TRUE(link.has_event("Sent password"));
}

TEST(Camouflage, FillsTheWriteTo256BytesInWholeBlocks) {
    struct Case {
        // Adding block - 1 before rounding down amounts to rounding up: 250 bytes leave a gap of
        // 6, which becomes one block of 16. The types are unsigned, so 256 - 300 must not be
        // allowed to wrap to a huge length, and a block of 0 must not reach the rounding.
        size_t deferred, block, want;
    } cases[] = {
        {64, 16, 192},  // 256 - 64 + 15 = 207, down to a multiple of 16
        {64, 8, 192},   // 199 -> 192
        {250, 16, 16},  // 21 -> 16
        {256, 16, 0},   // 15 -> 0
        {300, 16, 0},   // negative
        {64, 0, 0},     // no cipher
    };
    for (const Case &c : cases)
        EXPECT_EQ(auth_camouflage_length(c.deferred, c.block), c.want) << c.deferred << "/" << c.block;
}

// A rejected password: "Access denied", then the name step again (the same
// name at once, or asked again with ChangeUsername).
TEST_F(UserAuth, RejectedPasswordStartsAgainFromTheName) {
    for (int change : {0, 1}) {
        SCOPED_TRACE(change);
        AuthHarness h;
        // With 0 the name "bob" is kept for the second round; with 1 the user is asked again and
        // can give another one.
        h.cfg.ChangeUsername = change;
        h.make();
        h.type_answer("bob");
        h.failure("password");
        h.type_answer("wrong");
        // The same message as two lines above now means a rejection, because a password has been
        // sent in between. Only the client's own state tells the two apart.
        h.failure("password");
        EXPECT_NE(h.svc.stderr_text.find("Access denied\r\n"), std::string::npos);
        EXPECT_TRUE(h.link.has_event("Access denied"));
        if (change) {
            EXPECT_EQ(h.svc.prompts.back(), "login as: ");
            h.type_answer("carol");
        } else {
            // No new prompt has appeared yet: the name was reused and "none" sent again without
            // input, so the last prompt is still the one that "wrong" answered.
            EXPECT_EQ(h.svc.prompts.back(), "bob@example.org's password: ");
        }
        EXPECT_EQ(h.last_method(), "none");
        EXPECT_EQ(payload_strings(h.last().payload)[0], change ? "carol" : "bob");
    }
}

TEST_F(UserAuth, BannerShownWithoutItsControlCharacters) {
    str_to_field(cfg.UserName, "u");
    make();
    // Drops the "Using username" line, so that the comparison below covers the banner alone.
    svc.stderr_text.clear();
    // The literal is split after \x9b because a hex escape would otherwise run on into the digits
    // of "31m". ESC, BEL and the 8-bit CSI vanish while the printable rest of each sequence stays
    // as harmless text. CR passes through and LF becomes CR LF, so the final CR LF comes out as CR
    // CR LF.
    banner("Welcome\x1b]0;owned\x07\x1b[2J\x9b" "31m\nline two\r\n");
    EXPECT_EQ(svc.stderr_text, "Welcome]0;owned[2J31m\r\nline two\r\r\n");
}

// The standard's banners are UTF-8: a terminal reading UTF-8 keeps every
// character but the controls (C1 ones too, as characters), while one reading
// a single-byte code page keeps only bytes that cannot be controls.
TEST(UntrustedText, Utf8AndSingleByteTerminals) {
    // Each input runs through one mode. Tab and DEL are dropped like other controls, while LF
    // becomes CR LF. A broken UTF-8 sequence loses only its own bytes: in the "\xe2" "A\n" row the
    // lone lead byte goes and the A after it is kept. Split literals end a hex escape before a
    // character that could extend it.
    struct Case {
        const char *in;
        bool utf8;
        const char *out;
    } cases[] = {
        {"caf\xc3\xa9\t|", true, "caf\xc3\xa9|"},
        {"caf\xc3\xa9\t|", false, "caf\xc3\xa9|"},
        // U+00DB is C3 9B: one character in UTF-8, an 8-bit CSI byte otherwise.
        {"\xc3\x9b" "31m", true, "\xc3\x9b" "31m"},
        {"\xc3\x9b" "31m", false, "\xc3" "31m"},
        {"\xc2\x9b" "2J|\x1b[0m", true, "2J|[0m"},  // U+009B, the C1 CSI, goes
        {"\x9b" "2J\xe2\x82", true, "2J"},           // malformed bytes go
        {"\xe2" "A\n", true, "A\r\n"},
        {"\xf0\x9f\x98\x80 ok\x7f", true, "\xf0\x9f\x98\x80 ok"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ssh_untrusted_text(c.in, c.utf8), c.out) << c.in << " " << c.utf8;
}

TEST_F(UserAuth, KeyboardInteractiveTwoPromptsOneResponse) {
    str_to_field(cfg.UserName, "u");
    make();
    // Both methods are offered and keyboard-interactive is listed first, and it is tried before
    // the password.
    failure("keyboard-interactive,password");
    EXPECT_EQ(last_method(), "keyboard-interactive");
    // Several SSH login methods reuse the same message numbers, so the link has to know which
    // method is running to give a number its right meaning.
    EXPECT_EQ(link.context & CTX_AUTH_MASK, uint32_t(CTX_AUTH_KBDINT));
    std::string req;
    // The field order is name, instruction, language tag, prompt count, then a text and an echo
    // flag for each prompt. The ESC in the name checks that server text is filtered here as it is
    // in banners.
    WireWriter(req).string("Realm\x1b[H").string("Two answers").string("").u32(2).string("One: ").boolean(true).string("Two: ").boolean(false);
    svc.stderr_text.clear();
    server(SSH2_MSG_USERAUTH_INFO_REQUEST, req);
    EXPECT_EQ(svc.stderr_text, "Realm[H\r\nTwo answers\r\n");
    // The prompts are put to the user one at a time, so the second is not requested until the
    // first has its answer.
    ASSERT_EQ(svc.prompt_requests.size(), 1u);
    EXPECT_EQ(svc.prompt_requests[0].text, "One: ");
    EXPECT_TRUE(svc.prompt_requests[0].echo);
    size_t before = link.sent.size();
    type_answer("first");
    EXPECT_EQ(link.sent.size(), before);  // nothing until the last answer
    EXPECT_FALSE(svc.prompt_requests[1].echo);
    type_answer("second");
    ASSERT_EQ(count(SSH2_MSG_USERAUTH_INFO_RESPONSE), 1u);
    const SentPacket &r = last();
    EXPECT_EQ(r.type, SSH2_MSG_USERAUTH_INFO_RESPONSE);
    // The count 2, then each answer with its own length: 4 + 4 + 5 + 4 + 6 = 23 bytes.
    EXPECT_EQ(r.payload, std::string("\0\0\0\2\0\0\0\5first\0\0\0\6second", 23));
    ASSERT_EQ(r.regions.size(), 1u);  // both answers, blanked in the log
    // The region begins after the four count bytes, so the log still shows how many answers went
    // out but none of their text or lengths.
    EXPECT_EQ(r.regions[0].offset, 4u);
    server(SSH2_MSG_USERAUTH_SUCCESS);
    EXPECT_EQ(handed_over.size(), 1u);
}

TEST_F(UserAuth, KeyboardInteractiveOddRequests) {
    struct Case {
        const char *what;
        std::string request;
        std::vector<std::string> prompts;  // as shown
    };
    std::string zero, longp, missing, huge;
    // A request with zero prompts is valid, and the server waits for a response to it. Without an
    // empty one the login would hang.
    WireWriter(zero).string("").string("").string("").u32(0);
    // The 600 characters are cut to 491 and a 20-character marker is added, so the prompt shown is
    // 511 characters long and still ends in a colon and a space.
    WireWriter(longp).string("").string("").string("").u32(1).string(std::string(600, 'p')).boolean(false);
    // The prompt declares 1000 bytes but only 3 follow. A fixed text takes the place of what could
    // not be read, and the user can still answer.
    WireWriter(missing).string("").string("").string("").u32(1).u32(1000).bytes("abc");
    // Claims 0xFFFFFFFF prompts with data for one. The client has to stop at the end of the packet
    // and must not size anything by the claimed count.
    WireWriter(huge).string("").string("").string("").u32(0xFFFFFFFF).string("P: ").boolean(false);
    Case cases[] = {
        {"no prompts: answered at once", zero, {}},
        {"600 bytes: cut", longp, {std::string(491, 'p') + "<prompt truncated>: "}},
        {"declared past the end: missing", missing, {"<server failed to send prompt>: "}},
        {"a count the packet cannot hold", huge, {"P: "}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AuthHarness h;
        str_to_field(h.cfg.UserName, "u");
        h.make();
        h.failure("keyboard-interactive");
        h.server(SSH2_MSG_USERAUTH_INFO_REQUEST, c.request);
        for (size_t i = 0; i < c.prompts.size(); i++) {
            // Checked before each answer, so the case also fails if prompts come up early or
            // together.
            ASSERT_EQ(h.svc.prompts.size(), i + 1);
            EXPECT_EQ(h.svc.prompts[i], c.prompts[i]);
            h.type_answer("x");
        }
        EXPECT_EQ(h.svc.prompts.size(), c.prompts.size());
        ASSERT_EQ(h.last().type, SSH2_MSG_USERAUTH_INFO_RESPONSE);
        // The response counts the prompts that were really shown: 1 for the huge case, whatever
        // the request claimed, and 0 for the empty one.
        EXPECT_EQ(WireReader(h.last().payload).u32(), c.prompts.size());
    }
}

TEST_F(UserAuth, KeyboardInteractiveSuccessAtOnceAndRefusalAndAuthKIOff) {
    {
        AuthHarness h;
        str_to_field(h.cfg.UserName, "u");
        h.make();
        h.failure("keyboard-interactive");
        // Success arrives with no INFO_REQUEST before it, so the client must accept it while it
        // still waits for the first set of prompts.
        h.server(SSH2_MSG_USERAUTH_SUCCESS);
        EXPECT_TRUE(h.link.has_event("Access granted"));
        EXPECT_EQ(h.handed_over.size(), 1u);
    }
    {
        AuthHarness h;
        str_to_field(h.cfg.UserName, "u");
        h.make();
        h.failure("keyboard-interactive,password");
        // A failure before any INFO_REQUEST means that the server turned down the method, not an
        // answer of the user's. It is therefore only logged, and the password is tried next.
        h.failure("password");
        EXPECT_TRUE(h.link.has_event("Keyboard-interactive authentication refused"));
        EXPECT_EQ(h.svc.stderr_text.find("Access denied"), std::string::npos);  // refused quietly
        EXPECT_EQ(h.svc.prompts.back(), "u@example.org's password: ");
    }
    {
        AuthHarness h;
        str_to_field(h.cfg.UserName, "u");
        h.cfg.AuthKI = 0;
        h.make();
        h.failure("keyboard-interactive,password");
        // The single request is the opening "none": with AuthKI off the method is skipped even
        // though the server offers it.
        EXPECT_EQ(h.count(SSH2_MSG_USERAUTH_REQUEST), 1u);
        EXPECT_EQ(h.svc.prompts.back(), "u@example.org's password: ");
    }
}

TEST_F(UserAuth, PartialSuccessAsksForMore) {
    str_to_field(cfg.UserName, "u");
    make();
    failure("password");
    type_answer("pw");
    // The true flag marks partial success: the password was right but does not suffice. The client
    // must go on with the methods in this new list and must not report a denial or return to the
    // name.
    failure("keyboard-interactive", true);
    EXPECT_NE(svc.stderr_text.find("Further authentication required\r\n"), std::string::npos);
    EXPECT_EQ(svc.stderr_text.find("Access denied"), std::string::npos);
    EXPECT_EQ(last_method(), "keyboard-interactive");
}

TEST_F(UserAuth, NoMethodLeftDisconnectsWithAnError) {
    str_to_field(cfg.UserName, "u");
    make();
    // The client attempts neither of these methods here, so the first failure already ends the
    // login. Terminal, event log and disconnect packet each carry their own wording, which is why
    // they are checked one by one.
    failure("hostbased,gssapi-with-mic");
    EXPECT_NE(svc.stderr_text.find("No supported authentication methods left to try!\r\n"), std::string::npos);
    EXPECT_TRUE(link.has_event("No supported authentications offered. Disconnecting"));
    ASSERT_EQ(last().type, SSH2_MSG_DISCONNECT);
    WireReader r(last().payload);
    EXPECT_EQ(r.u32(), 11u);
    EXPECT_EQ(r.string(), "No supported authentication methods available");
    EXPECT_EQ(link.fatal_text, "No supported authentication methods left to try!");
}

TEST_F(UserAuth, CommandLinePasswordUsedOnceThenUnableToAuthenticate) {
    str_to_field(cfg.UserName, "u");
    // Stands for a run where nobody can type: once the one queued answer is used, the next
    // password prompt is refused instead of waiting.
    svc.refuse_when_out = true;
    svc.answers.push_back("from-command-line");
    make();
    failure("password");
    EXPECT_EQ(last_method(), "password");
    failure("password");  // rejected: the name again, and "none"
    EXPECT_EQ(last_method(), "none");
    // This answers the second "none" and makes the client want a password again. The queue is
    // empty by now, so it disconnects rather than sending the rejected password once more.
    failure("password");
    ASSERT_EQ(last().type, SSH2_MSG_DISCONNECT);
    WireReader r(last().payload);
    EXPECT_EQ(r.u32(), 11u);
    EXPECT_EQ(r.string(), "No more passwords available to try");
    EXPECT_EQ(link.fatal_text, "Unable to authenticate");
}

TEST_F(UserAuth, StrangePacketsEndItUnknownOnesAreLeftToTheTransport) {
    str_to_field(cfg.UserName, "u");
    make();
    server(200);  // already answered with UNIMPLEMENTED below
    EXPECT_EQ(link.fatals, 0);
    // The eight zero bytes form a well-shaped body, channel 0 with empty data, so the packet is
    // refused for its type and not for its contents.
    server(SSH2_MSG_CHANNEL_DATA, std::string(8, '\0'));
    EXPECT_EQ(link.fatal_text, "Strange packet received during authentication: type 94");
    // Nothing more happens afterwards.
    size_t n = link.sent.size();
    failure("password");
    EXPECT_EQ(link.sent.size(), n);
}

TEST_F(UserAuth, GlobalRequestsDuringTheLoginAreRefusedAndTheWaitGoesOn) {
    str_to_field(cfg.UserName, "u");
    make();
    std::string want, quiet;
    // The boolean is the want-reply flag. Only the first request asks for an answer, so the
    // failure count must still be 1 after the second: an unasked reply could be matched to the
    // wrong request by the server.
    WireWriter(want).string("keepalive@openssh.com").boolean(true);
    WireWriter(quiet).string("hostkeys-00@openssh.com").boolean(false);
    server(SSH2_MSG_GLOBAL_REQUEST, want);
    EXPECT_EQ(last().type, SSH2_MSG_REQUEST_FAILURE);
    server(SSH2_MSG_GLOBAL_REQUEST, quiet);
    EXPECT_EQ(count(SSH2_MSG_REQUEST_FAILURE), 1u);
    server(SSH2_MSG_USERAUTH_SUCCESS);
    EXPECT_EQ(link.fatals, 0);
    EXPECT_TRUE(link.has_event("Access granted"));
}

TEST_F(UserAuth, PasswordChangeRequested) {
    str_to_field(cfg.UserName, "u");
    make();
    failure("password");
    type_answer("old-pw");
    std::string req;
    WireWriter(req).string("Password expired\x1b[2J").string("");
    svc.stderr_text.clear();
    // Arrives in place of success or failure, as the answer to the password just sent. Its text
    // comes from the server and is filtered before it is shown.
    server(SSH2_MSG_USERAUTH_PASSWD_CHANGEREQ, req);
    EXPECT_EQ(svc.stderr_text, "Password expired[2J\r\n");
    EXPECT_EQ(svc.prompts.back(), "Enter new password: ");
    type_answer("new-1");
    EXPECT_EQ(svc.prompts.back(), "Confirm new password: ");
    // The mismatch sends nothing and goes back to the first of the two prompts, so "new-3" has to
    // be typed twice below.
    type_answer("new-2");
    EXPECT_NE(svc.stderr_text.find("Passwords do not match\r\n"), std::string::npos);
    type_answer("new-3");
    type_answer("new-3");
    // Searches for the last login request instead of using last(), because a password packet can
    // be followed by its IGNORE filler.
    const SentPacket *change = nullptr;
    for (const SentPacket &p : link.sent)
        if (p.type == SSH2_MSG_USERAUTH_REQUEST)
            change = &p;
    ASSERT_NE(change, nullptr);
    WireReader r(change->payload);
    EXPECT_EQ(r.string(), "u");
    r.string();
    EXPECT_EQ(r.string(), "password");
    // True marks a change of password. The old one must come before the new one, and it is the
    // text typed before the server asked for the change, so the client has to keep it through the
    // failed confirmation.
    EXPECT_TRUE(r.boolean());
    EXPECT_EQ(r.string(), "old-pw");
    EXPECT_EQ(r.string(), "new-3");
    EXPECT_TRUE(r.at_end());
    EXPECT_TRUE(change->deferred);
    server(SSH2_MSG_USERAUTH_SUCCESS);
    EXPECT_TRUE(link.has_event("Access granted"));
}

// ---- public keys ----

class UserAuthKeys : public UserAuth {
  protected:
    // This reaches only the fixture's own cfg. Tests that create a local AuthHarness have to set
    // the name there themselves, or they would stop at the "login as: " prompt.
    void SetUp() override { str_to_field(cfg.UserName, "u"); }
};

TEST_F(UserAuthKeys, AgentSecondKeyAcceptedBannerBetweenOfferAndAnswer) {
    AgentKeyring ring;
    // The order of adding decides the numbering: the RSA key is offered as #0 and the DSA key as
    // #1.
    ring.add(load_key("rsa2048.rvk"));
    ring.add(load_key("dsa1024.rvk"));
    make(std::make_unique<KeyringTransport>(ring));
    failure("publickey,password");
    EXPECT_TRUE(link.has_event("Zintrel is running. Requesting keys."));
    EXPECT_TRUE(link.has_event("Zintrel has 2 SSH2 keys"));
    EXPECT_TRUE(link.has_event("Trying Zintrel key #0"));
    PkRequest first = parse_pk(last());
    EXPECT_FALSE(first.is_signed);
    EXPECT_EQ(first.alg, "ssh-rsa");
    // A failure after an unsigned offer refuses that one key, so the client moves on to the next
    // key before it considers other methods.
    failure("publickey,password");
    EXPECT_TRUE(link.has_event("Key refused"));
    EXPECT_TRUE(link.has_event("Trying Zintrel key #1"));
    PkRequest second = parse_pk(last());
    EXPECT_EQ(second.alg, "ssh-dss");
    size_t offers = count(SSH2_MSG_USERAUTH_REQUEST);
    // A banner before the answer is shown, and not taken for a refusal.
    banner("hello\n");
    EXPECT_EQ(count(SSH2_MSG_USERAUTH_REQUEST), offers);
    std::string pkok;
    // The server accepts an offer by sending back its algorithm and blob, so the test copies both
    // from the request it has just parsed.
    WireWriter(pkok).string(second.alg).string(second.blob);
    server(SSH2_MSG_USERAUTH_PK_OK, pkok);
    // One search across both lines also proves the order, the banner first, and that the client's
    // message starts on a line of its own.
    EXPECT_NE(svc.stderr_text.find("hello\r\nAuthenticating with public key \"dsa1024 fixture\" from agent\r\n"),
              std::string::npos);
    PkRequest signed_req = parse_pk(last());
    ASSERT_TRUE(signed_req.is_signed);
    EXPECT_EQ(signed_req.blob, second.blob);
    EXPECT_TRUE(load_key("dsa1024.rvk").verify(signed_req.sig, signed_data(link, last())));
    EXPECT_TRUE(link.has_event("Sending Zintrel's response"));
    server(SSH2_MSG_USERAUTH_SUCCESS);
    EXPECT_EQ(handed_over.size(), 1u);
}

// An agent that says what the test wants.
struct ScriptedAgent : AgentTransport {
    // Replies are handed out in order whatever the request was: the first goes to the key list
    // request, the second to the sign request. Once they run out, nullopt plays an agent that
    // gives no answer.
    std::vector<std::string> answers;
    size_t asked = 0;
    bool present() override { return true; }
    std::optional<std::string> transact(std::string_view) override {
        if (asked >= answers.size())
            return std::nullopt;
        return answers[asked++];
    }
};
std::string agent_answer(uint8_t code, const std::string &body) {
    std::string m;
    // The length counts the code byte as well as the body, hence the + 1: a body of 3 bytes is
    // announced as 4. In the cases below code 12 carries a key list and 14 a signature.
    WireWriter(m).u32(uint32_t(body.size() + 1)).u8(code).bytes(body);
    return m;
}

TEST_F(UserAuthKeys, UntrustedAgentAnswersEndTheAttemptAndTheNextMethodFollows) {
    std::string blob = load_key("rsa2048.rvk").public_blob();
    std::string one_key, thousand, past_end, too_long, short_sig;
    WireWriter(one_key).u32(1).string(blob).string("c");
    WireWriter(thousand).u32(1000).string(blob).string("c");
    WireWriter(past_end).u32(1).u32(0xFFFF).bytes("ssh-rsa");
    WireWriter(too_long).u32(1).string(std::string(9000, 'k')).string("c");
    // Both lengths claim too much: 18 bytes follow the outer 40, and 3 follow the inner 400.
    WireWriter(short_sig).u32(40).string("ssh-rsa").u32(400).bytes("abc");
    struct Case {
        const char *what;
        std::vector<std::string> answers;
        // Tells whether the key list is good enough for an offer to be sent. If it is, the fault
        // lies in the signing step, which is reached only after the server accepts the key.
        bool offered;
    } cases[] = {
        {"a count of 1000 with one key", {agent_answer(12, thousand)}, false},
        {"a blob length past the end", {agent_answer(12, past_end)}, false},
        {"longer than the agreed limit", {agent_answer(12, too_long)}, false},
        {"a signature shorter than its string", {agent_answer(12, one_key), agent_answer(14, short_sig)}, true},
        {"no answer to the sign request", {agent_answer(12, one_key)}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AuthHarness h;
        str_to_field(h.cfg.UserName, "u");
        auto agent = std::make_unique<ScriptedAgent>();
        agent->answers = c.answers;
        h.make(std::move(agent));
        h.failure("publickey,password");
        if (c.offered) {
            std::string pkok;
            WireWriter(pkok).string("ssh-rsa").string(blob);
            h.server(SSH2_MSG_USERAUTH_PK_OK, pkok);
            EXPECT_TRUE(h.link.has_event("Zintrel failed to answer challenge"));
        } else {
            EXPECT_TRUE(h.link.has_event("Zintrel's key list could not be used"));
        }
        // A bad agent costs only its own method. The client reaches the password prompt from the
        // list it already holds, with no further failure from the server.
        EXPECT_EQ(h.link.fatals, 0);
        ASSERT_FALSE(h.svc.prompts.empty());
        EXPECT_EQ(h.svc.prompts.back(), "u@example.org's password: ");
    }
}

TEST_F(UserAuthKeys, KeyFileWithPassphraseWrongThenRight) {
    str_to_field(cfg.PublicKeyFile.path, fixture_path("rsa2048-enc.rvk"));
    make();
    EXPECT_TRUE(link.has_event("Reading private key file \""));
    failure("publickey,password");
    PkRequest offer = parse_pk(last());
    EXPECT_FALSE(offer.is_signed);
    Ssh2Key key = load_key("rsa2048-enc.rvk", FIXTURE_PASSPHRASE);
    // The offer already carries the right public key although no passphrase has been asked for.
    // Only the test needed it, to load the private half.
    EXPECT_EQ(offer.blob, key.public_blob());
    EXPECT_TRUE(link.has_event("Offered public key"));
    std::string pkok;
    WireWriter(pkok).string(offer.alg).string(offer.blob);
    server(SSH2_MSG_USERAUTH_PK_OK, pkok);
    EXPECT_TRUE(link.has_event("Offer of public key accepted"));
    EXPECT_NE(svc.stderr_text.find("Authenticating with public key \"rsa2048 fixture\"\r\n"), std::string::npos);
    // The first prompt of this login comes after the server has accepted the key, so nobody types
    // a passphrase for a key that would be refused.
    ASSERT_EQ(svc.prompt_requests.size(), 1u);
    EXPECT_EQ(svc.prompt_requests[0].text, "Passphrase for key \"rsa2048 fixture\": ");
    EXPECT_EQ(svc.prompt_requests[0].kind, PromptKind::Passphrase);
    EXPECT_FALSE(svc.prompt_requests[0].echo);
    type_answer("not it");
    EXPECT_NE(svc.stderr_text.find("Wrong passphrase\r\n"), std::string::npos);
    // With a wrong passphrase there is nothing to sign, so the client starts again with "none", as
    // it does after a rejected password.
    EXPECT_EQ(last_method(), "none");
    // Offered again on the next pass.
    failure("publickey,password");
    EXPECT_FALSE(parse_pk(last()).is_signed);
    server(SSH2_MSG_USERAUTH_PK_OK, pkok);
    type_answer(FIXTURE_PASSPHRASE);
    PkRequest req = parse_pk(last());
    ASSERT_TRUE(req.is_signed);
    EXPECT_TRUE(key.verify(req.sig, signed_data(link, last())));
    // A refused signature: "Access denied", and the password comes next.
    failure("password");
    EXPECT_NE(svc.stderr_text.find("Access denied\r\n"), std::string::npos);
    EXPECT_EQ(svc.prompts.back(), "u@example.org's password: ");
}

// An RSA key signs with the SHA-2 algorithm the server's server-sig-algs
// name (the offer, the signed request and the signature all say so), and
// with "ssh-rsa" when it names none; an agent asked for SHA-2 that answers
// otherwise has not answered. Other keys sign as their type says.
bool verifies_as(const char *sig_alg, const std::string &blob, const std::string &sig, const std::string &data) {
    // The verifier is looked up by signature algorithm and not from the blob, because an RSA key
    // blob names "ssh-rsa" even when the signature is SHA-2.
    const ssh_signkey *alg = ssh_signkey_by_name(sig_alg);
    auto u = [](const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); };
    void *pub = alg->new_key(u(blob), int(blob.size()));
    bool good = pub && alg->verify(pub, u(sig), int(sig.size()), u(data), int(data.size())) == 1;
    // The key made from the blob belongs to this function and must be freed here. A blob that
    // gives no key counts as a failed check, and there is nothing to free.
    if (pub)
        alg->free_key(pub);
    return good;
}

TEST_F(UserAuthKeys, SignatureAlgorithmFromServerSigAlgs) {
    struct Case {
        // The first row lists SHA-256 before SHA-512 and still expects SHA-512, so the client's
        // preference decides and not the server's order. The second prefers SHA-256 to "ssh-rsa",
        // and the last two show that RSA names do not affect other key types.
        const char *what, *key_file, *sig_algs, *want;
        bool agent;
    } cases[] = {
        {"RSA file, SHA-2 named", "rsa2048-openssh.key", "ssh-ed25519,rsa-sha2-256,rsa-sha2-512", "rsa-sha2-512", false},
        {"RSA file, SHA-256 only", "rsa2048.pem", "rsa-sha2-256,ssh-rsa", "rsa-sha2-256", false},
        {"RSA file, nothing named", "rsa2048.rvk", "", "ssh-rsa", false},
        {"RSA in the agent, SHA-2 named", "rsa2048.rvk", "rsa-sha2-512,rsa-sha2-256", "rsa-sha2-512", true},
        {"RSA in the agent, SHA-256 only", "rsa2048.rvk", "rsa-sha2-256", "rsa-sha2-256", true},
        {"Ed25519 file", "ed25519.key", "rsa-sha2-512", "ssh-ed25519", false},
        {"ECDSA in the agent", "ecdsa521.key", "rsa-sha2-512", "ecdsa-sha2-nistp521", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AuthHarness h;
        str_to_field(h.cfg.UserName, "u");
        h.link.sig_algs = c.sig_algs;
        Ssh2Key key = load_key(c.key_file);
        AgentKeyring ring;
        if (c.agent) {
            ring.add(load_key(c.key_file));
            h.make(std::make_unique<KeyringTransport>(ring));
        } else {
            str_to_field(h.cfg.PublicKeyFile.path, fixture_path(c.key_file));
            h.make();
        }
        h.failure("publickey");
        PkRequest offer = parse_pk(h.last());
        EXPECT_EQ(offer.alg, c.want);
        EXPECT_EQ(offer.blob, key.public_blob());
        std::string pkok;
        WireWriter(pkok).string(offer.alg).string(offer.blob);
        h.server(SSH2_MSG_USERAUTH_PK_OK, pkok);
        PkRequest req = parse_pk(h.last());
        ASSERT_TRUE(req.is_signed);
        EXPECT_EQ(req.alg, c.want);
        EXPECT_EQ(key_blob_algorithm(req.sig), c.want);
        // Checking the names alone would pass a SHA-1 signature with a SHA-2 label, so the
        // signature is also verified with the wanted algorithm.
        EXPECT_TRUE(verifies_as(c.want, req.blob, req.sig, signed_data(h.link, h.last())));
    }
    // An agent that signs "ssh-rsa" though SHA-2 was asked for.
    AuthHarness h;
    str_to_field(h.cfg.UserName, "u");
    h.link.sig_algs = "rsa-sha2-512";
    Ssh2Key key = load_key("rsa2048.rvk");
    std::string list, sig;
    WireWriter(list).u32(1).string(key.public_blob()).string("c");
    // What was signed does not matter here. The case turns on the "ssh-rsa" name inside the
    // signature, which differs from the "rsa-sha2-512" of the offer.
    WireWriter(sig).string(key.sign("whatever"));
    auto agent = std::make_unique<ScriptedAgent>();
    agent->answers = {agent_answer(12, list), agent_answer(14, sig)};
    h.make(std::move(agent));
    h.failure("publickey,password");
    std::string pkok;
    WireWriter(pkok).string("rsa-sha2-512").string(key.public_blob());
    h.server(SSH2_MSG_USERAUTH_PK_OK, pkok);
    EXPECT_TRUE(h.link.has_event("Zintrel failed to answer challenge"));
    ASSERT_FALSE(h.svc.prompts.empty());
    EXPECT_EQ(h.svc.prompts.back(), "u@example.org's password: ");
}

TEST_F(UserAuthKeys, KeyFileRefusedUnusableOrOld) {
    {
        SCOPED_TRACE("refused offer");
        AuthHarness h;
        str_to_field(h.cfg.UserName, "u");
        str_to_field(h.cfg.PublicKeyFile.path, fixture_path("dsa1024.rvk"));
        h.make();
        h.failure("publickey,password");
        // The first failure answers "none" and brings the offer; this second one refuses it.
        h.failure("publickey,password");
        EXPECT_NE(h.svc.stderr_text.find("Server refused our key\r\n"), std::string::npos);
        EXPECT_TRUE(h.link.has_event("Server refused public key"));
        EXPECT_EQ(h.svc.prompts.back(), "u@example.org's password: ");
    }
    {
        SCOPED_TRACE("no SSH-2 key");
        AuthHarness h;
        str_to_field(h.cfg.UserName, "u");
        std::string path = fixture_path("rsa1.key");
        str_to_field(h.cfg.PublicKeyFile.path, path);
        h.make();
        // The terminal message shows at most the first 150 characters of the path, so the expected
        // text is cut the same way to hold for a long fixture directory.
        EXPECT_NE(h.svc.stderr_text.find("Unable to use key file \"" + path.substr(0, 150) + "\" (SSH1 private key)\r\n"),
                  std::string::npos);
        EXPECT_TRUE(h.link.has_event("Unable to use this key file (SSH1 private key)"));
        h.failure("publickey,password");
        EXPECT_EQ(h.svc.prompts.back(), "u@example.org's password: ");
    }
    {
        SCOPED_TRACE("old format: told once, signed anyway");
        AuthHarness h;
        str_to_field(h.cfg.UserName, "u");
        str_to_field(h.cfg.PublicKeyFile.path, fixture_path("rsa2048-v1.rvk"));
        // Set before make(), so that it is in force when the request is signed. The matching true
        // passed to signed_data below builds the expected data in the same form.
        h.link.quirk_bits = QUIRK_PKSESSID2;
        h.make();
        h.failure("publickey");
        PkRequest offer = parse_pk(h.last());
        std::string pkok;
        WireWriter(pkok).string(offer.alg).string(offer.blob);
        h.server(SSH2_MSG_USERAUTH_PK_OK, pkok);
        PkRequest req = parse_pk(h.last());
        ASSERT_TRUE(req.is_signed);
        // The session id without its length, as the quirk asks.
        EXPECT_TRUE(load_key("rsa2048-v1.rvk").verify(req.sig, signed_data(h.link, h.last(), true)));
        // The file is used for the offer and again for the signature, yet the warning must come
        // only once.
        EXPECT_EQ(h.svc.old_key_file_warnings, 1);
    }
}

// A comment "k ESC ] 0 ; x BEL ESC [ 2 J" would retitle and clear the window.
TEST_F(UserAuthKeys, ControlLadenCommentsAreShownVisibly) {
    // Comments are shown in caret notation, ESC as ^[ and BEL as ^G, whereas banners lose such
    // bytes. The user can see that the name of the key holds something odd.
    const std::string shown = "Authenticating with public key \"k ^[]0;x^G^[[2J\"";
    {
        SCOPED_TRACE("key file");
        AuthHarness h;
        str_to_field(h.cfg.UserName, "u");
        str_to_field(h.cfg.PublicKeyFile.path, fixture_path("dsa1024-ctrl.rvk"));
        h.make();
        h.failure("publickey");
        PkRequest offer = parse_pk(h.last());
        std::string pkok;
        WireWriter(pkok).string(offer.alg).string(offer.blob);
        h.server(SSH2_MSG_USERAUTH_PK_OK, pkok);
        EXPECT_NE(h.svc.stderr_text.find(shown + "\r\n"), std::string::npos) << h.svc.stderr_text;
        // Looks through the whole terminal output, so a raw ESC in any other message would fail
        // the test too.
        EXPECT_EQ(h.svc.stderr_text.find('\x1b'), std::string::npos);
    }
    {
        SCOPED_TRACE("agent");
        AgentKeyring ring;
        ring.add(load_key("dsa1024-ctrl.rvk"));
        AuthHarness h;
        str_to_field(h.cfg.UserName, "u");
        h.make(std::make_unique<KeyringTransport>(ring));
        h.failure("publickey");
        PkRequest offer = parse_pk(h.last());
        std::string pkok;
        WireWriter(pkok).string(offer.alg).string(offer.blob);
        h.server(SSH2_MSG_USERAUTH_PK_OK, pkok);
        EXPECT_NE(h.svc.stderr_text.find(shown + " from agent\r\n"), std::string::npos) << h.svc.stderr_text;
        EXPECT_EQ(h.svc.stderr_text.find('\x1b'), std::string::npos);
    }
}

TEST(Signature, RsaPaddedToTheModulusWhenTheQuirkAsks) {
    std::string blob, sig;
    // The modulus takes 5 bytes, but the leading zero only keeps the number positive, so its real
    // length is 4. That is the length a padded signature must reach.
    WireWriter(blob).string("ssh-rsa").string("\x01").string(std::string("\0\xC1\x02\x03\x04", 5));
    WireWriter(sig).string("ssh-rsa").string("\x05\x06");
    PktOut plain(50), padded(50);
    auth_append_signature(plain, blob, sig, false);
    auth_append_signature(padded, blob, sig, true);
    EXPECT_EQ(WireReader(plain.payload()).string(), sig);
    std::string want;
    // The 2-byte signature gets two zero bytes in front, which leaves its value unchanged. The
    // lengths around it must grow as well: the whole string goes from 17 to 19 bytes.
    WireWriter(want).string("ssh-rsa").string(std::string("\0\0\x05\x06", 4));
    EXPECT_EQ(WireReader(padded.payload()).string(), want);
    // DSA signatures are never touched.
    std::string dblob, dsig;
    WireWriter(dblob).string("ssh-dss").string("p").string("q");
    WireWriter(dsig).string("ssh-dss").string(std::string(40, 'x'));
    PktOut d(50);
    // The padding is asked for with true, yet the bytes must come out as they went in, because the
    // key type in the blob is not RSA.
    auth_append_signature(d, dblob, dsig, true);
    EXPECT_EQ(WireReader(d.payload()).string(), dsig);
}

}  // namespace

// Server packets, agent answers and typed answers, interleaved as the input
// says, into the authentication layer: whatever comes, it must end with an
// answer, a fatal error or a wait, never a crash or a read past a packet.
//
// Input: one byte of settings, then items: a tag byte (0 a packet: type,
// 16-bit length, payload; 1 an agent answer: 16-bit length, bytes; 2 the
// user answers the open prompt with the next byte's worth of text).
#include <memory>
#include <string>

#include "config/settings.h"
#include "crypto/sshrand.h"
#include "ssh/authfixture.h"  // tests/ssh
#include "ssh/verexch.h"

namespace {

struct FuzzAgent : AgentTransport {
    std::deque<std::string> answers;
    bool present() override { return true; }
    std::optional<std::string> transact(std::string_view) override {
        if (answers.empty())
            return std::nullopt;
        std::string a = std::move(answers.front());
        answers.pop_front();
        return a;
    }
};

struct Reader {
    const uint8_t *p;
    size_t n;
    bool take(size_t k, std::string_view *out) {
        if (k > n)
            return false;
        *out = std::string_view(reinterpret_cast<const char *>(p), k);
        p += k;
        n -= k;
        return true;
    }
    bool u8(uint8_t *v) {
        std::string_view s;
        if (!take(1, &s))
            return false;
        *v = uint8_t(s[0]);
        return true;
    }
    bool u16(size_t *v) {
        std::string_view s;
        if (!take(2, &s))
            return false;
        *v = size_t(uint8_t(s[0])) << 8 | uint8_t(s[1]);
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static ScopedConfigDir dir;
    static Config base = [] {
        pool_init();
        Config c{};
        settings_load_defaults(&c);
        return c;
    }();
    if (size < 1)
        return 0;
    Config cfg = base;
    uint8_t flags = data[0];
    if (flags & 1)
        str_to_field(cfg.UserName, "fuzz");
    cfg.AuthKI = (flags >> 1) & 1;
    cfg.ChangeUsername = (flags >> 2) & 1;
    if (flags & 8)
        str_to_field(cfg.PublicKeyFile.path, std::string(RAVOK_KEY_FIXTURES) + "/rsa2048-enc.rvk");
    FakeServices svc;
    FakeLink link;
    link.quirk_bits = (flags & 0x10 ? QUIRK_RSAPAD2 : 0) | (flags & 0x20 ? QUIRK_PKSESSID2 : 0);
    std::string host = "fuzz.example";
    SshLayerContext ctx{.services = svc, .cfg = cfg, .host = host, .port = 22};
    auto agent = std::make_unique<FuzzAgent>();
    FuzzAgent *ag = flags & 0x40 ? agent.get() : nullptr;
    Ssh2UserAuth auth(link, ctx, ag ? std::move(agent) : nullptr, nullptr);
    auth.start();
    Reader r{data + 1, size - 1};
    uint8_t tag;
    while (link.fatals == 0 && r.u8(&tag)) {
        switch (tag % 3) {
        case 0: {
            uint8_t type;
            size_t len;
            std::string_view body;
            if (!r.u8(&type) || !r.u16(&len) || !r.take(len, &body))
                return 0;
            // A heap copy of exactly the packet, so any over-read shows.
            std::unique_ptr<char[]> copy(new char[body.size() + 1]);
            std::copy(body.begin(), body.end(), copy.get());
            PktIn p{.type = type, .payload = std::string_view(copy.get(), body.size()), .sequence = 0};
            auth.handle_packet(p);
            break;
        }
        case 1: {
            size_t len;
            std::string_view body;
            if (!r.u16(&len) || !r.take(len, &body))
                return 0;
            if (ag)
                ag->answers.emplace_back(body);
            break;
        }
        case 2: {
            uint8_t len;
            std::string_view text;
            if (!r.u8(&len) || !r.take(len % 16, &text))
                return 0;
            svc.answers.emplace_back(text);
            if (auto wake = std::move(svc.wake_prompt)) {
                svc.wake_prompt = nullptr;
                wake();
            }
            break;
        }
        }
    }
    return 0;
}

#include "ssh/authpackets2.h"

#include "base/wire.h"
#include "ssh/packet.h"

AuthFailure auth_parse_failure(std::string_view payload) {
    WireReader r(payload);
    AuthFailure f;
    std::string_view methods = r.string();
    if (r.ok())
        f.methods.assign(methods);
    // A payload that ends right after the list keeps its methods and counts as no partial success.
    f.partial = r.boolean();
    if (!r.ok())
        f.partial = false;
    return f;
}

bool auth_method_listed(std::string_view list, std::string_view name) {
    while (true) {
        size_t comma = list.find(',');
        // Without a comma, substr takes the whole rest, so the last item is compared too. "rsa"
        // does not match the item "rsa-sha2-256".
        if (list.substr(0, comma) == name)
            return true;
        if (comma == std::string_view::npos)
            return false;
        list.remove_prefix(comma + 1);
    }
}

std::string auth_parse_banner(std::string_view payload) {
    WireReader r(payload);
    std::string_view text = r.string();
    return r.ok() ? std::string(text) : std::string();
}

InfoRequest auth_parse_info_request(std::string_view payload) {
    WireReader r(payload);
    InfoRequest q;
    // Each field is read on its own: one missing field does not hide the next.
    // A string declared longer than what is left is missing; reading goes
    // on behind its length field.
    auto field = [&r]() -> std::string {
        // Read on a copy, so that a failed read leaves r where the field began.
        WireReader probe = r;
        std::string_view s = probe.string();
        if (probe.ok()) {
            r = probe;
            return std::string(s);
        }
        if (r.remaining() >= 4)
            r.bytes(4);
        return {};
    };
    q.name = field();
    q.instruction = field();
    field();  // language tag
    uint32_t count = r.u32();
    if (!r.ok())
        return q;
    // Five bytes is the least a prompt takes. With 12 bytes left and a count of 1000, 12 / 5 gives
    // 2 prompts.
    size_t fits = r.remaining() / 5;
    if (count > fits)
        count = uint32_t(fits);
    q.prompts.reserve(count);
    for (uint32_t i = 0; i < count; i++) {
        InfoPrompt p;
        std::string text = field();
        if (text.empty())
            p.text = "<server failed to send prompt>: ";
        else if (text.size() <= AUTH_PROMPT_MAX)
            p.text = std::move(text);
        else
            p.text = text.substr(0, AUTH_PROMPT_MAX) + "<prompt truncated>: ";
        // A missing echo flag leaves echo false, so the user's typing stays hidden.
        WireReader probe = r;
        bool echo = probe.boolean();
        if (probe.ok()) {
            p.echo = echo;
            r = probe;
        }
        q.prompts.push_back(std::move(p));
    }
    return q;
}

std::string auth_parse_passwd_changereq(std::string_view payload) {
    WireReader r(payload);
    std::string_view text = r.string();
    return r.ok() ? std::string(text) : std::string();
}

size_t auth_camouflage_length(size_t deferred, size_t block) {
    if (block == 0)
        return 0;
    // Signed, because deferred may exceed 256. With 100 bytes deferred and blocks of 16, 156 + 15
    // = 171 is rounded down to 160, and the write reaches 260. With 300 deferred the sum is -29
    // and no padding is needed.
    long long len = (256 - (long long)deferred) + ((long long)block - 1);
    if (len <= 0)
        return 0;
    return size_t(len - len % (long long)block);
}

void auth_append_signature(PktOut &pkt, std::string_view public_blob, std::string_view signature, bool rsa_pad) {
    if (rsa_pad) {
        WireReader key(public_blob);
        std::string_view alg = key.string();
        key.string();  // e
        std::string_view n = key.string();
        // An mpint with its top bit set carries a leading zero byte, which is not part of the
        // modulus length: 257 bytes here count as 256.
        while (!n.empty() && n[0] == 0)
            n.remove_prefix(1);
        WireReader sig(signature);
        std::string_view sig_alg = sig.string();
        std::string_view s = sig.string();
        bool rsa_sig = sig_alg == "ssh-rsa" || sig_alg == "rsa-sha2-256" || sig_alg == "rsa-sha2-512";
        // A 255-byte signature under a 256-byte modulus gets one zero byte in front. Whatever does
        // not parse, is not RSA or is long enough already falls through and is appended unchanged.
        if (key.ok() && sig.ok() && alg == "ssh-rsa" && rsa_sig && s.size() < n.size()) {
            std::string padded;
            WireWriter w(padded);
            w.string(sig_alg).u32(uint32_t(n.size()));
            padded.append(n.size() - s.size(), '\0');
            padded.append(s);
            pkt.string(padded);
            return;
        }
    }
    pkt.string(signature);
}

std::string auth_signed_data(std::string_view session_id, bool bare_session_id, std::string_view request_body) {
    std::string d;
    if (bare_session_id)
        d.append(session_id);
    else
        WireWriter(d).string(session_id);
    d.append(request_body);
    return d;
}

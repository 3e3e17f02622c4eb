#include "ssh/kexneg.h"

#include <cstring>

#include "base/misc.h"
#include "crypto/sshalgs.h"
#include "crypto/sshrand.h"
#include "ssh/packetzlib.h"
#include "ssh/sshmsg.h"
#include "ssh/verexch.h"

namespace {

const KexMethod kex_gex_sha1 = {"diffie-hellman-group-exchange-sha1", KexFamily::GroupExchange, &ssh_sha1};
const KexMethod kex_group1_sha1 = {"diffie-hellman-group1-sha1", KexFamily::FixedGroup, &ssh_sha1};
const KexMethod *const kex_table[] = {&kex_gex_sha1, &kex_group1_sha1};

const CompressionMethod comp_zlib_openssh = {
    .name = ssh_zlib_openssh.name,
    .make_compressor = zlib_packet_compressor,
    .make_decompressor = zlib_packet_decompressor,
    .text_name = ssh_zlib_openssh.text_name,
    .delayed = true,
};
const CompressionMethod comp_zlib = {
    .name = ssh_zlib.name,
    .make_compressor = zlib_packet_compressor,
    .make_decompressor = zlib_packet_decompressor,
    .text_name = ssh_zlib.text_name,
    .delayed = false,
};
const CompressionMethod comp_none = {
    .name = ssh_comp_none.name,
    .make_compressor = nullptr,
    .make_decompressor = nullptr,
    .text_name = nullptr,
    .delayed = false,
};
// OpenSSH offers only the delayed form, so it goes ahead of plain "zlib".
const CompressionMethod *const compression_table[] = {&comp_zlib_openssh, &comp_zlib, &comp_none};

std::string join_names(const std::vector<std::string_view> &names) {
    std::string out;
    for (std::string_view n : names) {
        if (!out.empty())
            out += ',';
        out.append(n);
    }
    return out;
}

}  // namespace

bool name_in_list(std::string_view name, std::string_view list) {
    size_t start = 0;
    while (start <= list.size() && !list.empty()) {
        size_t end = list.find(',', start);
        if (end == std::string_view::npos)
            end = list.size();
        if (list.substr(start, end - start) == name)
            return true;
        start = end + 1;
    }
    return false;
}

Ssh2Preferences ssh2_preferences(const Config &cfg, uint32_t quirks) {
    Ssh2Preferences p;
    for (const KexMethod *k : kex_table)
        if (!(k->family == KexFamily::GroupExchange && (quirks & QUIRK_DHGEX2)))
            p.kex.push_back(k);
    for (const ssh_signkey *k : hostkey_list)
        p.hostkey.push_back(k);
    for (int i = 0; i < CIPHER_MAX; i++) {
        int code = cfg.CipherList[i];
        if (code == CIPHER_WARN) {
            // A threshold in last place has nothing behind it.
            if (i < CIPHER_MAX - 1)
                p.ciphers.push_back({nullptr});
            continue;
        }
        if (code == CIPHER_DES && !cfg.SSH2DES)
            continue;
        const ssh2_ciphers *family = ssh2_cipher_family(code);
        for (int j = 0; family && j < family->nciphers; j++)
            p.ciphers.push_back({family->list[j]});
    }
    const ssh_mac *const *macs = (quirks & QUIRK_HMAC2) ? buggymac_list : mac_list;
    for (int i = 0; i < MAC_LIST_LEN; i++)
        p.macs.push_back(macs[i]);
    // Compression on: the compressed forms first. Off: "none" first, the
    // others still accepted from a server that insists on them.
    for (const CompressionMethod *c : compression_table)
        if (bool(c->make_compressor) == bool(cfg.Compression))
            p.compression.push_back(c);
    for (const CompressionMethod *c : compression_table)
        if (bool(c->make_compressor) != bool(cfg.Compression))
            p.compression.push_back(c);
    return p;
}

PktOut ssh2_build_kexinit(const Ssh2Preferences &prefs) {
    PktOut p(SSH2_MSG_KEXINIT);
    unsigned char cookie[16];
    pool_bytes(cookie, 16);
    p.bytes(std::string_view(reinterpret_cast<char *>(cookie), 16));
    std::vector<std::string_view> names;
    for (const KexMethod *k : prefs.kex)
        names.push_back(k->name);
    p.string(join_names(names));
    names.clear();
    for (const ssh_signkey *k : prefs.hostkey)
        names.push_back(k->name);
    p.string(join_names(names));
    names.clear();
    for (const CipherPref &c : prefs.ciphers)
        if (c.cipher)
            names.push_back(c.cipher->name);
    std::string ciphers = join_names(names);
    p.string(ciphers).string(ciphers);
    names.clear();
    for (const ssh_mac *m : prefs.macs)
        names.push_back(m->name);
    std::string macs = join_names(names);
    p.string(macs).string(macs);
    names.clear();
    for (const CompressionMethod *c : prefs.compression)
        names.push_back(c->name);
    std::string comp = join_names(names);
    p.string(comp).string(comp);
    p.string("").string("");
    p.boolean(false).u32(0);
    return p;
}

std::string ssh2_negotiate(const Ssh2Preferences &prefs, std::string_view server_kexinit, Ssh2Choice *choice) {
    *choice = Ssh2Choice();
    WireReader r(server_kexinit);
    r.bytes(16);  // cookie
    std::string_view lists[10];
    for (std::string_view &l : lists)
        l = r.string();
    bool guess_follows = r.boolean();
    r.u32();
    if (!r.ok())
        return "Server's key exchange packet is truncated";
    auto available = [](std::string_view l) { return l.empty() ? std::string("(null)") : std::string(l); };

    for (const KexMethod *k : prefs.kex)
        if (name_in_list(k->name, lists[0])) {
            choice->kex = k;
            break;
        }
    if (!choice->kex)
        return "Couldn't agree a key exchange algorithm (available: " + available(lists[0]) + ")";
    for (const ssh_signkey *k : prefs.hostkey)
        if (name_in_list(k->name, lists[1])) {
            choice->hostkey = k;
            break;
        }
    if (!choice->hostkey)
        return "Couldn't agree a host key algorithm (available: " + available(lists[1]) + ")";

    static const char *const dirs[2] = {"client-to-server", "server-to-client"};
    for (int d = 0; d < 2; d++) {
        bool warn = false;
        for (const CipherPref &c : prefs.ciphers) {
            if (!c.cipher) {
                warn = true;
            } else if (name_in_list(c.cipher->name, lists[2 + d])) {
                choice->cipher[d] = c.cipher;
                choice->cipher_warn[d] = warn;
                break;
            }
        }
        if (!choice->cipher[d])
            return str_format("Couldn't agree a %s cipher (available: %s)", dirs[d], available(lists[2 + d]).c_str());
    }
    for (int d = 0; d < 2; d++) {
        for (const ssh_mac *m : prefs.macs)
            if (name_in_list(m->name, lists[4 + d])) {
                choice->mac[d] = m;
                break;
            }
        if (!choice->mac[d])
            return str_format("Couldn't agree a %s MAC algorithm (available: %s)", dirs[d],
                              available(lists[4 + d]).c_str());
    }
    for (int d = 0; d < 2; d++) {
        for (const CompressionMethod *c : prefs.compression)
            if (name_in_list(c->name, lists[6 + d])) {
                choice->compression[d] = c;
                break;
            }
        if (!choice->compression[d])
            return str_format("Couldn't agree a %s compression algorithm (available: %s)", dirs[d],
                              available(lists[6 + d]).c_str());
    }
    // A guess is right when the server's first choices are the agreed ones.
    if (guess_follows) {
        auto first = [](std::string_view l) { return l.substr(0, l.find(',')); };
        choice->ignore_guess = first(lists[0]) != choice->kex->name || first(lists[1]) != choice->hostkey->name;
    }
    return {};
}

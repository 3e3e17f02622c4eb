/*
 * Turns the user's settings into ordered algorithm lists, writes those lists into our KEXINIT, and
 * picks from them against the server's KEXINIT. The same Ssh2Preferences must serve both the
 * packet and the choice, or the choice could fall on something we never offered. A null or empty
 * entry in a list marks the warning threshold: it is left out of the packet, and in the choice it
 * sets the warn flag for whatever is found behind it. Our order decides throughout; the server's
 * order matters only for judging its guessed packet. The tables are constant, and the lists hold
 * pointers into them rather than copies.
 */
#include "ssh/kexneg.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/misc.h"
#include "crypto/ecnist.h"
#include "crypto/sshalgs.h"
#include "crypto/sshrand.h"
#include "ssh/packetzlib.h"
#include "ssh/sshmsg.h"
#include "ssh/verexch.h"

namespace {

// Key exchanges, by the KexList entry that offers them.
const KexMethod kex_curve25519_sha256 = {.name = "curve25519-sha256", .family = KexFamily::Curve25519,
                                         .hash = &ssh_sha256};
// Differs from the entry above in name alone; both are offered, as a server may know just one of
// them.
const KexMethod kex_curve25519_libssh = {.name = "curve25519-sha256@libssh.org", .family = KexFamily::Curve25519,
                                         .hash = &ssh_sha256};
const KexMethod kex_nistp256 = {.name = "ecdh-sha2-nistp256", .family = KexFamily::Ecdh, .hash = &ssh_sha256,
                                .curve = &ec_p256, .text_name = "NIST P-256"};
const KexMethod kex_nistp384 = {.name = "ecdh-sha2-nistp384", .family = KexFamily::Ecdh, .hash = &ssh_sha384,
                                .curve = &ec_p384, .text_name = "NIST P-384"};
const KexMethod kex_nistp521 = {.name = "ecdh-sha2-nistp521", .family = KexFamily::Ecdh, .hash = &ssh_sha512,
                                .curve = &ec_p521, .text_name = "NIST P-521"};
const KexMethod kex_gex_sha256 = {.name = "diffie-hellman-group-exchange-sha256",
                                  .family = KexFamily::GroupExchange, .hash = &ssh_sha256};
const KexMethod kex_group16 = {.name = "diffie-hellman-group16-sha512", .family = KexFamily::FixedGroup,
                               .hash = &ssh_sha512, .group = DHGroup::Group16};
const KexMethod kex_group18 = {.name = "diffie-hellman-group18-sha512", .family = KexFamily::FixedGroup,
                               .hash = &ssh_sha512, .group = DHGroup::Group18};
const KexMethod kex_group14_sha256 = {.name = "diffie-hellman-group14-sha256", .family = KexFamily::FixedGroup,
                                      .hash = &ssh_sha256, .group = DHGroup::Group14};
const KexMethod kex_group14_sha1 = {.name = "diffie-hellman-group14-sha1", .family = KexFamily::FixedGroup,
                                    .hash = &ssh_sha1, .group = DHGroup::Group14};
const KexMethod kex_gex_sha1 = {.name = "diffie-hellman-group-exchange-sha1", .family = KexFamily::GroupExchange,
                                .hash = &ssh_sha1};
const KexMethod kex_group1_sha1 = {.name = "diffie-hellman-group1-sha1", .family = KexFamily::FixedGroup,
                                   .hash = &ssh_sha1, .group = DHGroup::Group1};

// One setting stands for several methods, which are offered in the order of the vector.
struct KexEntry {
    int id;
    std::vector<const KexMethod *> methods;
};
// Looked up by id, so the order of the rows has no effect; the user's list ranks the rows, and the
// order inside a row ranks its methods.
const KexEntry kex_entries[] = {
    {KEX_CURVE25519, {&kex_curve25519_sha256, &kex_curve25519_libssh}},
    {KEX_ECDH, {&kex_nistp256, &kex_nistp384, &kex_nistp521}},
    {KEX_DHGEX_SHA256, {&kex_gex_sha256}},
    {KEX_DHGROUP16, {&kex_group16}},
    {KEX_DHGROUP18, {&kex_group18}},
    {KEX_DHGROUP14_SHA256, {&kex_group14_sha256}},
    {KEX_DHGROUP14_SHA1, {&kex_group14_sha1}},
    {KEX_DHGEX_SHA1, {&kex_gex_sha1}},
    {KEX_DHGROUP1, {&kex_group1_sha1}},
};

// Host-key algorithms, by the HostKeyList entry that offers them.
struct HostKeyEntry {
    int id;
    std::vector<const ssh_signkey *> algs;
};
// The order inside a row is the order of preference, as with the key exchanges: SHA-512 signatures
// are offered before SHA-256 ones for RSA.
const HostKeyEntry hostkey_entries[] = {
    {HK_ED25519, {&ssh_ed25519}},
    {HK_ECDSA, {&ssh_ecdsa_nistp256, &ssh_ecdsa_nistp384, &ssh_ecdsa_nistp521}},
    {HK_RSA_SHA2, {&ssh_rsa_sha512, &ssh_rsa_sha256}},
    {HK_RSA_SHA1, {&ssh_rsa}},
    {HK_DSA, {&ssh_dss}},
};

// The SSH-2 families of the CipherList entries that are authenticated ciphers.
const ssh2_aead_ciphers *aead_family(int code) {
    // Null sends the caller on to ssh2_cipher_family, so a new authenticated family needs a case
    // here to be found.
    switch (code) {
    case CIPHER_CHACHA20:
        return &ssh2_chacha20;
    case CIPHER_AESGCM:
        return &ssh2_aesgcm;
    default:
        return nullptr;
    }
}

// MACs, encrypt-then-MAC first (it checks the packet before anything is
// decrypted), then the SHA-2 ones; the short-keyed HMAC-SHA1 replaces all of
// them for the servers that need it.
const ssh_mac *const modern_macs[] = {&ssh_hmac_sha256_etm, &ssh_hmac_sha512_etm, &ssh_hmac_sha256,
                                      &ssh_hmac_sha512,     &ssh_hmac_sha1_etm,   &ssh_hmac_sha1,
                                      &ssh_hmac_md5,        &ssh_mac_none};

// Shares its factories with plain zlib; the name and the delayed flag are what set the two apart.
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
// The null make_compressor is what ssh2_preferences tests to tell this entry from the compressing
// ones.
const CompressionMethod comp_none = {
    .name = ssh_comp_none.name,
    .make_compressor = nullptr,
    .make_decompressor = nullptr,
    .text_name = nullptr,
    .delayed = false,
};
// OpenSSH offers only the delayed form, so it goes ahead of plain "zlib".
const CompressionMethod *const compression_table[] = {&comp_zlib_openssh, &comp_zlib, &comp_none};

// No names give an empty string, which is how an empty list goes on the wire.
std::string join_names(const std::vector<std::string_view> &names) {
    std::string out;
    for (std::string_view n : names) {
        if (!out.empty())
            out += ',';
        out.append(n);
    }
    return out;
}

// Walks one of our lists in order against the server's: the first entry it
// offers, and whether a threshold (a null entry) came before it.
template <class T> const T *choose(const std::vector<const T *> &ours, std::string_view theirs, bool *warn) {
    // With ours as A, null, B, a server offering "B,A" gets A without a warning, and one offering
    // only "B" gets B with one. Without a match *warn is left as it was.
    bool seen = false;
    for (const T *e : ours) {
        if (!e)
            seen = true;
        else if (name_in_list(e->name, theirs)) {
            *warn = seen;
            return e;
        }
    }
    return nullptr;
}

}  // namespace

// Null for a warning entry, so callers test is_warning before they use the name.
const char *CipherPref::name() const { return aead ? aead->name : cipher ? cipher->name : nullptr; }
const char *CipherPref::text_name() const { return aead ? aead->text_name : cipher ? cipher->text_name : nullptr; }
int CipherPref::block_size() const { return aead ? aead->blksize : cipher ? cipher->blksize : 0; }
// A warning entry needs 0 bits. The cap affects only authenticated ciphers with keys longer than
// 256 bits.
int CipherPref::key_bits() const {
    // ChaCha20-Poly1305's 512 bits are two 256-bit keys.
    return aead ? std::min(aead->keylen, 256) : cipher ? cipher->keylen : 0;
}

// Compares whole items, so "hmac-sha1" is not found in "hmac-sha1-96". An empty list holds
// nothing, not even an empty name.
bool name_in_list(std::string_view name, std::string_view list) {
    size_t start = 0;
    // start may equal the size after a trailing comma: for "a," the second pass looks at an empty
    // item at position 2, then start becomes 3 and the loop ends.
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

Ssh2Preferences ssh2_preferences(const Config &cfg, uint32_t quirks, const HostKeyCached &cached) {
    Ssh2Preferences p;
    auto threshold = [](int i, int count) { return i < count - 1; };  // a last one has nothing behind it
    for (int i = 0; i < KEX_MAX; i++) {
        int id = cfg.KexList[i];
        if (id == KEX_WARN) {
            if (threshold(i, KEX_MAX))
                p.kex.push_back(nullptr);
            continue;
        }
        // An id without a row adds nothing. Under QUIRK_DHGEX2 the group-exchange methods are left
        // out here, so they are neither offered nor chosen.
        for (const KexEntry &e : kex_entries)
            if (e.id == id)
                for (const KexMethod *k : e.methods)
                    if (!(k->family == KexFamily::GroupExchange && (quirks & QUIRK_DHGEX2)))
                        p.kex.push_back(k);
    }
    for (int i = 0; i < HK_MAX; i++) {
        int id = cfg.HostKeyList[i];
        if (id == HK_WARN) {
            if (threshold(i, HK_MAX))
                p.hostkey.push_back(nullptr);
            continue;
        }
        for (const HostKeyEntry &e : hostkey_entries)
            if (e.id == id)
                p.hostkey.insert(p.hostkey.end(), e.algs.begin(), e.algs.end());
    }
    // The callback may be empty, and then the user's order stands.
    if (cached) {
        // Stable: known ones first, each part in the user's order; nothing
        // crosses the threshold.
        auto end = std::find(p.hostkey.begin(), p.hostkey.end(), nullptr);
        // With A, B, null, C and keys cached for B and C, the result is B, A, null, C. Without a
        // threshold, end is the end of the list and the whole of it is sorted this way.
        std::stable_partition(p.hostkey.begin(), end, [&](const ssh_signkey *k) { return cached(k->keytype); });
    }
    for (int i = 0; i < CIPHER_MAX; i++) {
        int code = cfg.CipherList[i];
        if (code == CIPHER_WARN) {
            if (threshold(i, CIPHER_MAX))
                p.ciphers.push_back({});
            continue;
        }
        // Single DES needs its own setting as well as a place in the list.
        if (code == CIPHER_DES && !cfg.SSH2DES)
            continue;
        // One setting brings in each cipher of its family, in the family's own order.
        if (const ssh2_aead_ciphers *af = aead_family(code)) {
            for (int j = 0; j < af->nciphers; j++)
                p.ciphers.push_back({.aead = af->list[j]});
            continue;
        }
        const ssh2_ciphers *family = ssh2_cipher_family(code);
        // A code with no SSH-2 family gives null and adds nothing.
        for (int j = 0; family && j < family->nciphers; j++)
            p.ciphers.push_back({.cipher = family->list[j]});
    }
    // The quirk swaps the whole MAC list; the two are not merged.
    if (quirks & QUIRK_HMAC2)
        p.macs.assign(buggymac_list, buggymac_list + MAC_LIST_LEN);
    else
        p.macs.assign(std::begin(modern_macs), std::end(modern_macs));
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

// Writes the fields in the fixed order in which ssh2_negotiate reads the server's: cookie, ten
// name lists, the guess flag and a reserved number.
PktOut ssh2_build_kexinit(const Ssh2Preferences &prefs, bool first) {
    PktOut p(SSH2_MSG_KEXINIT);
    unsigned char cookie[16];
    // The cookie must be fresh for each KEXINIT, since it makes our share of the exchange hash
    // different every time.
    pool_bytes(cookie, 16);
    p.bytes(std::string_view(reinterpret_cast<char *>(cookie), 16));
    std::vector<std::string_view> names;
    for (const KexMethod *k : prefs.kex)
        if (k)
            names.push_back(k->name);
    // These names go into the packet but not into prefs, so choose can never pick one as a key
    // exchange.
    if (first) {
        names.push_back(EXT_INFO_CLIENT);
        names.push_back(KEX_STRICT_CLIENT);
    }
    p.string(join_names(names));
    names.clear();
    for (const ssh_signkey *k : prefs.hostkey)
        if (k)
            names.push_back(k->name);
    p.string(join_names(names));
    names.clear();
    for (const CipherPref &c : prefs.ciphers)
        if (!c.is_warning())
            names.push_back(c.name());
    std::string ciphers = join_names(names);
    // Client-to-server and server-to-client are separate lists on the wire; we offer the same in
    // both, as for MACs and compression below.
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
    // The two language lists, one for each direction, are left empty.
    p.string("").string("");
    // False says that no guessed key-exchange packet follows ours; the zero is the reserved field.
    p.boolean(false).u32(0);
    return p;
}

// Stops at the first kind that cannot be agreed, so after an error choice may be partly filled and
// should not be used.
std::string ssh2_negotiate(const Ssh2Preferences &prefs, std::string_view server_kexinit, Ssh2Choice *choice) {
    *choice = Ssh2Choice();
    WireReader r(server_kexinit);
    r.bytes(16);  // cookie
    // In wire order: 0 key exchange, 1 host key, 2 and 3 ciphers, 4 and 5 MACs, 6 and 7
    // compression, 8 and 9 languages. Of each pair the first is client-to-server, hence the 2 + d,
    // 4 + d and 6 + d below.
    std::string_view lists[10];
    for (std::string_view &l : lists)
        l = r.string();
    bool guess_follows = r.boolean();
    // The reserved number is read only so that a packet cut off before its end fails the check
    // that follows.
    r.u32();
    if (!r.ok())
        return "Server's key exchange packet is truncated";
    auto available = [](std::string_view l) { return l.empty() ? std::string("(null)") : std::string(l); };

    choice->kex = choose(prefs.kex, lists[0], &choice->kex_warn);
    if (!choice->kex)
        return "Couldn't agree a key exchange algorithm (available: " + available(lists[0]) + ")";
    choice->hostkey = choose(prefs.hostkey, lists[1], &choice->hostkey_warn);
    if (!choice->hostkey)
        return "Couldn't agree a host key algorithm (available: " + available(lists[1]) + ")";
    // Only recorded here; a server without it is still negotiated with as usual.
    choice->server_strict = name_in_list(KEX_STRICT_SERVER, lists[0]);

    static const char *const dirs[2] = {"client-to-server", "server-to-client"};
    // The directions are settled separately and may end up with different ciphers, each with its
    // own warn flag.
    for (int d = 0; d < 2; d++) {
        bool warn = false;
        for (const CipherPref &c : prefs.ciphers) {
            if (c.is_warning()) {
                warn = true;
            } else if (name_in_list(c.name(), lists[2 + d])) {
                choice->cipher[d] = c;
                choice->cipher_warn[d] = warn;
                break;
            }
        }
        // The entry is still the empty one from the reset above, which means that no cipher
        // matched; a warning marker is never stored as a choice.
        if (choice->cipher[d].is_warning())
            return str_format("Couldn't agree a %s cipher (available: %s)", dirs[d], available(lists[2 + d]).c_str());
    }
    for (int d = 0; d < 2; d++) {
        // An authenticated cipher is its own MAC: the server's list for this
        // direction is not looked at, as OpenSSH does.
        if (choice->cipher[d].aead)
            continue;
        // MACs have no threshold, so the first of ours that the server lists is taken without a
        // warning. This needs the ciphers settled first.
        for (const ssh_mac *m : prefs.macs)
            if (name_in_list(m->name, lists[4 + d])) {
                choice->mac[d] = m;
                break;
            }
        if (!choice->mac[d])
            return str_format("Couldn't agree a %s MAC algorithm (available: %s)", dirs[d],
                              available(lists[4 + d]).c_str());
    }
    // Both directions need a method, even if it is "none", whose entry is not null although its
    // factories are.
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
        // Without a comma find gives npos, and substr then returns the whole list.
        auto first = [](std::string_view l) { return l.substr(0, l.find(',')); };
        // If the server lists "A,B" and our order picks B, its guess was made for A and must be
        // dropped. A host-key mismatch alone is enough to drop it too.
        choice->ignore_guess = first(lists[0]) != choice->kex->name || first(lists[1]) != choice->hostkey->name;
    }
    return {};
}

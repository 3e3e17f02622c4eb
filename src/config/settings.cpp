/*
 * Moves the settings of a named session between the store and a Config record. One table pairs
 * each stored key with a kind, a byte offset into Config and a default; loading and saving both
 * walk it from top to bottom, and a switch on the kind picks the conversion in each direction. The
 * two switches must stay inverses of each other, or a value would change on each round trip.
 * Loading ends with fix-ups that need the whole record, such as an older key and the size limits.
 * The same name tables that parse the preference lists also answer name lookups for callers, and
 * the session list is built from the store's enumeration.
 */
#include "config/settings.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "config/storage.h"
#include "config/cmdline.h"

namespace {

// Protocol keywords in the order the loader matches them.
struct ProtocolName {
    int number;
    const char *keyword;
};
// "default" is deliberately absent from these keywords: it matches nothing, so the loader keeps
// the start-up protocol and port.
constexpr ProtocolName protocol_names[] = {
    {PROTOCOL_SSH, "ssh"},       {PROTOCOL_TELNET, "telnet"}, {PROTOCOL_RLOGIN, "rlogin"},
    {PROTOCOL_RAW, "raw"},       {PROTOCOL_VASHEL, "vashel"},
};

// An ordered preference list stored as names joined by ",": the names in
// their default order. A stored list that lacks an entry marked `front`
// gets it in front (so sessions saved before it existed prefer it); any
// other missing entry is appended in default order.
struct PrefName {
    // Compared exactly, including case, and written back as is. Changing a name makes lists
    // already stored under the old one lose that entry's position.
    const char *name;
    int id;
    bool front;
};
struct PrefList {
    const char *key;
    const PrefName *names;
    int count;
    // The array at this offset must hold at least `count` ints, since reading fills that many.
    size_t offset;    // of the int array in Config
    size_t text_max;  // longest stored text read, with its terminator
};

// The entries marked front also lead the table, so an empty stored list yields exactly this order:
// chacha20, aesgcm, aes and so on.
constexpr PrefName cipher_names[] = {
    {"chacha20", CIPHER_CHACHA20, true}, {"aesgcm", CIPHER_AESGCM, true}, {"aes", CIPHER_AES, false},
    {"blowfish", CIPHER_BLOWFISH, false}, {"3des", CIPHER_3DES, false},   {"WARN", CIPHER_WARN, false},
    {"des", CIPHER_DES, false},
};
// "WARN" is an ordinary entry here: it has an id, takes a position in the list and is stored by
// name like the others.
constexpr PrefName kex_names[] = {
    {"curve25519", KEX_CURVE25519, false},
    {"ecdh", KEX_ECDH, false},
    {"dh-gex-sha256", KEX_DHGEX_SHA256, false},
    {"dh-group16-sha512", KEX_DHGROUP16, false},
    {"dh-group18-sha512", KEX_DHGROUP18, false},
    {"dh-group14-sha256", KEX_DHGROUP14_SHA256, false},
    {"WARN", KEX_WARN, false},
    {"dh-group14-sha1", KEX_DHGROUP14_SHA1, false},
    {"dh-gex-sha1", KEX_DHGEX_SHA1, false},
    {"dh-group1-sha1", KEX_DHGROUP1, false},
};
constexpr PrefName hostkey_names[] = {
    {"ed25519", HK_ED25519, false}, {"ecdsa", HK_ECDSA, false},    {"rsa-sha2", HK_RSA_SHA2, false},
    {"WARN", HK_WARN, false},       {"rsa-sha1", HK_RSA_SHA1, false}, {"dss", HK_DSA, false},
};
// The lists below take their counts from the MAX constants, and loops index the tables by those
// counts. A new id without a name here stops the build instead of reading past a table.
static_assert(std::size(cipher_names) == CIPHER_MAX && std::size(kex_names) == KEX_MAX &&
              std::size(hostkey_names) == HK_MAX);

// The limit must exceed the text of a complete list. All seven cipher names with six commas take
// 42 characters, and the ten KEX names with nine commas take 131.
constexpr PrefList cipher_prefs = {"Cipher", cipher_names, CIPHER_MAX, offsetof(Config, CipherList), 80};
constexpr PrefList kex_prefs = {"KEX", kex_names, KEX_MAX, offsetof(Config, KexList), 256};
constexpr PrefList hostkey_prefs = {"HostKey", hostkey_names, HK_MAX, offsetof(Config, HostKeyList), 256};

// Linear search by id. Null means the id is not in this list; write_prefs uses that to skip an
// entry.
const char *pref_name(const PrefList &l, int id) {
    for (int i = 0; i < l.count; i++)
        if (l.names[i].id == id)
            return l.names[i].name;
    return nullptr;
}

// Each kind needs a case in both load_setting and save_setting, and the two must undo each other.
enum class Kind {
    Int,          // stored as held
    CloseOnExit,  // record = (stored + 1) mod 3; also ProxyDNS
    Bug,          // record = 2 - stored
    Bool01,       // written as 0 or 1
    Text,
    File,
    Font,
    Protocol,     // "Protocol" and "PortNumber" together
    Ping,         // "PingInterval" and "PingIntervalSecs" together
    Secret,       // the proxy password
    List,         // Environment, PortForwardings
    Prefs,        // Cipher, KEX, HostKey: the setting's PrefList
    Colours,
    Wordness,
    ProxyMethod,  // with the legacy ProxyType
    HostName,
    Present,
};

struct Setting {
    // The name in the store. For Colours and Wordness it is just a label, because their keys are
    // built with a number appended.
    const char *key;
    Kind kind;
    size_t offset;
    // Size in bytes of the field, used as the limit for text, lists and the secret. It is 0 where
    // the kind does not need it.
    size_t size;
    // The default in stored form, before the kind's conversion. CloseOnExit has 1 here, which ends
    // up in the record as 2.
    int idef;
    const char *sdef;
    // Must be set in a Prefs row, where it is dereferenced without a check; other rows leave it
    // null.
    const PrefList *prefs = nullptr;
};

// The field name doubles as the stored key, so renaming a Config member also renames its key, and
// values saved under the old one are no longer found.
#define INT(k, d) {#k, Kind::Int, offsetof(Config, k), sizeof(int), d, nullptr}
#define TXT(k, d) {#k, Kind::Text, offsetof(Config, k), sizeof(Config::k), 0, d}
#define FIL(k, d) {#k, Kind::File, offsetof(Config, k), sizeof(Filename), 0, d}
#define FNT(k) {#k, Kind::Font, offsetof(Config, k), sizeof(FontSpec), 0, nullptr}
// The stored default 0 becomes 2 in the record.
#define BUG(k) {#k, Kind::Bug, offsetof(Config, k), sizeof(int), 0, nullptr}

// Every stored setting, in the order it is written.
const Setting settings_table[] = {
    {"Present", Kind::Present, 0, 0, 1, nullptr},
    {"HostName", Kind::HostName, offsetof(Config, HostName), sizeof(Config::HostName), 0, ""},
    FIL(LogFileName, "ravok.log"),
    INT(LogType, 0),
    INT(LogFileClash, -1),
    INT(SSHLogOmitPasswords, 1),
    INT(SSHLogOmitData, 0),
    {"Protocol", Kind::Protocol, offsetof(Config, Protocol), sizeof(int), 0, "default"},
    {"CloseOnExit", Kind::CloseOnExit, offsetof(Config, CloseOnExit), sizeof(int), 1, nullptr},
    {"WarnOnClose", Kind::Bool01, offsetof(Config, WarnOnClose), sizeof(int), 1, nullptr},
    {"PingInterval", Kind::Ping, offsetof(Config, PingInterval), sizeof(int), 0, nullptr},
    INT(TCPNoDelay, 1),
    INT(TCPKeepalives, 0),
    TXT(TerminalType, "xterm"),
    TXT(TerminalSpeed, "38400,38400"),
    TXT(ProxyExcludeList, ""),
    {"ProxyDNS", Kind::CloseOnExit, offsetof(Config, ProxyDNS), sizeof(int), 1, nullptr},
    INT(ProxyLocalhost, 0),
    {"ProxyMethod", Kind::ProxyMethod, offsetof(Config, ProxyMethod), sizeof(int), 0, nullptr},
    TXT(ProxyHost, "proxy"),
    INT(ProxyPort, 80),
    TXT(ProxyUsername, ""),
    {"ProxyPassword", Kind::Secret, offsetof(Config, ProxyPassword), sizeof(Config::ProxyPassword), 0, ""},
    TXT(ProxyTelnetCommand, "connect %host %port\\n"),
    {"Environment", Kind::List, offsetof(Config, Environment), sizeof(Config::Environment), 0, ""},
    TXT(UserName, ""),
    TXT(LocalUserName, ""),
    INT(NoPTY, 0),
    INT(Compression, 0),
    INT(AgentFwd, 0),
    INT(ChangeUsername, 0),
    {"Cipher", Kind::Prefs, 0, 0, 0, nullptr, &cipher_prefs},
    {"KEX", Kind::Prefs, 0, 0, 0, nullptr, &kex_prefs},
    {"HostKey", Kind::Prefs, 0, 0, 0, nullptr, &hostkey_prefs},
    INT(AuthTIS, 0),
    INT(AuthKI, 1),
    INT(SshNoShell, 0),
    INT(SshProt, 2),
    INT(SSH2DES, 0),
    FIL(PublicKeyFile, ""),
    TXT(RemoteCommand, ""),
    INT(RFCEnviron, 0),
    INT(PassiveTelnet, 0),
    INT(BackspaceIsDelete, 1),
    INT(RXVTHomeEnd, 0),
    INT(LinuxFunctionKeys, 0),
    INT(NoApplicationKeys, 0),
    INT(NoApplicationCursors, 0),
    INT(NoMouseReporting, 0),
    INT(NoRemoteResize, 0),
    INT(NoAltScreen, 0),
    INT(NoRemoteWinTitle, 0),
    INT(NoRemoteQTitle, 1),
    INT(NoDBackspace, 0),
    INT(NoRemoteCharset, 0),
    INT(ApplicationCursorKeys, 0),
    INT(ApplicationKeypad, 0),
    INT(NetHackKeypad, 0),
    INT(AltF4, 1),
    INT(AltSpace, 0),
    INT(AltOnly, 0),
    INT(ComposeKey, 0),
    INT(CtrlAltKeys, 1),
    INT(TelnetKey, 0),
    INT(TelnetRet, 1),
    INT(LocalEcho, AUTO),
    INT(LocalEdit, AUTO),
    TXT(Answerback, "Ravok"),
    INT(AlwaysOnTop, 0),
    INT(FullScreenOnAltEnter, 0),
    INT(HideMousePtr, 0),
    INT(SunkenEdge, 0),
    INT(WindowBorder, 1),
    INT(CurType, 0),
    INT(BlinkCur, 0),
    INT(Beep, 1),
    INT(BeepInd, 0),
    FIL(BellWaveFile, ""),
    INT(BellOverload, 1),
    INT(BellOverloadN, 5),
    INT(BellOverloadT, 2000),
    INT(BellOverloadS, 5000),
    // Current hosts scroll past 200 lines in a moment.
    INT(ScrollbackLines, 10000),
    INT(DECOriginMode, 0),
    INT(AutoWrapMode, 1),
    INT(LFImpliesCR, 0),
    INT(WinNameAlways, 1),
    TXT(WinTitle, ""),
    INT(TermWidth, 80),
    INT(TermHeight, 24),
    FNT(Font),
    INT(FontVTMode, 4),
    INT(UseSystemColours, 0),
    INT(TryPalette, 0),
    INT(BoldAsColour, 1),
    {"Colour", Kind::Colours, offsetof(Config, Colours), sizeof(Config::Colours), 0, nullptr},
    INT(RawCNP, 0),
    INT(PasteRTF, 0),
    INT(MouseIsXterm, 0),
    INT(RectSelect, 0),
    INT(MouseOverride, 1),
    {"Wordness", Kind::Wordness, offsetof(Config, Wordness), sizeof(Config::Wordness), 0, nullptr},
    // What every current host sends; empty (Latin-1) garbles all of them.
    TXT(LineCodePage, "UTF-8"),
    INT(UTF8Override, 1),
    TXT(Printer, ""),
    INT(CapsLockCyr, 0),
    INT(ScrollBar, 1),
    INT(ScrollBarFullScreen, 0),
    INT(ScrollOnKey, 0),
    INT(ScrollOnDisp, 1),
    INT(EraseToScrollback, 1),
    INT(LockSize, 0),
    INT(BCE, 1),
    INT(BlinkText, 0),
    INT(X11Forward, 0),
    TXT(X11Display, ""),
    INT(X11AuthType, 1),
    INT(LocalPortAcceptAll, 0),
    INT(RemotePortAcceptAll, 0),
    {"PortForwardings", Kind::List, offsetof(Config, PortForwardings), sizeof(Config::PortForwardings), 0, ""},
    BUG(BugIgnore1),
    BUG(BugPlainPW1),
    BUG(BugRSA1),
    BUG(BugHMAC2),
    BUG(BugDeriveKey2),
    BUG(BugRSAPad2),
    BUG(BugDHGEx2),
    BUG(BugPKSessID2),
    INT(StampUtmp, 1),
    INT(LoginShell, 1),
    INT(ScrollbarOnLeft, 0),
    FNT(BoldFont),
    FNT(WideFont),
    FNT(WideBoldFont),
    INT(ShadowBold, 0),
    INT(ShadowBoldOffset, 1),
    INT(TermIdentity, 102),
    INT(XtermModifierKeys, 0),
    INT(RemoteClipboard, 0),
    INT(PasteConfirm, 0),
};

#undef INT
#undef TXT
#undef FIL
#undef FNT
#undef BUG

// Row i is the default for key "Colour" followed by i and lands in Colours[i], so the order of
// rows is part of the stored format.
constexpr unsigned char default_colours[NUM_COLOURS][3] = {
    {187, 187, 187}, {255, 255, 255}, {0, 0, 0},     {85, 85, 85},    {0, 0, 0},
    {0, 255, 0},     {0, 0, 0},       {85, 85, 85},  {187, 0, 0},     {255, 85, 85},
    {0, 187, 0},     {85, 255, 85},   {187, 187, 0}, {255, 255, 85},  {0, 0, 187},
    {85, 85, 255},   {187, 0, 187},   {255, 85, 255}, {0, 187, 187},  {85, 255, 255},
    {187, 187, 187}, {255, 255, 255},
};

// Gives the default class of a character code from 0 to 255. Control codes and the space are 0,
// most punctuation is 1, and letters, digits and a few joining characters are 2.
int default_word_class(int c) {
    if (c < 32)
        return 0;
    if (c < 64) {
        if (c == ' ')
            return 0;
        if (c == '!')
            return 1;
        if (c == '"')
            return 2;
        if (c >= '#' && c <= ',')
            return 1;
        // These join with letters and digits, so a path or a dotted name falls in one class
        // throughout.
        if (c == '-' || c == '.' || c == '/')
            return 2;
        if (c >= '0' && c <= '9')
            return 2;
        // What is left in this range is the colon, semicolon, less-than, equals, greater-than and
        // question mark.
        return 1;
    }
    if (c < 96) {
        if (c == '@')
            return 1;
        if (c >= 'A' && c <= 'Z')
            return 2;
        if (c == '_')
            return 2;
        return 1;
    }
    if (c < 128) {
        if (c == '`')
            return 1;
        if (c >= 'a' && c <= 'z')
            return 2;
        return 1;
    }
    if (c < 192)
        return 1;
    // From 192 up the codes are class 2 except these two, which in Latin-1 are the multiplication
    // and division signs.
    return (c == 215 || c == 247) ? 1 : 2;
}

// Reaches a Config member through the byte offset in its table row. Nothing checks the type, so T
// must match the member that the offset was taken from.
template <class T> T &field(Config *cfg, size_t offset) {
    return *reinterpret_cast<T *>(reinterpret_cast<char *>(cfg) + offset);
}
// The same access for saving, where the record is const.
template <class T> const T &field(const Config *cfg, size_t offset) {
    return *reinterpret_cast<const T *>(reinterpret_cast<const char *>(cfg) + offset);
}

// Platform defaults, consulted before the table's own.
const char *default_string_for(const char *) { return nullptr; }
// Passes the table's default through unchanged; a platform-specific number would be chosen here by
// key.
int default_int_for(const char *, int def) { return def; }
// Only the key "Font" gets a face and a height. The other font keys get a zeroed FontSpec with an
// empty name.
FontSpec default_font_for(const char *key) {
    FontSpec f{};
    if (std::strcmp(key, "Font") == 0) {
        str_to_field(f.name, "Courier New");
        f.isbold = 0;
        f.height = 10;
        f.charset = 0;
    }
    return f;
}
// File rows get their fallback here by key, so a new File setting with a nonempty default needs a
// case in this function.
Filename default_file_for(const char *key) {
    return filename_from_text(std::strcmp(key, "LogFileName") == 0 ? "ravok.log" : "");
}

// Fills out from the store, or from the platform default and then the caller's default when the
// read fails. size must be at least 1.
void read_text(StoreHandle *h, const char *key, const char *def, char *out, size_t size) {
    if (!store_read_text(h, key, out, int(size))) {
        const char *d = default_string_for(key);
        str_to_field(out, size, d ? d : def);
    }
    // Ends the text on both paths, whatever length was copied.
    out[size - 1] = '\0';
}

// Wraps the store read with the platform default. Code that must tell an absent key by a marker
// value calls store_read_int directly instead.
int read_int(StoreHandle *h, const char *key, int def) {
    return store_read_int(h, key, default_int_for(key, def));
}

// Decodes a stored list into NUL-terminated entries ended by an empty one,
// never writing past the field: an entry that does not fit is dropped.
void decode_list(const char *text, char *out, size_t size) {
    size_t used = 0;  // bytes of complete entries
    std::string entry;
    for (const char *p = text; *p;) {
        // A comma completes an entry, and only then is it copied out. Text after the last comma is
        // therefore discarded, which also drops an entry cut short by the caller's buffer.
        if (*p == ',') {
            p++;
            // The 2 covers this entry's terminator and the empty entry that ends the list. With
            // size 8 and nothing used, 6 characters fit (6 + 2 = 8) and 7 do not. A shorter entry
            // later may still fit after one was dropped.
            if (used + entry.size() + 2 <= size) {
                std::memcpy(out + used, entry.data(), entry.size());
                used += entry.size();
                out[used++] = '\0';
            }
            entry.clear();
            continue;
        }
        // A backslash makes the next character literal, which is how an entry can contain a comma,
        // an equals sign or a backslash.
        if (*p == '\\') {
            p++;
            if (!*p)
                break;  // a lone backslash at the end: nothing follows it
            entry += *p++;
        } else if (*p == '=') {
            // A bare equals sign stands for the tab that separates name and value in memory:
            // "A=b," becomes A, tab, b and a terminator, so used is 4.
            entry += '\t';
            p++;
        } else {
            entry += *p++;
        }
    }
    // The size check above keeps used at size - 1 or less, so this write stays inside the field.
    out[used] = '\0';
    // Clears the rest so no bytes of an earlier list remain in the record.
    if (used + 1 < size)
        std::memset(out + used + 1, 0, size - used - 1);
}

// The inverse of decode_list. The size checks stop the scan at the end of the field even if the
// closing empty entry is missing.
std::string encode_list(const char *list, size_t size) {
    std::string out;
    size_t i = 0;
    while (i < size && list[i]) {
        for (; i < size && list[i]; i++) {
            char c = list[i];
            if (c == '\t') {
                out += '=';
            } else {
                // A literal equals sign must be escaped because a bare one is read back as a tab.
                // The entry A, tab, b=c is written as A=b\=c followed by a comma.
                if (c == '=' || c == ',' || c == '\\')
                    out += '\\';
                out += c;
            }
        }
        // Written after the last entry too, since decode_list keeps only entries that a comma
        // closes.
        out += ',';
        i++;
    }
    return out;
}

// Builds a complete order from a possibly partial stored one. Unknown names and repeats are
// ignored, so the result holds each id of the list exactly once.
void read_prefs(StoreHandle *h, const PrefList &l, Config *cfg) {
    int *list = &field<int>(cfg, l.offset);
    char buf[256];
    // An absent key reads as empty text, which leaves all entries missing and so produces the
    // default order. The limit never exceeds buf.
    read_text(h, l.key, "", buf, std::min(sizeof buf, l.text_max));
    std::vector<int> stored;
    std::vector<bool> have(size_t(l.count), false);
    for (std::string_view rest = buf;;) {
        size_t comma = rest.find(',');
        // For the last piece comma is npos, and substr then takes the whole remainder.
        std::string_view piece = rest.substr(0, comma);
        for (int i = 0; i < l.count; i++) {
            if (piece == l.names[i].name && !have[size_t(i)]) {
                stored.push_back(l.names[i].id);
                have[size_t(i)] = true;
                break;
            }
        }
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    // Three passes fill the array: missing front entries, the stored ones, then the other missing
    // ones. A stored "aes,3des" becomes chacha20, aesgcm, aes, 3des, blowfish, WARN, des. Together
    // they write exactly l.count ints.
    int n = 0;
    for (int i = 0; i < l.count; i++)
        if (!have[size_t(i)] && l.names[i].front)
            list[n++] = l.names[i].id;
    for (int id : stored)
        list[n++] = id;
    for (int i = 0; i < l.count; i++)
        if (!have[size_t(i)] && !l.names[i].front)
            list[n++] = l.names[i].id;
}

void write_prefs(StoreHandle *h, const PrefList &l, const Config *cfg) {
    const int *list = &field<int>(cfg, l.offset);
    std::string out;
    for (int i = 0; i < l.count; i++) {
        const char *name = pref_name(l, list[i]);
        // An id without a name is left out; the next load treats whatever is missing from the text
        // as a missing entry and puts it back.
        if (!name)
            continue;
        if (!out.empty())
            out += ',';
        out += name;
    }
    store_write_text(h, l.key, out.c_str());
}

void read_colours(StoreHandle *h, Config *cfg) {
    for (int i = 0; i < NUM_COLOURS; i++) {
        char key[16], def[16], buf[30];
        std::snprintf(key, sizeof key, "Colour%d", i);
        // The default is formatted as stored text so that it goes through the same parse as a
        // saved value. The longest form, "255,255,255", needs 12 bytes with its terminator.
        std::snprintf(def, sizeof def, "%d,%d,%d", default_colours[i][0], default_colours[i][1],
                      default_colours[i][2]);
        read_text(h, key, def, buf, sizeof buf);
        int r, g, b;
        // A stored value without three numbers leaves this colour as cfg already had it.
        if (std::sscanf(buf, "%d,%d,%d", &r, &g, &b) == 3) {
            cfg->Colours[i][0] = static_cast<unsigned char>(r);
            cfg->Colours[i][1] = static_cast<unsigned char>(g);
            cfg->Colours[i][2] = static_cast<unsigned char>(b);
        }
    }
}

void write_colours(StoreHandle *h, const Config *cfg) {
    for (int i = 0; i < NUM_COLOURS; i++) {
        char key[16], buf[32];
        std::snprintf(key, sizeof key, "Colour%d", i);
        std::snprintf(buf, sizeof buf, "%d,%d,%d", cfg->Colours[i][0], cfg->Colours[i][1],
                      cfg->Colours[i][2]);
        store_write_text(h, key, buf);
    }
}

void read_wordness(StoreHandle *h, Config *cfg) {
    // The 256 classes are split over eight keys, Wordness0, Wordness32 and on to Wordness224, each
    // holding 32 numbers.
    for (int b = 0; b < 256; b += 32) {
        char key[16];
        std::snprintf(key, sizeof key, "Wordness%d", b);
        std::string def;
        for (int j = 0; j < 32; j++) {
            if (j)
                def += ',';
            def += std::to_string(default_word_class(b + j));
        }
        char buf[256];
        read_text(h, key, def.c_str(), buf, sizeof buf);
        const char *p = buf;
        for (int j = 0; j < 32; j++) {
            cfg->Wordness[b + j] = static_cast<short>(std::atoi(p));
            const char *comma = std::strchr(p, ',');
            // When the text has too few numbers, p stays on the terminator and atoi gives 0 for
            // the remaining codes.
            p = comma ? comma + 1 : p + std::strlen(p);
        }
    }
}

void write_wordness(StoreHandle *h, const Config *cfg) {
    for (int b = 0; b < 256; b += 32) {
        char key[16];
        std::snprintf(key, sizeof key, "Wordness%d", b);
        std::string out;
        for (int j = 0; j < 32; j++) {
            if (j)
                out += ',';
            out += std::to_string(cfg->Wordness[b + j]);
        }
        store_write_text(h, key, out.c_str());
    }
}

// Returns the method from the current key, or derives it from the older pair ProxyType and
// ProxySOCKSVersion when that key is absent.
int read_proxy_method(StoreHandle *h) {
    // Here -1 marks an absent key, so the table's default is not used; it would hide the older
    // keys.
    int method = store_read_int(h, "ProxyMethod", -1);
    if (method != -1)
        return method;
    switch (read_int(h, "ProxyType", 0)) {
    case 0: return PROXY_NONE;
    case 1: return PROXY_HTTP;
    case 3: return PROXY_TELNET;
    case 4: return PROXY_CMD;
    // Type 2 and any unlisted type mean SOCKS. The version decides which, and an absent version
    // counts as 5.
    default: return read_int(h, "ProxySOCKSVersion", 5) == 5 ? PROXY_SOCKS5 : PROXY_SOCKS4;
    }
}

// Reads one table row into cfg, converting from the stored form to the held one. with_host affects
// the HostName row alone.
void load_setting(const Setting &s, StoreHandle *h, bool with_host, Config *cfg) {
    switch (s.kind) {
    case Kind::Present:
        // This key is written on saving and carries nothing to load.
        break;
    case Kind::HostName:
        if (with_host)
            read_text(h, s.key, s.sdef, &field<char>(cfg, s.offset), s.size);
        else
            cfg->HostName[0] = '\0';
        break;
    case Kind::Int:
    case Kind::Bool01:
        field<int>(cfg, s.offset) = read_int(h, s.key, s.idef);
        break;
    case Kind::CloseOnExit:
        // Stored 0, 1, 2 become 1, 2, 0.
        field<int>(cfg, s.offset) = (read_int(h, s.key, s.idef) + 1) % 3;
        break;
    case Kind::Bug:
        // Stored 0, 1, 2 become 2, 1, 0, so an absent key gives 2.
        field<int>(cfg, s.offset) = 2 - read_int(h, s.key, s.idef);
        break;
    case Kind::Text:
        read_text(h, s.key, s.sdef, &field<char>(cfg, s.offset), s.size);
        break;
    case Kind::Secret: {
        char *out = &field<char>(cfg, s.offset);
        // On failure the field gets the row's default, so nothing from an earlier load stays in
        // it.
        if (!store_read_protected(h, s.key, out, int(s.size)))
            str_to_field(out, s.size, s.sdef);
        out[s.size - 1] = '\0';
        break;
    }
    case Kind::File:
        if (!store_read_file(h, s.key, &field<Filename>(cfg, s.offset)))
            field<Filename>(cfg, s.offset) = default_file_for(s.key);
        break;
    case Kind::Font:
        if (!store_read_font(h, s.key, &field<FontSpec>(cfg, s.offset)))
            field<FontSpec>(cfg, s.offset) = default_font_for(s.key);
        break;
    case Kind::Protocol: {
        char buf[10];
        read_text(h, "Protocol", "default", buf, sizeof buf);
        // Set first, as the result for "default" or an unknown keyword. A stored port counts only
        // together with a recognised keyword.
        cfg->Protocol = start_protocol;
        cfg->PortNumber = start_port;
        for (auto &p : protocol_names) {
            if (std::strcmp(buf, p.keyword) == 0) {
                cfg->Protocol = p.number;
                cfg->PortNumber = read_int(h, "PortNumber", start_port);
                break;
            }
        }
        break;
    }
    case Kind::Ping: {
        // Widened before multiplying: 40,000,000 stored minutes make 2,400,000,000 seconds, which
        // would overflow an int and is clamped to INT_MAX.
        long long mins = read_int(h, "PingInterval", 0);
        long long secs = read_int(h, "PingIntervalSecs", 0);
        // Stored values come from anywhere: keep the sum inside an int.
        cfg->PingInterval = int(std::clamp(mins * 60 + secs, (long long)INT_MIN, (long long)INT_MAX));
        break;
    }
    case Kind::List: {
        // Larger than the list fields, because escapes make the stored text longer than the
        // entries it decodes to.
        char buf[2048];
        read_text(h, s.key, s.sdef, buf, sizeof buf);
        decode_list(buf, &field<char>(cfg, s.offset), s.size);
        break;
    }
    case Kind::Prefs:
        read_prefs(h, *s.prefs, cfg);
        break;
    case Kind::Colours:
        read_colours(h, cfg);
        break;
    case Kind::Wordness:
        read_wordness(h, cfg);
        break;
    case Kind::ProxyMethod:
        cfg->ProxyMethod = read_proxy_method(h);
        break;
    }
}

// Writes one table row, undoing the conversion that load_setting applies.
void save_setting(const Setting &s, StoreHandle *h, bool with_host, const Config *cfg) {
    switch (s.kind) {
    case Kind::Present:
        store_write_int(h, "Present", 1);
        break;
    case Kind::HostName:
        // Without the host the key is not written at all, rather than written empty.
        if (with_host)
            store_write_text(h, s.key, cfg->HostName);
        break;
    case Kind::Int:
    case Kind::ProxyMethod:
        // The proxy method is saved under its current key alone, so a later load finds it and does
        // not consult the older keys.
        store_write_int(h, s.key, field<int>(cfg, s.offset));
        break;
    case Kind::Bool01:
        store_write_int(h, s.key, field<int>(cfg, s.offset) ? 1 : 0);
        break;
    case Kind::CloseOnExit:
        // Adding 2 modulo 3 undoes the loader's adding 1: held 1, 2, 0 are stored as 0, 1, 2.
        store_write_int(h, s.key, (field<int>(cfg, s.offset) + 2) % 3);
        break;
    case Kind::Bug:
        store_write_int(h, s.key, 2 - field<int>(cfg, s.offset));
        break;
    case Kind::Text:
        // field_text is given the field's size, and the temporary string supplies the terminated
        // text that the store call takes.
        store_write_text(h, s.key, std::string(field_text(&field<char>(cfg, s.offset), s.size)).c_str());
        break;
    case Kind::Secret:
        store_write_protected(h, s.key, std::string(field_text(&field<char>(cfg, s.offset), s.size)).c_str());
        break;
    case Kind::File:
        store_write_file(h, s.key, field<Filename>(cfg, s.offset));
        break;
    case Kind::Font:
        store_write_font(h, s.key, field<FontSpec>(cfg, s.offset));
        break;
    case Kind::Protocol: {
        // Written when the record's protocol number has no keyword.
        const char *kw = "raw";
        for (auto &p : protocol_names)
            if (p.number == cfg->Protocol)
                kw = p.keyword;
        store_write_text(h, "Protocol", kw);
        store_write_int(h, "PortNumber", cfg->PortNumber);
        break;
    }
    case Kind::Ping:
        // 125 seconds are stored as 2 and 5, and loading gives 2 * 60 + 5 = 125. A negative value
        // survives too: -90 splits into -1 and -30.
        store_write_int(h, "PingInterval", cfg->PingInterval / 60);
        store_write_int(h, "PingIntervalSecs", cfg->PingInterval % 60);
        break;
    case Kind::List:
        store_write_text(h, s.key, encode_list(&field<char>(cfg, s.offset), s.size).c_str());
        break;
    case Kind::Prefs:
        write_prefs(h, *s.prefs, cfg);
        break;
    case Kind::Colours:
        write_colours(h, cfg);
        break;
    case Kind::Wordness:
        write_wordness(h, cfg);
        break;
    }
}

}  // namespace

// Like the two lookups below, this returns null for an id outside its list, so the caller must
// check.
const char *cipher_name(int id) { return pref_name(cipher_prefs, id); }
const char *kex_name(int id) { return pref_name(kex_prefs, id); }
const char *hostkey_name(int id) { return pref_name(hostkey_prefs, id); }

// Forces the sizes into their inclusive ranges. Both ways of filling a record here, from the store
// and from foreign bytes, finish with it.
void config_clamp_sizes(Config &cfg) {
    cfg.TermHeight = std::clamp(cfg.TermHeight, TERM_SIZE_MIN, TERM_SIZE_MAX);
    cfg.TermWidth = std::clamp(cfg.TermWidth, TERM_SIZE_MIN, TERM_SIZE_MAX);
    cfg.ScrollbackLines = std::clamp(cfg.ScrollbackLines, 0, SCROLLBACK_MAX);
}

// Repairs a record whose bytes were filled in elsewhere, so that text fields end inside their
// arrays and the protocol and sizes are in range.
void config_sanitise_foreign(Config &cfg) {
    // A pointer copied in from elsewhere means nothing here, so both are dropped without being
    // followed or freed.
    cfg.PrimaryCommand = nullptr;
    cfg.FallbackCommand = nullptr;
    auto term = [](char *f, size_t n) { f[n - 1] = '\0'; };
// sizeof gives the field's length only because these members are arrays; a pointer member must not
// be added to this list.
#define T(k) term(cfg.k, sizeof cfg.k)
    T(HostName); T(ProxyExcludeList); T(ProxyHost); T(ProxyUsername); T(ProxyPassword);
    T(ProxyTelnetCommand); T(RemoteCommand); T(TerminalType); T(TerminalSpeed); T(UserName);
    T(LocalUserName); T(WinTitle); T(Answerback); T(Printer); T(LineCodePage); T(X11Display);
#undef T
    for (char *list : {cfg.Environment, cfg.PortForwardings}) {
        // A list needs two zero bytes at its end, one closing the last entry and one forming the
        // empty entry. The indices are literal, so they must change along with the size of these
        // fields.
        list[1022] = '\0';
        list[1023] = '\0';
    }
    for (Filename *f : {&cfg.PublicKeyFile, &cfg.BellWaveFile, &cfg.LogFileName})
        f->path[sizeof f->path - 1] = '\0';
    for (FontSpec *f : {&cfg.Font, &cfg.BoldFont, &cfg.WideFont, &cfg.WideBoldFont})
        f->name[sizeof f->name - 1] = '\0';
    // The range test relies on the protocol numbers running from PROTOCOL_RAW as the lowest to
    // PROTOCOL_VASHEL as the highest.
    if (cfg.Protocol < PROTOCOL_RAW || cfg.Protocol > PROTOCOL_VASHEL)
        cfg.Protocol = PROTOCOL_RAW;
    config_clamp_sizes(cfg);
}

// Fills cfg from the named session, using defaults for keys that are absent. with_host false
// leaves HostName empty.
void settings_load(const char *name, bool with_host, Config *cfg) {
    StoreHandle *h = store_open_read(name);
    // These three members have no table row, so they are reset here. Old pointers are overwritten,
    // not freed.
    cfg->PrimaryIsSubsystem = 0;
    cfg->PrimaryCommand = nullptr;
    cfg->FallbackCommand = nullptr;
    for (const Setting &s : settings_table)
        load_setting(s, h, with_host, cfg);
    // The legacy HMAC-key workaround switch applies only while the newer key
    // is automatic.
    if (store_read_int(h, "BugHMAC2", 0) == 0 && read_int(h, "BuggyMAC", 0) == 1)
        cfg->BugHMAC2 = FORCE_ON;
    // Stored sizes can be any int, so they are limited before the caller sees them.
    config_clamp_sizes(*cfg);
    store_close_read(h);
}

// Returns the store's error text when the session cannot be opened for writing, and nullopt
// otherwise. Nothing is written in the first case.
std::optional<std::string> settings_save(const char *name, bool with_host, const Config *cfg) {
    std::string error;
    StoreHandle *h = store_open_write(name, &error);
    if (!h)
        return error;
    for (const Setting &s : settings_table)
        save_setting(s, h, with_host, cfg);
    store_close_write(h);
    return std::nullopt;
}

// Loads without a host, so HostName comes back empty even if the default session has one stored.
void settings_load_defaults(Config *cfg) { settings_load(DEFAULT_SESSION_NAME, false, cfg); }

std::vector<std::string> session_list_build() {
    std::vector<std::string> names;
    // Added up front, so the list is never empty and the default session is there even when the
    // store has no such entry or cannot be enumerated.
    names.emplace_back(DEFAULT_SESSION_NAME);
    if (StoreEnum *e = store_enum_begin()) {
        char buf[512];
        while (store_enum_next(e, buf, sizeof buf))
            if (std::strcmp(buf, DEFAULT_SESSION_NAME) != 0)
                names.emplace_back(buf);
        store_enum_end(e);
    }
    // Sorting starts at the second element to keep the default session first.
    std::sort(names.begin() + 1, names.end(), [](const std::string &a, const std::string &b) {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(),
            [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
    });
    return names;
}

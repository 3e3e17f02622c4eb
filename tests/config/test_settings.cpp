/*
 * Checks what a session looks like in the store and what comes back from it. Some tests save a
 * Config and read the raw values with stored(); others write raw keys, load them and look at the
 * fields, which shows how absent, old, malformed and out-of-range values are treated. The round
 * trip rests on make_non_default() and all_keys(), which must be extended together when a setting
 * is added. start_protocol and start_port supply defaults during a load, so tests that depend on
 * them set them beforehand.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "config/registry.h"
#include "config/settings.h"
#include "config/cmdline.h"
#include "store_fixture.h"

namespace {

// The record is zeroed before the load because fields are not all certain to be written: a
// malformed colour, for one, keeps what the record held.
Config defaults() {
    Config c{};
    settings_load_defaults(&c);
    return c;
}

// Sets every stored field to a value different from its default.
void make_non_default(Config &c) {
    // The record must already hold the defaults, since the colours and Wordness below are changed
    // relative to their present values. A value equal to its default makes the round-trip test
    // fail for that key.
    str_to_field(c.HostName, "host.example");
    c.PortNumber = 2022;
    c.LogFileName = filename_from_text("&h-&y&m&d.log");
    c.LogType = LGTYP_PACKETS;
    c.LogFileClash = 0;
    c.SSHLogOmitPasswords = 0;
    c.SSHLogOmitData = 1;
    c.Protocol = PROTOCOL_SSH;
    c.CloseOnExit = COE_ALWAYS;
    c.WarnOnClose = 0;
    // 125 seconds is stored as 2 minutes in PingInterval and 5 seconds in PingIntervalSecs, so
    // both keys move away from their defaults.
    c.PingInterval = 125;
    c.TCPNoDelay = 0;
    c.TCPKeepalives = 1;
    str_to_field(c.ProxyExcludeList, "*.local,10.0.0.0/8");
    c.ProxyDNS = FORCE_ON;
    c.ProxyLocalhost = 1;
    c.ProxyMethod = PROXY_SOCKS5;
    str_to_field(c.ProxyHost, "socks.example");
    c.ProxyPort = 1080;
    str_to_field(c.ProxyUsername, "puser");
    str_to_field(c.ProxyPassword, "p@ss w0rd");
    str_to_field(c.ProxyTelnetCommand, "open %host %port\\r\\n");
    str_to_field(c.RemoteCommand, "uptime");
    c.NoPTY = 1;
    c.Compression = 1;
    c.AgentFwd = 1;
    c.ChangeUsername = 1;
    // All seven entries have to be here. If chacha20 were left out, the load would put it in front
    // and the list would not come back as it was saved.
    int ciphers[] = {CIPHER_DES, CIPHER_AES, CIPHER_WARN, CIPHER_BLOWFISH, CIPHER_3DES, CIPHER_AESGCM, CIPHER_CHACHA20};
    std::memcpy(c.CipherList, ciphers, sizeof ciphers);
    // This list must be complete too, because a load appends whatever is missing in default order.
    // The same holds for the host keys below.
    int kex[] = {KEX_DHGROUP1,     KEX_WARN,           KEX_CURVE25519,       KEX_ECDH,      KEX_DHGEX_SHA1,
                 KEX_DHGEX_SHA256, KEX_DHGROUP14_SHA1, KEX_DHGROUP14_SHA256, KEX_DHGROUP18, KEX_DHGROUP16};
    std::memcpy(c.KexList, kex, sizeof kex);
    int hostkeys[] = {HK_DSA, HK_RSA_SHA1, HK_WARN, HK_ED25519, HK_RSA_SHA2, HK_ECDSA};
    std::memcpy(c.HostKeyList, hostkeys, sizeof hostkeys);
    c.PublicKeyFile = filename_from_text("C:\\keys\\id.rkk");
    c.SshProt = 3;
    c.SSH2DES = 1;
    c.AuthTIS = 1;
    c.AuthKI = 0;
    c.SshNoShell = 1;
    str_to_field(c.TerminalType, "vt220");
    str_to_field(c.TerminalSpeed, "9600,9600");
    // The first value contains an equals sign, a comma and a backslash, which the stored text uses
    // as separators and escape. The 15 bytes are 10 for the first entry, 4 for the second and the
    // literal's own zero as the end of the list.
    std::memcpy(c.Environment, "A\tx=1,y\\z\0B\t2\0", 15);
    str_to_field(c.UserName, "alice");
    str_to_field(c.LocalUserName, "bob");
    c.RFCEnviron = 1;
    c.PassiveTelnet = 1;
    c.BackspaceIsDelete = 0;
    c.RXVTHomeEnd = 1;
    c.LinuxFunctionKeys = 3;
    c.NoApplicationKeys = 1;
    c.NoApplicationCursors = 1;
    c.NoMouseReporting = 1;
    c.NoRemoteResize = 1;
    c.NoAltScreen = 1;
    c.NoRemoteWinTitle = 1;
    c.NoRemoteQTitle = 0;
    c.NoDBackspace = 1;
    c.NoRemoteCharset = 1;
    c.TermIdentity = 420;
    c.XtermModifierKeys = 1;
    c.RemoteClipboard = 1;
    c.PasteConfirm = 1;
    c.ApplicationCursorKeys = 1;
    c.ApplicationKeypad = 1;
    c.NetHackKeypad = 1;
    c.AltF4 = 0;
    c.AltSpace = 1;
    c.AltOnly = 1;
    c.ComposeKey = 1;
    c.CtrlAltKeys = 0;
    c.TelnetKey = 1;
    c.TelnetRet = 0;
    c.LocalEcho = FORCE_ON;
    c.LocalEdit = FORCE_OFF;
    str_to_field(c.Answerback, "hello");
    c.AlwaysOnTop = 1;
    c.FullScreenOnAltEnter = 1;
    c.HideMousePtr = 1;
    c.SunkenEdge = 1;
    c.WindowBorder = 3;
    c.CurType = 2;
    c.BlinkCur = 1;
    c.Beep = BELL_VISUAL;
    c.BeepInd = 2;
    c.BellWaveFile = filename_from_text("ding.wav");
    c.BellOverload = 0;
    c.BellOverloadN = 7;
    c.BellOverloadT = 3000;
    c.BellOverloadS = 6000;
    c.ScrollbackLines = 5000;
    c.DECOriginMode = 1;
    c.AutoWrapMode = 0;
    c.LFImpliesCR = 1;
    c.WinNameAlways = 0;
    str_to_field(c.WinTitle, "my title");
    c.TermWidth = 132;
    c.TermHeight = 50;
    str_to_field(c.Font.name, "Lucida Console");
    c.Font.isbold = 1;
    // A negative height shows that the sign survives the store.
    c.Font.height = -14;
    c.Font.charset = 204;
    c.FontVTMode = 2;
    c.UseSystemColours = 1;
    c.TryPalette = 1;
    c.BoldAsColour = 0;
    // The masks are 0x11, 0x22 and 0x33 for the three components. None is zero, so every component
    // changes, and the result still fits a byte.
    for (int i = 0; i < NUM_COLOURS; i++)
        for (int j = 0; j < 3; j++)
            c.Colours[i][j] = static_cast<unsigned char>(c.Colours[i][j] ^ (0x11 * (j + 1)));
    c.RawCNP = 1;
    c.PasteRTF = 1;
    c.MouseIsXterm = 2;
    c.RectSelect = 1;
    c.MouseOverride = 0;
    // For classes 0 to 2, adding 1 modulo 3 always gives a different class. Entry 5 gets 40 more,
    // so the stored text also holds a number of two digits.
    for (int i = 0; i < 256; i++)
        c.Wordness[i] = static_cast<short>((c.Wordness[i] + 1) % 3 + (i == 5 ? 40 : 0));
    str_to_field(c.LineCodePage, "ISO-8859-2:1999 (Latin-2, East Europe)");
    c.UTF8Override = 0;
    str_to_field(c.Printer, "Laser 1");
    c.CapsLockCyr = 1;
    c.ScrollBar = 0;
    c.ScrollBarFullScreen = 1;
    c.ScrollOnKey = 1;
    c.ScrollOnDisp = 0;
    c.EraseToScrollback = 0;
    c.LockSize = 3;
    c.BCE = 0;
    c.BlinkText = 1;
    c.X11Forward = 1;
    str_to_field(c.X11Display, "localhost:10");
    c.X11AuthType = 2;
    c.LocalPortAcceptAll = 1;
    c.RemotePortAcceptAll = 1;
    // The 20 bytes are 13 for the first entry, 6 for the second and the literal's own zero, which
    // ends the list.
    std::memcpy(c.PortForwardings, "L8080\tweb:80\0D1080\0", 20);
    c.BugIgnore1 = FORCE_ON;
    c.BugPlainPW1 = FORCE_OFF;
    c.BugRSA1 = FORCE_ON;
    c.BugHMAC2 = FORCE_OFF;
    c.BugDeriveKey2 = FORCE_ON;
    c.BugRSAPad2 = FORCE_OFF;
    c.BugDHGEx2 = FORCE_ON;
    c.BugPKSessID2 = FORCE_OFF;
    c.StampUtmp = 0;
    c.LoginShell = 0;
    c.ScrollbarOnLeft = 1;
    c.BoldFont.isbold = 1;
    c.BoldFont.charset = 2;
    str_to_field(c.BoldFont.name, "B");
    c.BoldFont.height = 9;
    c.WideFont.isbold = 1;
    c.WideFont.charset = 2;
    str_to_field(c.WideFont.name, "W");
    c.WideFont.height = 11;
    c.WideBoldFont.isbold = 1;
    c.WideBoldFont.charset = 2;
    str_to_field(c.WideBoldFont.name, "WB");
    c.WideBoldFont.height = 12;
    c.ShadowBold = 1;
    c.ShadowBoldOffset = 2;
}

// Reads back the whole session as the store holds it.
std::map<std::string, std::string> stored(const char *session, const std::vector<std::string> &keys) {
    std::map<std::string, std::string> out;
    RegKey *sessions = reg_open(RAVOK_REG_SESSIONS);
    // The subkey carries the escaped name, so the session name has to go through the same escaping
    // before the lookup. A session that does not exist leaves key null, and the result is then an
    // empty map.
    RegKey *key = sessions ? reg_open_sub(sessions, store_escape_name(session).c_str()) : nullptr;
    for (const std::string &k : keys) {
        int kind;
        std::string data;
        // Absent values are left out of the map, so a caller can tell them from empty ones. The
        // kind goes in front of the data, so a value that keeps its bytes but changes its type
        // also counts as different.
        if (key && reg_query(key, k.c_str(), &kind, &data))
            out[k] = std::to_string(kind) + ":" + data;
    }
    reg_close(key);
    reg_close(sessions);
    return out;
}

std::vector<std::string> all_keys() {
    // These are the names in the store, not the fields: a font takes four keys and the ping
    // interval two. A name missing from this list is simply not checked.
    std::vector<std::string> keys = {
        "Present", "HostName", "LogFileName", "LogType", "LogFileClash", "SSHLogOmitPasswords",
        "SSHLogOmitData", "Protocol", "PortNumber", "CloseOnExit", "WarnOnClose", "PingInterval",
        "PingIntervalSecs", "TCPNoDelay", "TCPKeepalives", "TerminalType", "TerminalSpeed",
        "ProxyExcludeList", "ProxyDNS", "ProxyLocalhost", "ProxyMethod", "ProxyHost", "ProxyPort",
        "ProxyUsername", "ProxyPassword", "ProxyTelnetCommand", "Environment", "UserName",
        "LocalUserName", "NoPTY", "Compression", "AgentFwd", "ChangeUsername", "Cipher", "KEX", "HostKey", "AuthTIS",
        "AuthKI", "SshNoShell", "SshProt", "SSH2DES", "PublicKeyFile", "RemoteCommand", "RFCEnviron",
        "PassiveTelnet", "BackspaceIsDelete", "RXVTHomeEnd", "LinuxFunctionKeys", "NoApplicationKeys",
        "NoApplicationCursors", "NoMouseReporting", "NoRemoteResize", "NoAltScreen",
        "NoRemoteWinTitle", "NoRemoteQTitle", "NoDBackspace", "NoRemoteCharset",
        "ApplicationCursorKeys", "ApplicationKeypad", "NetHackKeypad", "AltF4", "AltSpace", "AltOnly",
        "ComposeKey", "CtrlAltKeys", "TelnetKey", "TelnetRet", "LocalEcho", "LocalEdit", "Answerback",
        "AlwaysOnTop", "FullScreenOnAltEnter", "HideMousePtr", "SunkenEdge", "WindowBorder", "CurType",
        "BlinkCur", "Beep", "BeepInd", "BellWaveFile", "BellOverload", "BellOverloadN",
        "BellOverloadT", "BellOverloadS", "ScrollbackLines", "DECOriginMode", "AutoWrapMode",
        "LFImpliesCR", "WinNameAlways", "WinTitle", "TermWidth", "TermHeight", "Font", "FontIsBold",
        "FontCharSet", "FontHeight", "FontVTMode", "UseSystemColours", "TryPalette", "BoldAsColour",
        "RawCNP", "PasteRTF", "MouseIsXterm", "RectSelect", "MouseOverride", "LineCodePage",
        "UTF8Override", "Printer", "CapsLockCyr", "ScrollBar", "ScrollBarFullScreen", "ScrollOnKey",
        "ScrollOnDisp", "EraseToScrollback", "LockSize", "BCE", "BlinkText", "X11Forward",
        "X11Display", "X11AuthType", "LocalPortAcceptAll", "RemotePortAcceptAll", "PortForwardings",
        "BugIgnore1", "BugPlainPW1", "BugRSA1", "BugHMAC2", "BugDeriveKey2", "BugRSAPad2",
        "BugDHGEx2", "BugPKSessID2", "StampUtmp", "LoginShell", "ScrollbarOnLeft", "BoldFont",
        "BoldFontIsBold", "BoldFontCharSet", "BoldFontHeight", "WideFont", "WideFontIsBold",
        "WideFontCharSet", "WideFontHeight", "WideBoldFont", "WideBoldFontIsBold",
        "WideBoldFontCharSet", "WideBoldFontHeight", "ShadowBold", "ShadowBoldOffset", "TermIdentity",
        "XtermModifierKeys", "RemoteClipboard", "PasteConfirm"};
    for (int i = 0; i < NUM_COLOURS; i++)
        keys.push_back("Colour" + std::to_string(i));
    // Each key holds 32 entries, so the 256 entries take the eight keys Wordness0, Wordness32 and
    // so on up to Wordness224.
    for (int b = 0; b < 256; b += 32)
        keys.push_back("Wordness" + std::to_string(b));
    return keys;
}

// The base class empties the store around each test, so session names can be reused from one test
// to the next.
class Settings : public StoreTest {};

TEST_F(Settings, EveryKeySurvivesSaveAndLoad) {
    Config a = defaults();
    // settings_save() returns an error text on failure and nothing on success, hence the false.
    ASSERT_FALSE(settings_save("defaults", true, &a));
    make_non_default(a);
    ASSERT_FALSE(settings_save("changed", true, &a));
    Config b{};
    settings_load("changed", true, &b);
    // Saving the loaded record again allows "changed" and "again" to be compared as raw values, so
    // a key lost or altered in either direction shows up without a separate check for each field.
    ASSERT_FALSE(settings_save("again", true, &b));

    auto keys = all_keys();
    auto d = stored("defaults", keys), c = stored("changed", keys), g = stored("again", keys);
    for (const std::string &k : keys) {
        // This has to stop the test: indexing the map with an absent key would insert an empty
        // string, and a key missing from both sessions would then compare as equal.
        ASSERT_TRUE(c.count(k)) << k << " was not written";
        // The protected password is sealed afresh with each save.
        if (k != "ProxyPassword") {
            EXPECT_EQ(c[k], g[k]) << k << " changed on the way through load and save";
        }
        // Present matches no field that make_non_default() changes, so it is not expected to
        // differ.
        if (k != "Present") {
            EXPECT_NE(c[k], d[k]) << k << " kept its default";
        }
    }
    // The record itself came back field for field.
    EXPECT_EQ(std::string(b.HostName), "host.example");
    EXPECT_EQ(b.PingInterval, 125);
    EXPECT_EQ(b.CloseOnExit, COE_ALWAYS);
    // The whole field is compared, including the bytes after the end of the list. Both records
    // started out zeroed, so those bytes must still be zero.
    EXPECT_EQ(std::memcmp(b.Environment, a.Environment, sizeof a.Environment), 0);
    EXPECT_EQ(std::memcmp(b.PortForwardings, a.PortForwardings, sizeof a.PortForwardings), 0);
    EXPECT_EQ(std::memcmp(b.CipherList, a.CipherList, sizeof a.CipherList), 0);
    EXPECT_EQ(std::memcmp(b.KexList, a.KexList, sizeof a.KexList), 0);
    EXPECT_EQ(std::memcmp(b.HostKeyList, a.HostKeyList, sizeof a.HostKeyList), 0);
    EXPECT_EQ(std::memcmp(b.Colours, a.Colours, sizeof a.Colours), 0);
    EXPECT_EQ(std::memcmp(b.Wordness, a.Wordness, sizeof a.Wordness), 0);
    EXPECT_STREQ(b.ProxyPassword, "p@ss w0rd");
    EXPECT_EQ(b.Font.height, -14);
}

TEST_F(Settings, ProxyPasswordIsNotStoredInTheClear) {
    Config a = defaults();
    str_to_field(a.ProxyPassword, "hunter2-secret");
    ASSERT_FALSE(settings_save("s", false, &a));
    auto v = stored("s", {"ProxyPassword"});
    ASSERT_TRUE(v.count("ProxyPassword"));
    // The search covers the raw stored bytes, so even a readable part of the password would be
    // found.
    EXPECT_EQ(v["ProxyPassword"].find("hunter2"), std::string::npos);
    EXPECT_EQ(v["ProxyPassword"].substr(0, 2), "3:");  // binary, protected
    // A plain text value from an older store still reads.
    StoreHandle *h = store_open_write("s", nullptr);
    // The same name now holds text in place of the sealed bytes, so a load has to accept both
    // forms.
    store_write_text(h, "ProxyPassword", "plain-old");
    store_close_write(h);
    Config b{};
    settings_load("s", false, &b);
    EXPECT_STREQ(b.ProxyPassword, "plain-old");
}

TEST_F(Settings, MissingKeysTakeDefaults) {
    StoreHandle *h = store_open_write("sparse", nullptr);
    // Only these two keys exist in the session; the checks below on other fields show what a load
    // puts in place of an absent key.
    store_write_int(h, "TermWidth", 100);
    store_write_text(h, "Protocol", "telnet");
    store_close_write(h);
    // Set before the load because the absent port is taken from start_port at that moment.
    start_protocol = PROTOCOL_VASHEL;
    start_port = 23;
    Config c{};
    settings_load("sparse", false, &c);
    Config d = defaults();
    EXPECT_EQ(c.TermWidth, 100);
    EXPECT_EQ(c.Protocol, PROTOCOL_TELNET);
    EXPECT_EQ(c.PortNumber, 23);  // read with start_port as its default
    EXPECT_EQ(c.TermHeight, d.TermHeight);
    EXPECT_STREQ(c.TerminalType, "xterm");
    EXPECT_STREQ(c.ProxyTelnetCommand, "connect %host %port\\n");
    EXPECT_STREQ(c.Font.name, "Courier New");
    EXPECT_EQ(c.Font.height, 10);
    EXPECT_STREQ(filename_text(c.LogFileName), "ravok.log");
    EXPECT_EQ(c.CloseOnExit, COE_NORMAL);
    EXPECT_EQ(c.ProxyDNS, AUTO);
    EXPECT_EQ(c.BugHMAC2, AUTO);
    int order[] = {CIPHER_CHACHA20, CIPHER_AESGCM, CIPHER_AES, CIPHER_BLOWFISH, CIPHER_3DES, CIPHER_WARN, CIPHER_DES};
    EXPECT_EQ(std::memcmp(c.CipherList, order, sizeof order), 0);
    int kex[] = {KEX_CURVE25519, KEX_ECDH, KEX_DHGEX_SHA256, KEX_DHGROUP16, KEX_DHGROUP18, KEX_DHGROUP14_SHA256,
                 KEX_WARN, KEX_DHGROUP14_SHA1, KEX_DHGEX_SHA1, KEX_DHGROUP1};
    EXPECT_EQ(std::memcmp(c.KexList, kex, sizeof kex), 0);
    int hostkeys[] = {HK_ED25519, HK_ECDSA, HK_RSA_SHA2, HK_WARN, HK_RSA_SHA1, HK_DSA};
    EXPECT_EQ(std::memcmp(c.HostKeyList, hostkeys, sizeof hostkeys), 0);
    EXPECT_EQ(c.Wordness['a'], 2);
    EXPECT_EQ(c.Wordness[' '], 0);
    EXPECT_EQ(c.Wordness['!'], 1);
    // In Latin-1, 215 is the multiplication sign, which sits among the accented letters but is
    // classed with the punctuation.
    EXPECT_EQ(c.Wordness[215], 1);
    EXPECT_EQ(c.Colours[5][1], 255);
}

// A new session decodes UTF-8 and keeps 10000 lines; a stored session keeps
// what it stored, the old defaults included.
TEST_F(Settings, ModernDefaultsForNewSessionsOnly) {
    // No session of this name exists, so the load gives the defaults for a new one.
    Config fresh{};
    settings_load("never stored", false, &fresh);
    EXPECT_STREQ(fresh.LineCodePage, "UTF-8");
    EXPECT_EQ(fresh.ScrollbackLines, 10000);

    StoreHandle *h = store_open_write("old", nullptr);
    // An empty text is a stored value and not a missing one. If the load treated the two alike,
    // this session would switch to UTF-8.
    store_write_text(h, "LineCodePage", "");
    store_write_int(h, "ScrollbackLines", 200);
    store_close_write(h);
    Config old{};
    settings_load("old", false, &old);
    EXPECT_STREQ(old.LineCodePage, "");
    EXPECT_EQ(old.ScrollbackLines, 200);
}

TEST_F(Settings, NoSessionAtAllIsTheProcessDefaults) {
    // These differ from the values other tests use, so the result can only come from the globals
    // as they are at the time of the load.
    start_protocol = PROTOCOL_RAW;
    start_port = 4444;
    Config c{};
    settings_load("no such session", true, &c);
    EXPECT_EQ(c.Protocol, PROTOCOL_RAW);
    EXPECT_EQ(c.PortNumber, 4444);
    EXPECT_STREQ(c.HostName, "");
}

// The stored numbers are not simply the constants, and the three-way settings have two encodings:
// 0 means FORCE_OFF for ProxyDNS but AUTO for BugRSA1. Each row is loaded and saved again, so the
// mapping is checked in both directions.
TEST_F(Settings, StoredEncodings) {
    struct Case {
        const char *key;
        int stored;
        int Config::*field;
        int held;
    } cases[] = {
        {"CloseOnExit", 0, &Config::CloseOnExit, COE_NEVER},
        {"CloseOnExit", 1, &Config::CloseOnExit, COE_NORMAL},
        {"CloseOnExit", 2, &Config::CloseOnExit, COE_ALWAYS},
        {"ProxyDNS", 0, &Config::ProxyDNS, FORCE_OFF},
        {"ProxyDNS", 2, &Config::ProxyDNS, FORCE_ON},
        {"BugRSA1", 0, &Config::BugRSA1, AUTO},
        {"BugRSA1", 2, &Config::BugRSA1, FORCE_ON},
        {"LocalEcho", 1, &Config::LocalEcho, FORCE_OFF},
    };
    for (auto &c : cases) {
        // The session is not cleared between rows. Keys of earlier rows stay, but each round looks
        // only at the key it has just written.
        StoreHandle *h = store_open_write("enc", nullptr);
        store_write_int(h, c.key, c.stored);
        store_close_write(h);
        Config cfg{};
        settings_load("enc", false, &cfg);
        EXPECT_EQ(cfg.*c.field, c.held) << c.key << "=" << c.stored;
        settings_save("enc2", false, &cfg);
        StoreHandle *r = store_open_read("enc2");
        // -99 is no stored encoding, so a key that was not written cannot pass by way of the
        // default.
        EXPECT_EQ(store_read_int(r, c.key, -99), c.stored) << c.key;
        store_close_read(r);
    }
}

TEST_F(Settings, ProtocolDefaultIgnoresPort) {
    StoreHandle *h = store_open_write("p", nullptr);
    // The word "default" stands for start_protocol, and the port then comes from start_port, so
    // the 999 below is not used.
    store_write_text(h, "Protocol", "default");
    store_write_int(h, "PortNumber", 999);
    store_close_write(h);
    start_protocol = PROTOCOL_TELNET;
    start_port = 23;
    Config c{};
    settings_load("p", false, &c);
    EXPECT_EQ(c.Protocol, PROTOCOL_TELNET);
    EXPECT_EQ(c.PortNumber, 23);
}

TEST_F(Settings, PingCiphersColoursAndLists) {
    StoreHandle *h = store_open_write("x", nullptr);
    // The two keys add up: 2 * 60 + 5 = 125 seconds.
    store_write_int(h, "PingInterval", 2);
    store_write_int(h, "PingIntervalSecs", 5);
    // The second "des" and the unknown "rot13" are dropped, leaving des and aes. Then chacha20 and
    // aesgcm go in front, while blowfish, 3des and WARN are appended.
    store_write_text(h, "Cipher", "des,aes,des,rot13");
    // A colour needs three numbers, so this one is malformed. The 7 put into the record before the
    // load shows whether the field was touched.
    store_write_text(h, "Colour3", "1,2");
    // A backslash makes the next character literal. An unescaped equals sign becomes the tab
    // between name and value, and an unescaped comma ends the entry, so this text gives "TERM=X"
    // with the value "vt,100\" and "B" with "2".
    store_write_text(h, "Environment", "TERM\\=X=vt\\,100\\\\,B=2,");
    // An empty item and one that is not a number both count as 0 but keep their places, so the 3
    // still lands in entry 3.
    store_write_text(h, "Wordness0", "9,,x,3");
    store_close_write(h);
    Config c{};
    c.Colours[3][0] = 7;
    settings_load("x", false, &c);
    EXPECT_EQ(c.PingInterval, 125);
    // The families this program gained since go in front.
    int order[] = {CIPHER_CHACHA20, CIPHER_AESGCM, CIPHER_DES, CIPHER_AES, CIPHER_BLOWFISH, CIPHER_3DES, CIPHER_WARN};
    EXPECT_EQ(std::memcmp(c.CipherList, order, sizeof order), 0);
    EXPECT_EQ(c.Colours[3][0], 7);  // a malformed colour keeps what it held
    // The first entry takes 15 bytes with its zero and the second 4. The remaining two are the
    // zero that ends the list and the literal's own, which the field must match as well.
    EXPECT_EQ(std::memcmp(c.Environment, "TERM=X\tvt,100\\\0B\t2\0\0", 21), 0);
    EXPECT_EQ(c.Wordness[0], 9);
    EXPECT_EQ(c.Wordness[1], 0);
    EXPECT_EQ(c.Wordness[2], 0);
    EXPECT_EQ(c.Wordness[3], 3);
    EXPECT_EQ(c.Wordness[4], 0);
    settings_save("y", false, &c);
    StoreHandle *r = store_open_read("y");
    char buf[256];
    // Saving has to put the escapes back exactly, or the next load would split the entries in
    // other places.
    EXPECT_STREQ(store_read_text(r, "Environment", buf, sizeof buf), "TERM\\=X=vt\\,100\\\\,B=2,");
    EXPECT_EQ(store_read_int(r, "PingInterval", 0), 2);
    EXPECT_EQ(store_read_int(r, "PingIntervalSecs", 0), 5);
    EXPECT_STREQ(store_read_text(r, "Cipher", buf, sizeof buf), "chacha20,aesgcm,des,aes,blowfish,3des,WARN");
    store_close_read(r);
}

// The three ordered lists: what a stored text loads as (written back as the
// text it saves). Old sessions have only the five ciphers of before and no
// KEX or HostKey at all.
TEST_F(Settings, PreferenceListsLoadAsTheyShould) {
    // Each text is loaded, saved to a second session and compared there, which shows the complete
    // order in one string. For the cipher text "aesgcm" only chacha20 is new and goes in front;
    // the older ciphers follow in default order.
    struct Case {
        const char *key, *stored;  // null: absent
        const char *saved;
    } cases[] = {
        // Absent: the defaults.
        {"Cipher", nullptr, "chacha20,aesgcm,aes,blowfish,3des,WARN,des"},
        {"KEX", nullptr,
         "curve25519,ecdh,dh-gex-sha256,dh-group16-sha512,dh-group18-sha512,dh-group14-sha256,WARN,"
         "dh-group14-sha1,dh-gex-sha1,dh-group1-sha1"},
        {"HostKey", nullptr, "ed25519,ecdsa,rsa-sha2,WARN,rsa-sha1,dss"},
        // An old session's own order stays; the new families go in front.
        {"Cipher", "3des,WARN,aes,blowfish,des", "chacha20,aesgcm,3des,WARN,aes,blowfish,des"},
        {"Cipher", "blowfish,aes", "chacha20,aesgcm,blowfish,aes,3des,WARN,des"},
        // A list that has them keeps them where it has them.
        {"Cipher", "aes,WARN,aesgcm,chacha20,3des,blowfish,des", "aes,WARN,aesgcm,chacha20,3des,blowfish,des"},
        {"Cipher", "aesgcm", "chacha20,aesgcm,aes,blowfish,3des,WARN,des"},
        // Unknown words and repeats are skipped; what is missing of the
        // other lists is appended in default order.
        {"KEX", "dh-group1-sha1,bogus,WARN,dh-group1-sha1,curve25519",
         "dh-group1-sha1,WARN,curve25519,ecdh,dh-gex-sha256,dh-group16-sha512,dh-group18-sha512,"
         "dh-group14-sha256,dh-group14-sha1,dh-gex-sha1"},
        {"HostKey", "WARN,dss,,ed25519", "WARN,dss,ed25519,ecdsa,rsa-sha2,rsa-sha1"},
        {"HostKey", "ECDSA,rsa", "ed25519,ecdsa,rsa-sha2,WARN,rsa-sha1,dss"},  // names are exact
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + (c.stored ? c.stored : "(absent)"));
        StoreHandle *h = store_open_write("prefs", nullptr);
        // With a null text the session exists but lacks the key, which is how an old session
        // looks.
        if (c.stored)
            store_write_text(h, c.key, c.stored);
        store_close_write(h);
        Config cfg{};
        settings_load("prefs", false, &cfg);
        ASSERT_FALSE(settings_save("prefs-out", false, &cfg));
        StoreHandle *r = store_open_read("prefs-out");
        // The longest list, the one for KEX, has 131 characters, so it is read back whole.
        char buf[256];
        EXPECT_STREQ(store_read_text(r, c.key, buf, sizeof buf), c.saved);
        store_close_read(r);
        // The next case may want its key absent, so the session must not carry over.
        store_delete_session("prefs");
    }
}

TEST_F(Settings, LegacyKeys) {
    struct Case {
        int proxy_type;
        // The version matters only for proxy type 2: 4 selects SOCKS4, and an absent version gives
        // SOCKS5.
        int socks_version;  // -1: absent
        int method;
    } cases[] = {{0, -1, PROXY_NONE}, {1, -1, PROXY_HTTP}, {2, -1, PROXY_SOCKS5},
                 {2, 4, PROXY_SOCKS4}, {3, -1, PROXY_TELNET}, {4, -1, PROXY_CMD}};
    for (auto &c : cases) {
        // Clears the values of the case before, above all a SOCKS version, which would otherwise
        // count for a case that wants it absent.
        store_delete_session("legacy");
        StoreHandle *h = store_open_write("legacy", nullptr);
        store_write_int(h, "ProxyType", c.proxy_type);
        if (c.socks_version >= 0)
            store_write_int(h, "ProxySOCKSVersion", c.socks_version);
        // The old key has only this one form here, and 1 turns the workaround on: BugHMAC2 loads
        // as FORCE_ON while its own key is absent.
        store_write_int(h, "BuggyMAC", 1);
        store_close_write(h);
        Config cfg{};
        settings_load("legacy", false, &cfg);
        EXPECT_EQ(cfg.ProxyMethod, c.method) << c.proxy_type << "/" << c.socks_version;
        EXPECT_EQ(cfg.BugHMAC2, FORCE_ON);
    }
    // ProxyMethod, when present, wins; and an explicit BugHMAC2 wins over BuggyMAC.
    StoreHandle *h = store_open_write("legacy", nullptr);
    store_write_int(h, "ProxyMethod", PROXY_HTTP);
    // In this encoding 1 means FORCE_OFF, the opposite of what BuggyMAC 1 gives, so the result
    // shows which key was used.
    store_write_int(h, "BugHMAC2", 1);
    store_close_write(h);
    Config cfg{};
    settings_load("legacy", false, &cfg);
    EXPECT_EQ(cfg.ProxyMethod, PROXY_HTTP);
    EXPECT_EQ(cfg.BugHMAC2, FORCE_OFF);
}

TEST_F(Settings, BadStoredDataLoadsSafely) {
    // Opening and closing creates the session key. The values then go in through the registry
    // calls, which let the test choose the kind and the size of each.
    StoreHandle *h = store_open_write("bad", nullptr);
    store_close_write(h);
    RegKey *sessions = reg_open(RAVOK_REG_SESSIONS);
    RegKey *key = reg_open_sub(sessions, "bad");
    ASSERT_TRUE(key);
    reg_set(key, "TermWidth", REG_KIND_TEXT, "80", 3);               // wrong kind
    // Only 2 bytes are given where a DWORD has 4, so the value is ignored and the height falls
    // back to 24.
    reg_set(key, "TermHeight", REG_KIND_DWORD, "\x10\0", 2);           // wrong size
    std::string huge(5000, 'x');
    // A text too long for its field is not cut short; the whole value gives way to the default,
    // "xterm".
    reg_set(key, "TerminalType", REG_KIND_TEXT, huge.c_str(), huge.size() + 1);  // overlong
    // "A=1" is completed by its comma. "B=2" ends in a backslash with nothing after it and never
    // reaches a comma, so that entry is dropped.
    reg_set(key, "Environment", REG_KIND_TEXT, "A=1,B=2\\", 9);        // lone backslash at the end
    std::string big_list;
    // The entries take 11 to 13 characters each, 1840 in all, which is more than the 1024 bytes of
    // the field.
    for (int i = 0; i < 150; i++)
        big_list += "VAR" + std::to_string(i) + "=value,";
    reg_set(key, "PortForwardings", REG_KIND_TEXT, big_list.c_str(), big_list.size() + 1);
    reg_set(key, "ScrollbackLines", REG_KIND_DWORD, "\xff\xff\xff\xff", 4);  // -1
    reg_set(key, "Font", REG_KIND_TEXT, "Fixedsys", 9);                // rest of the font absent
    // A number where text is expected counts as absent, so the default 187 is loaded. This differs
    // from a malformed text, which leaves the colour as it was.
    reg_set(key, "Colour0", REG_KIND_DWORD, "\1\0\0\0", 4);
    reg_close(key);
    reg_close(sessions);

    Config c{};
    settings_load("bad", false, &c);
    EXPECT_EQ(c.TermWidth, 80);
    EXPECT_EQ(c.TermHeight, 24);
    EXPECT_STREQ(c.TerminalType, "xterm");
    EXPECT_EQ(std::memcmp(c.Environment, "A\t1\0\0", 5), 0);  // "B=2\" lost its terminator
    // The last two bytes must both be zero: one ends the last entry that fitted and the other ends
    // the list, so code that walks it stops inside the field.
    EXPECT_EQ(c.PortForwardings[sizeof c.PortForwardings - 1], '\0');
    EXPECT_EQ(c.PortForwardings[sizeof c.PortForwardings - 2], '\0');
    // The four 0xff bytes read as -1, and a negative count is raised to 0.
    EXPECT_EQ(c.ScrollbackLines, 0);
    // The name alone is not used: with the rest of the font absent, the whole font takes its
    // default.
    EXPECT_STREQ(c.Font.name, "Courier New");
    EXPECT_EQ(c.Colours[0][0], 187);
}

TEST_F(Settings, SizesAreClamped) {
    StoreHandle *h = store_open_write("sizes", nullptr);
    store_write_int(h, "TermWidth", 0);
    // 1 << 30 is far above the limits but still fits an int, so this checks the clamping and not
    // an overflow.
    store_write_int(h, "TermHeight", 1 << 30);
    store_write_int(h, "ScrollbackLines", 1 << 30);
    store_close_write(h);
    Config c{};
    settings_load("sizes", false, &c);
    EXPECT_EQ(c.TermWidth, TERM_SIZE_MIN);
    EXPECT_EQ(c.TermHeight, TERM_SIZE_MAX);
    EXPECT_EQ(c.ScrollbackLines, SCROLLBACK_MAX);
}

TEST_F(Settings, SessionListSortsWithDefaultFirst) {
    Config c = defaults();
    for (const char *n : {"zeta", "Alpha", "Default Settings", "beta"})
        settings_save(n, false, &c);
    auto list = session_list_build();
    // By name alone "Default Settings" would come between "beta" and "zeta"; it is moved to the
    // front whatever else is stored.
    std::vector<std::string> want = {"Default Settings", "Alpha", "beta", "zeta"};
    EXPECT_EQ(list, want);
    store_cleanup_all();
    // The entry is listed even when the store is empty, so a caller can count on at least one
    // name.
    EXPECT_EQ(session_list_build(), std::vector<std::string>{"Default Settings"});
}

}  // namespace

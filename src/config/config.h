// The configuration record of one session. It is a plain value: copied whole
// by the dialogs and the backends, and handed as bytes to a second copy of
// the program. Field names are the stored keys.
#pragma once

#include <cstddef>
#include <type_traits>

#include "base/misc.h"

// Protocol numbers.
enum {
    PROTOCOL_RAW = 0,
    PROTOCOL_TELNET = 1,
    PROTOCOL_RLOGIN = 2,
    PROTOCOL_SSH = 3,
    PROTOCOL_VASHEL = 4,
};

// Three-way values as held in the record.
enum {
    FORCE_ON = 0,
    FORCE_OFF = 1,
    AUTO = 2,
};

// CloseOnExit as held in the record.
enum {
    COE_ALWAYS = 0,
    COE_NEVER = 1,
    COE_NORMAL = 2,  // only on clean exit
};

// ProxyMethod.
enum {
    PROXY_NONE = 0,
    PROXY_SOCKS4 = 1,
    PROXY_SOCKS5 = 2,
    PROXY_HTTP = 3,
    PROXY_TELNET = 4,
    PROXY_CMD = 5,  // only from a legacy value; the proxy layer rejects it
};

// Cipher identifiers of the preference list. Each SSH-2 entry is a family
// of ciphers; the warning entry marks where the weak ones start.
enum {
    CIPHER_WARN = 0,
    CIPHER_3DES = 1,
    CIPHER_BLOWFISH = 2,
    CIPHER_AES = 3,
    CIPHER_DES = 4,
    CIPHER_CHACHA20 = 5,  // chacha20-poly1305@openssh.com
    CIPHER_AESGCM = 6,    // aes256-gcm@openssh.com, aes128-gcm@openssh.com
    CIPHER_MAX = 7,
};

// Key-exchange identifiers of the preference list (KexList).
enum {
    KEX_WARN = 0,
    KEX_DHGROUP1 = 1,          // diffie-hellman-group1-sha1
    KEX_DHGEX_SHA1 = 2,        // diffie-hellman-group-exchange-sha1
    KEX_DHGROUP14_SHA1 = 3,    // diffie-hellman-group14-sha1
    KEX_DHGROUP14_SHA256 = 4,  // diffie-hellman-group14-sha256
    KEX_DHGROUP16 = 5,         // diffie-hellman-group16-sha512
    KEX_DHGROUP18 = 6,         // diffie-hellman-group18-sha512
    KEX_DHGEX_SHA256 = 7,      // diffie-hellman-group-exchange-sha256
    KEX_ECDH = 8,              // ecdh-sha2-nistp256, -nistp384, -nistp521
    KEX_CURVE25519 = 9,        // curve25519-sha256 and its libssh.org name
    KEX_MAX = 10,
};

// Host-key algorithm identifiers of the preference list (HostKeyList).
enum {
    HK_WARN = 0,
    HK_DSA = 1,       // ssh-dss
    HK_RSA_SHA1 = 2,  // ssh-rsa
    HK_RSA_SHA2 = 3,  // rsa-sha2-512, rsa-sha2-256 (on the same RSA keys)
    HK_ECDSA = 4,     // ecdsa-sha2-nistp256, -nistp384, -nistp521
    HK_ED25519 = 5,   // ssh-ed25519
    HK_MAX = 6,
};

// LogType.
enum {
    LGTYP_NONE = 0,
    LGTYP_ASCII = 1,
    LGTYP_DEBUG = 2,
    LGTYP_PACKETS = 3,
};

// LockSize.
enum {
    RESIZE_TERM = 0,
    RESIZE_DISABLED = 1,
    RESIZE_FONT = 2,
    RESIZE_EITHER = 3,
};

// Beep.
enum {
    BELL_DISABLED = 0,
    BELL_DEFAULT = 1,
    BELL_VISUAL = 2,
    BELL_WAVEFILE = 3,
    BELL_PCSPEAKER = 4,
};

// Limits applied when sizes are loaded or edited, so that the terminal never
// sees zero rows or columns or an absurd scrollback.
inline constexpr int TERM_SIZE_MIN = 1;
inline constexpr int TERM_SIZE_MAX = 2000;
inline constexpr int SCROLLBACK_MAX = 1000000;

inline constexpr int NUM_COLOURS = 22;

struct Config {
    char HostName[512];
    int PortNumber;
    int Protocol;
    int CloseOnExit;
    int WarnOnClose;
    int PingInterval;  // seconds
    int TCPNoDelay;
    int TCPKeepalives;
    char ProxyExcludeList[512];
    int ProxyDNS;
    int ProxyLocalhost;
    int ProxyMethod;
    char ProxyHost[512];
    int ProxyPort;
    char ProxyUsername[128];
    char ProxyPassword[128];
    char ProxyTelnetCommand[512];
    char RemoteCommand[512];
    // What the SSH server is asked to run: null means this record's own
    // RemoteCommand. These two are never stored and are reset when a record
    // arrives from another process.
    const char *PrimaryCommand;
    const char *FallbackCommand;
    int NoPTY;
    int Compression;
    int AgentFwd;
    int ChangeUsername;
    int CipherList[CIPHER_MAX];
    int KexList[KEX_MAX];
    int HostKeyList[HK_MAX];
    Filename PublicKeyFile;
    int SshProt;
    int SSH2DES;
    int AuthTIS;
    int AuthKI;
    int PrimaryIsSubsystem;
    int FallbackIsSubsystem;
    int SshNoShell;
    char TerminalType[32];
    char TerminalSpeed[32];
    char Environment[1024];
    char UserName[100];
    char LocalUserName[100];
    int RFCEnviron;
    int PassiveTelnet;
    int BackspaceIsDelete;
    int RXVTHomeEnd;
    int LinuxFunctionKeys;
    int NoApplicationCursors;
    int NoApplicationKeys;
    int NoMouseReporting;
    int NoRemoteResize;
    int NoAltScreen;
    int NoRemoteWinTitle;
    int NoDBackspace;
    int NoRemoteCharset;
    int NoRemoteQTitle;
    int ApplicationCursorKeys;
    int ApplicationKeypad;
    int NetHackKeypad;
    int TelnetKey;
    int TelnetRet;
    int AltF4;
    int AltSpace;
    int AltOnly;
    int LocalEcho;
    int LocalEdit;
    int AlwaysOnTop;
    int FullScreenOnAltEnter;
    int ScrollOnKey;
    int ScrollOnDisp;
    int EraseToScrollback;
    int ComposeKey;
    int CtrlAltKeys;
    char WinTitle[256];
    int ScrollbackLines;
    int DECOriginMode;
    int AutoWrapMode;
    int LFImpliesCR;
    int CurType;
    int BlinkCur;
    int Beep;
    int BeepInd;
    int BellOverload;
    int BellOverloadN;
    int BellOverloadT;
    int BellOverloadS;
    Filename BellWaveFile;
    int ScrollBar;
    int ScrollBarFullScreen;
    int LockSize;
    int BCE;
    int BlinkText;
    int WinNameAlways;
    int TermWidth;
    int TermHeight;
    FontSpec Font;
    Filename LogFileName;
    int LogType;
    int LogFileClash;
    int SSHLogOmitPasswords;
    int SSHLogOmitData;
    int HideMousePtr;
    int SunkenEdge;
    int WindowBorder;
    char Answerback[256];
    char Printer[128];
    int UseSystemColours;
    int TryPalette;
    int BoldAsColour;
    unsigned char Colours[NUM_COLOURS][3];
    int MouseIsXterm;
    int RectSelect;
    int RawCNP;
    int PasteRTF;
    int MouseOverride;
    short Wordness[256];
    int FontVTMode;
    char LineCodePage[128];
    int UTF8Override;
    int CapsLockCyr;
    int X11Forward;
    char X11Display[128];
    int X11AuthType;
    int LocalPortAcceptAll;
    int RemotePortAcceptAll;
    char PortForwardings[1024];
    int BugIgnore1;
    int BugPlainPW1;
    int BugRSA1;
    int BugHMAC2;
    int BugDeriveKey2;
    int BugRSAPad2;
    int BugDHGEx2;
    int BugPKSessID2;
    int StampUtmp;
    int LoginShell;
    int ScrollbarOnLeft;
    int ShadowBold;
    FontSpec BoldFont;
    FontSpec WideFont;
    FontSpec WideBoldFont;
    int ShadowBoldOffset;
    // The terminal identity: 100, 102, 220, 420 or 520 (as xterm's
    // decTerminalID): the answers to DA and which functions exist.
    int TermIdentity;
    // xterm-style modifier codes on cursor and function keys
    // (Ctrl+Left as ESC [ 1 ; 5 D).
    int XtermModifierKeys;
    // OSC 52 may set the clipboard (it may never read it).
    int RemoteClipboard;
    // Ask before pasting text of more than one line.
    int PasteConfirm;
};

static_assert(std::is_trivially_copyable_v<Config>);
static_assert(std::is_standard_layout_v<Config>);

// The command the SSH server is asked to run first.
inline const char *config_primary_command(const Config &cfg) {
    return cfg.PrimaryCommand ? cfg.PrimaryCommand : cfg.RemoteCommand;
}

// The proxy password is needed only while a connection is made through the
// proxy: a module's own copy of the record drops it.
inline void config_forget_secrets(Config &cfg) { mem_wipe(cfg.ProxyPassword, sizeof cfg.ProxyPassword); }

// Holds a whole record and wipes its secrets when it goes: for the copies a
// function keeps while it works (a backup to restore, a record being edited).
struct ScopedConfig {
    Config cfg;
    explicit ScopedConfig(const Config &c) : cfg(c) {}
    ~ScopedConfig() { config_forget_secrets(cfg); }
    ScopedConfig(const ScopedConfig &) = delete;
    ScopedConfig &operator=(const ScopedConfig &) = delete;
};

// Clamps rows, columns and scrollback into the ranges the terminal can hold.
void config_clamp_sizes(Config &cfg);

// Makes a record that came from outside this process safe to use: fields are
// terminated and the pointer fields are reset.
void config_sanitise_foreign(Config &cfg);

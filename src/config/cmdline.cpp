/*
 * Splits a command line into words, looks each option up in a table and applies it to a Config,
 * either at once or later. In deferring mode, options with a priority of 0 or more wait in saved
 * until cmdline_replay_saved() runs them against the final record. The caller should therefore
 * load the session before replaying, or the session would overwrite the options. State is kept in
 * file-level variables, so it is shared by the whole process until cmdline_reset() clears the
 * deferred options, the password and the session flag.
 */
#include "config/cmdline.h"

#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/settings.h"
#include "base/fatal.h"

int start_protocol = PROTOCOL_VASHEL;
int start_port = 23;
int process_flags = FLAG_VERBOSE | FLAG_INTERACTIVE;

namespace {

// has_value keeps an option without a value apart from one given an empty value: replay passes
// null for the first and "" for the second.
struct Deferred {
    std::string word;
    std::string value;
    bool has_value;
};

// Indexed by Option::priority and replayed in that order. "-P" has priority 1, so "-P 2222 -ssh"
// replays as port 22 first and 2222 last, whatever the order typed.
std::vector<Deferred> saved[2];
bool session_loaded = false;
std::string cmdline_password;
bool password_given = false;
bool password_handed_out = false;
std::string command_file_text;  // lives until exit: PrimaryCommand points here

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Appends one entry to a packed list of zero-terminated strings that ends with an empty string.
// Each entry is a type letter followed by its text.
void add_forwarding(Config *cfg, char type, const char *value) {
    char *list = cfg->PortForwardings;
    constexpr size_t size = sizeof cfg->PortForwardings;
    size_t used = 0;
    // A list that does not start with a known letter counts as empty and is overwritten from the
    // beginning.
    if (list[0] == 'L' || list[0] == 'R' || list[0] == 'D') {
        while (used < size && list[used]) {
            used += std::strlen(list + used) + 1;
        }
    }
    size_t len = std::strlen(value);
    // Letter, value, terminator and the list's final terminator.
    if (used + len + 3 > size)
        fatal_exit(FatalKind::CommandLine, "out of space for port forwardings");
    char *entry = list + used;
    entry[0] = type;
    std::memcpy(entry + 1, value, len + 1);
    // Puts a tab between the listening side and the destination, which is the last two
    // colon-separated parts. "8080:host:80" is stored as "L8080", a tab, then "host:80"; with a
    // single colon, that one is replaced. Type D has no destination and stays as given.
    if (type == 'L' || type == 'R') {
        char *last = std::strrchr(entry, ':');
        if (last) {
            char *before = nullptr;
            for (char *p = last - 1; p > entry; p--)
                if (*p == ':') {
                    before = p;
                    break;
                }
            *(before ? before : last) = '\t';
        }
    }
    // The memcpy already ended the entry; this second zero is the empty string that ends the list.
    entry[len + 2] = '\0';
    list[size - 2] = '\0';
    list[size - 1] = '\0';
}

void read_command_file(Config *cfg, const char *name) {
    FILE *fp = std::fopen(name, "r");
    if (!fp)
        fatal_exit(FatalKind::CommandLine, "unable to open command file \"%s\"", name);
    command_file_text.clear();
    int c;
    while ((c = std::fgetc(fp)) != EOF)
        command_file_text += char(c);
    std::fclose(fp);
    // The record holds only a pointer into command_file_text, so that string must not be changed
    // while a record still uses it. Another "-m" refills it.
    cfg->PrimaryCommand = command_file_text.c_str();
    cfg->FallbackCommand = nullptr;
    cfg->NoPTY = 1;
}

struct Option {
    const char *word;
    bool takes_value;
    int priority;  // -1: applied at once even when deferring
    void (*apply)(Config *cfg, const char *value);
};

// A negative port leaves both port settings as they are, for protocols without a default port
// here. The start-up defaults change along with the record.
void set_protocol(Config *cfg, int proto, int port) {
    cfg->Protocol = start_protocol = proto;
    if (port >= 0)
        cfg->PortNumber = start_port = port;
}

// Words are matched exactly, including case, so "-l" and "-L" are different options. A row with
// takes_value false gets null as its value and must not read it.
const Option options[] = {
    {"-load", true, -1,
     [](Config *cfg, const char *v) {
         settings_load(v, *v != '\0', cfg);
         session_loaded = true;
     }},
    {"-ssh", false, 0, [](Config *cfg, const char *) { set_protocol(cfg, PROTOCOL_SSH, 22); }},
    {"-telnet", false, 0, [](Config *cfg, const char *) { set_protocol(cfg, PROTOCOL_TELNET, 23); }},
    {"-rlogin", false, 0, [](Config *cfg, const char *) { set_protocol(cfg, PROTOCOL_RLOGIN, 513); }},
    {"-raw", false, 0, [](Config *cfg, const char *) { set_protocol(cfg, PROTOCOL_RAW, -1); }},
    {"-vashel", false, 0, [](Config *cfg, const char *) { set_protocol(cfg, PROTOCOL_VASHEL, -1); }},
    {"-v", false, -1, [](Config *, const char *) { process_flags |= FLAG_VERBOSE; }},
    {"-l", true, 0, [](Config *cfg, const char *v) { str_to_field(cfg->UserName, v); }},
    {"-L", true, 0, [](Config *cfg, const char *v) { add_forwarding(cfg, 'L', v); }},
    {"-R", true, 0, [](Config *cfg, const char *v) { add_forwarding(cfg, 'R', v); }},
    {"-D", true, 0, [](Config *cfg, const char *v) { add_forwarding(cfg, 'D', v); }},
    {"-m", true, 0, [](Config *cfg, const char *v) { read_command_file(cfg, v); }},
    {"-P", true, 1, [](Config *cfg, const char *v) { cfg->PortNumber = std::atoi(v); }},
    {"-pw", true, -1,
     [](Config *, const char *v) {
         // Giving the option again replaces the password and allows it to be handed out once more.
         cmdline_password = v;
         password_given = true;
         password_handed_out = false;
     }},
    {"-A", false, 0, [](Config *cfg, const char *) { cfg->AgentFwd = 1; }},
    {"-a", false, 0, [](Config *cfg, const char *) { cfg->AgentFwd = 0; }},
    {"-X", false, 0, [](Config *cfg, const char *) { cfg->X11Forward = 1; }},
    {"-x", false, 0, [](Config *cfg, const char *) { cfg->X11Forward = 0; }},
    {"-t", false, 0, [](Config *cfg, const char *) { cfg->NoPTY = 0; }},
    {"-T", false, 0, [](Config *cfg, const char *) { cfg->NoPTY = 1; }},
    {"-N", false, 0, [](Config *cfg, const char *) { cfg->SshNoShell = 1; }},
    {"-C", false, 0, [](Config *cfg, const char *) { cfg->Compression = 1; }},
    {"-1", false, 0, [](Config *cfg, const char *) { cfg->SshProt = 0; }},
    {"-2", false, 0, [](Config *cfg, const char *) { cfg->SshProt = 3; }},
    {"-i", true, 0, [](Config *cfg, const char *v) { cfg->PublicKeyFile = filename_from_text(v); }},
};

const Option *find_option(const char *word) {
    for (const Option &o : options)
        if (std::strcmp(o.word, word) == 0)
            return &o;
    return nullptr;
}

}  // namespace

// Splits at white space outside double quotes; an unclosed quote runs to the end of the text. A
// quoted empty string still yields an empty word.
std::vector<std::string> split_command_line(const char *text) {
    std::vector<std::string> words;
    const char *p = text;
    for (;;) {
        while (*p && is_space(*p))
            p++;
        if (!*p)
            break;
        std::string word;
        bool quoting = false;
        while (*p && (quoting || !is_space(*p))) {
            if (*p == '\\' || *p == '"') {
                int k = 0, q = 0;
                while (*p == '\\') {
                    k++;
                    p++;
                }
                // Backslashes are special only in front of a quote, so a path such as C:\dir
                // passes through unchanged.
                if (*p != '"') {
                    word.append(size_t(k), '\\');
                    continue;
                }
                while (*p == '"') {
                    q++;
                    p++;
                }
                // Each pair of backslashes before a quote gives one backslash, and an odd one left
                // over makes the first quote literal. Three backslashes and a quote give one
                // backslash and one quote character.
                word.append(size_t(k / 2), '\\');
                if (k % 2) {
                    word += '"';
                    q--;
                }
                if (q > 0) {
                    if (!quoting) {
                        quoting = true;
                        q--;
                    }
                    int qq = q;
                    // Counts the quotes left after an opening one. Inside quotes, one closes, two
                    // give a literal quote and close, and three give a literal quote and stay
                    // open.
                    word.append(size_t((qq + 1) / 3), '"');
                    quoting = (qq % 3 == 0);
                }
                continue;
            }
            word += *p++;
        }
        words.push_back(std::move(word));
    }
    return words;
}

int cmdline_process_option(const char *word, const char *value, int mode, Config *cfg) {
    const Option *o = find_option(word);
    if (!o)
        return 0;
    if (o->takes_value && !value)
        return -2;
    int result = o->takes_value ? 2 : 1;
    if (mode == -1)
        return result;
    // The words are copied into saved, so the caller's strings need not last until the replay.
    // Options with priority -1 skip this and take effect now.
    if (mode == 1 && o->priority >= 0) {
        saved[o->priority].push_back(Deferred{word, o->takes_value ? value : "", o->takes_value});
        return result;
    }
    o->apply(cfg, o->takes_value ? value : nullptr);
    return result;
}

void cmdline_replay_saved(Config *cfg) {
    // Mode 0 applies directly and never adds to saved, so the lists do not change while they are
    // walked. They are kept afterwards and can be replayed into another record.
    for (auto &list : saved)
        for (const Deferred &d : list)
            cmdline_process_option(d.word.c_str(), d.has_value ? d.value.c_str() : nullptr, 0, cfg);
}

bool cmdline_session_loaded() { return session_loaded; }

// Stays true after the password has been handed out, so a caller can tell a used password from
// none at all.
bool cmdline_has_password() { return password_given; }

bool cmdline_take_password(SecretString *out) {
    if (!password_given || password_handed_out)
        return false;
    out->assign(cmdline_password);
    password_handed_out = true;
    // Handed out once: nothing needs it in memory any more.
    mem_wipe(cmdline_password.data(), cmdline_password.size());
    cmdline_password.clear();
    return true;
}

void cmdline_reset() {
    saved[0].clear();
    saved[1].clear();
    session_loaded = false;
    // The wipe has to come before clear(), which sets the length to zero without overwriting the
    // characters.
    mem_wipe(cmdline_password.data(), cmdline_password.size());
    cmdline_password.clear();
    password_given = password_handed_out = false;
}

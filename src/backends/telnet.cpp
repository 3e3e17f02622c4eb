// Telnet (RFC 854) with option negotiation (RFC 855) for ECHO, SGA, BINARY,
// TTYPE, TSPEED, NAWS and both kinds of environment passing.
#include "backends/telnet.h"

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "backends/connect.h"
#include "base/misc.h"
#include "session/services.h"

namespace {

enum : unsigned char {
    IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, GA = 249,
    EL = 248, EC = 247, AYT = 246, AO = 245, IP = 244, BREAK = 243, DM = 242,
    NOP = 241, SE = 240, EOR = 239, ABORT = 238, SUSP = 237, xEOF = 236,
};
enum : unsigned char { TELQUAL_IS = 0, TELQUAL_SEND = 1 };
enum : unsigned char {
    OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3, OPT_TTYPE = 24, OPT_NAWS = 31,
    OPT_TSPEED = 32, OPT_OLDENV = 36, OPT_NEWENV = 39,
};
constexpr unsigned char NUL = 0, CR = 13;

// REQUESTED: a request of ours is out and unanswered. ACTIVE: agreed. INACTIVE: off, but the peer
// may still turn it on. REFUSED: off, and a request for it is turned down.
enum OptState { REQUESTED = 0, ACTIVE = 1, INACTIVE = 2, REFUSED = 3 };

// ask and refuse are what we send, ack and nak what the peer sends. An option on our side is asked
// with WILL and agreed with DO, one on the peer's side the other way round, so SGA and BINARY take
// two rows, one per direction.
struct OptionRow {
    unsigned char option, ask, refuse, ack, nak;
    int index;
    OptState initial;
};

// Consulted in this order; the index is the row's slot in the state array.
constexpr OptionRow option_rows[] = {
    {OPT_NAWS, WILL, WONT, DO, DONT, 0, REQUESTED},
    {OPT_TSPEED, WILL, WONT, DO, DONT, 1, REQUESTED},
    {OPT_TTYPE, WILL, WONT, DO, DONT, 2, REQUESTED},
    {OPT_OLDENV, WILL, WONT, DO, DONT, 3, INACTIVE},
    {OPT_NEWENV, WILL, WONT, DO, DONT, 4, REQUESTED},
    {OPT_ECHO, DO, DONT, WILL, WONT, 5, REQUESTED},
    {OPT_SGA, WILL, WONT, DO, DONT, 6, REQUESTED},
    {OPT_SGA, DO, DONT, WILL, WONT, 7, REQUESTED},
    {OPT_BINARY, WILL, WONT, DO, DONT, 8, INACTIVE},
    {OPT_BINARY, DO, DONT, WILL, WONT, 9, INACTIVE},
};
constexpr int N_OPTIONS = int(std::size(option_rows));
// These names are bound by position, so moving a row means renumbering them. They must stay
// references: the code below tells rows apart by address.
const OptionRow &o_naws = option_rows[0];
const OptionRow &o_oldenv = option_rows[3];
const OptionRow &o_newenv = option_rows[4];
const OptionRow &o_echo = option_rows[5];
const OptionRow &o_we_sga = option_rows[6];
const OptionRow &o_they_sga = option_rows[7];
const OptionRow &o_we_bin = option_rows[8];
const OptionRow &o_they_bin = option_rows[9];

// Kept in the object between reads, so a command split over two reads is decoded as if it had come
// whole.
enum RecvState {
    TOP_LEVEL, SEEN_CR, SEEN_IAC, SEEN_WILL, SEEN_WONT, SEEN_DO, SEEN_DONT,
    SEEN_SB, SUBNEGOT, SUBNEG_IAC,
};

constexpr size_t FREEZE_THRESHOLD = 4096;
constexpr size_t SB_STEP = 1024;

const char *command_name(int cmd) {
    switch (cmd) {
    case WILL: return "WILL";
    case WONT: return "WONT";
    case DO: return "DO";
    case DONT: return "DONT";
    default: return "<?" "?>";
    }
}

const SpecialEntry telnet_specials[] = {
    {"Are You There", SC_ARE_YOU_THERE},
    {"Break", SC_BREAK},
    {"Synch", SC_SYNCH},
    {"Erase Character", SC_ERASE_CHAR},
    {"Erase Line", SC_ERASE_LINE},
    {"Go Ahead", SC_GO_AHEAD},
    {"No Operation", SC_NOP},
    {nullptr, SC_SEPARATOR},
    {"Abort Process", SC_ABORT_PROCESS},
    {"Abort Output", SC_ABORT_OUTPUT},
    {"Interrupt Process", SC_INTERRUPT},
    {"Suspend Process", SC_SUSPEND},
    {nullptr, SC_SEPARATOR},
    {"End Of Record", SC_END_OF_RECORD},
    {"End Of File", SC_END_OF_FILE},
    {nullptr, SC_END_MENU},
};

}  // namespace

// The object is its connection's plug.
struct Telnet final : Backend, Plug {
    Telnet(BackendServices &services, const Config &config);
    ~Telnet() override {
        if (s)
            sk_close(s);
    }

    void reconfigure(const Config &c) override {
        cfg = c;
        config_forget_secrets(cfg);
    }
    size_t send(std::string_view data) override;
    size_t queued_bytes() const override { return bufsize; }
    void resize(int columns, int rows) override;
    void special(SpecialCode code) override;
    const SpecialEntry *specials() override { return telnet_specials; }
    Socket *socket() const override { return s; }
    int exit_status() const override { return s ? -1 : 0; }
    bool ready() const override { return true; }
    bool local_mode(LocalMode mode) const override { return mode == LocalMode::Echo ? echoing : editing; }
    void unblock(size_t backlog) override {
        if (s)
            sk_set_frozen(s, backlog > FREEZE_THRESHOLD);
    }

    BackendServices &services;
    Socket *s = nullptr;
    size_t bufsize = 0;
    // Data for the terminal gathered while one chunk is decoded, handed over
    // in one piece.
    std::string output;
    bool gathering = false;
    std::string gathered;  // output for the server while gathering
    int options_this_read = 0;
    bool quiet_options = false;  // this command and its answer are not logged
    int term_width, term_height;
    OptState opt_states[N_OPTIONS];
    // Local echo, on until the server agrees to do the echoing.
    bool echoing = true;
    // Local line editing, on until the server agrees to suppress go-ahead.
    bool editing = true;
    // Set once the basic options have been asked for, so that side_effects does so at most once.
    bool activated = false;
    bool in_synch = false;
    int sb_opt = 0;
    std::vector<unsigned char> sb_buf;  // capacity grows in SB_STEP steps
    bool sb_overflow = false;
    RecvState state = TOP_LEVEL;
    Config cfg;

    void log(const std::string &line) { services.event(line); }
    void write(const void *data, size_t len) {
        if (gathering) {
            gathered.append(static_cast<const char *>(data), len);
            return;
        }
        bufsize = size_t(sk_write(s, static_cast<const char *>(data), int(len)));
    }
    // What answering one read produces (option answers, subnegotiation
    // replies, the terminal's own replies) leaves in one write: a peer's
    // flood of commands must not become a flood of small writes.
    void gather_begin() {
        gathering = true;
        options_this_read = 0;
    }
    void gather_end() {
        gathering = false;
        if (options_this_read > TELNET_LOGGED_OPTIONS_PER_READ)
            log(str_format("server:\t%d more option commands, not logged",
                           options_this_read - TELNET_LOGGED_OPTIONS_PER_READ));
        quiet_options = false;
        if (!gathered.empty() && s)
            bufsize = size_t(sk_write(s, gathered.data(), int(gathered.size())));
        gathered.clear();
    }
    void send_option(int cmd, int option);
    void log_option(const char *who, int cmd, int option);
    void deliver(unsigned char c) { output.push_back(char(c)); }
    void flush_output();
    void sb_add(unsigned char c);
    void receive(const unsigned char *data, int len);
    void answer(int cmd, int option);
    void activate(const OptionRow &row);
    void side_effects(const OptionRow &row, bool enabled);
    void subnegotiation();
    void environ_reply(const char *name);
    void send_naws();
    void start_negotiation();
};

namespace {

int tn_closing(Plug *p, const char *error_msg, int error_code, int calling_back);
int tn_receive(Plug *p, int urgent, const char *data, int len);
void tn_sent(Plug *p, int bufsize);

const PlugVtable telnet_plug_vt = {
    .on_closing = tn_closing,
    .on_receive = tn_receive,
    .on_sent = tn_sent,
    .on_accepting = nullptr,
};

Telnet *from_plug(Plug *p) { return static_cast<Telnet *>(p); }

}  // namespace

void Telnet::log_option(const char *who, int cmd, int option) {
    if (!quiet_options)
        log(str_format("%s:\t%s %s", who, command_name(cmd), telnet_option_name(option)));
}

void Telnet::send_option(int cmd, int option) {
    const unsigned char b[3] = {IAC, static_cast<unsigned char>(cmd),
                                static_cast<unsigned char>(option)};
    write(b, 3);
    log_option("client", cmd, option);
}

void Telnet::flush_output() {
    if (output.empty())
        return;
    size_t backlog = services.received(false, output);
    output.clear();
    if (s)
        sk_set_frozen(s, backlog > FREEZE_THRESHOLD);
}

void Telnet::sb_add(unsigned char c) {
    if (sb_buf.size() >= TELNET_SB_LIMIT) {
        // Past the bound the rest is dropped; scanning for IAC SE goes on.
        sb_overflow = true;
        return;
    }
    // Grows by a fixed 1024 bytes, 0 to 1024 to 2048, where push_back alone would usually multiply
    // the capacity. clear keeps the memory, so the next subnegotiation reuses it.
    if (sb_buf.size() == sb_buf.capacity())
        sb_buf.reserve(sb_buf.capacity() + SB_STEP);
    sb_buf.push_back(c);
}

// 80 by 24 goes out as FF FA 1F 00 50 00 18 FF F0. A size byte of 255 is doubled so that it is not
// taken for a command: width 255 becomes 00 FF FF. At worst that makes 3 + 8 + 2 = 13 bytes,
// within the 16 of b.
void Telnet::send_naws() {
    unsigned char b[16];
    size_t n = 0;
    b[n++] = IAC;
    b[n++] = SB;
    b[n++] = OPT_NAWS;
    const int vals[4] = {term_width >> 8, term_width & 0xFF, term_height >> 8,
                         term_height & 0xFF};
    for (int v : vals) {
        b[n++] = static_cast<unsigned char>(v);
        if (v == IAC)
            b[n++] = IAC;
    }
    b[n++] = IAC;
    b[n++] = SE;
    write(b, n);
    log(str_format("client:\tSB NAWS %d,%d", term_width, term_height));
}

// Turns an agreed or dropped option into local behaviour. Echo by the server ends local echo, and
// suppressed go-ahead ends local line editing; losing either brings it back.
void Telnet::side_effects(const OptionRow &row, bool enabled) {
    if (&row == &o_echo)
        echoing = !enabled;
    else if (&row == &o_they_sga)
        editing = !enabled;
    services.local_modes_changed();

    // A passive start asks for the basic options once the server has spoken.
    if (!activated) {
        // If the server opened a passive start with WILL ECHO, ECHO is active by now and is
        // skipped, while both SGA directions, still INACTIVE, are asked for. In an active start
        // activated is already set and this does not run.
        for (const OptionRow *r : {&o_echo, &o_we_sga, &o_they_sga}) {
            if (opt_states[r->index] == INACTIVE) {
                opt_states[r->index] = REQUESTED;
                send_option(r->ask, r->option);
            }
        }
        activated = true;
    }
}

void Telnet::activate(const OptionRow &row) {
    if (&row == &o_naws)
        send_naws();
    if (&row == &o_oldenv || &row == &o_newenv) {
        // Only one kind of environment passing is ever in use.
        const OptionRow &other = &row == &o_oldenv ? o_newenv : o_oldenv;
        // Agreement on NEWENV refuses OLDENV: aloud if it was asked for or in use, silently if
        // INACTIVE. REFUSED then makes answer turn down later requests for it.
        OptState &st = opt_states[other.index];
        if (st == REQUESTED || st == ACTIVE)
            send_option(other.refuse, other.option);
        st = REFUSED;
    }
    side_effects(row, true);
}

// Finds the row whose option and direction match, then moves its state. A reply is sent when the
// peer's command changes something we did not ask for, or asks for something refused; confirming
// what was already agreed would let both ends answer each other for ever.
void Telnet::answer(int cmd, int option) {
    // Outside a read the count stays untouched and the command is logged. Within one, commands
    // past the limit are still obeyed, just not logged.
    quiet_options = gathering && ++options_this_read > TELNET_LOGGED_OPTIONS_PER_READ;
    log_option("server", cmd, option);

    for (const OptionRow &row : option_rows) {
        if (row.option != option)
            continue;
        OptState &st = opt_states[row.index];
        // A direction that does not match goes on to the next row: WILL SGA passes index 6, whose
        // ack is DO, and is taken by index 7.
        if (cmd == row.ack) {
            switch (st) {
            case REQUESTED:
                // The state changes before activate runs, because side_effects reads the states to
                // choose what to ask for.
                st = ACTIVE;
                activate(row);
                break;
            case ACTIVE:
                break;
            case INACTIVE:
                st = ACTIVE;
                send_option(row.ask, option);
                activate(row);
                break;
            case REFUSED:
                send_option(row.refuse, option);
                break;
            }
            return;
        }
        if (cmd == row.nak) {
            switch (st) {
            case REQUESTED:
                st = INACTIVE;
                // The server will not take NEWENV, so the older option is offered in its place,
                // unless it is already asked for, active or refused.
                if (&row == &o_newenv && opt_states[o_oldenv.index] == INACTIVE) {
                    send_option(o_oldenv.ask, o_oldenv.option);
                    opt_states[o_oldenv.index] = REQUESTED;
                }
                side_effects(row, false);
                break;
            case ACTIVE:
                st = INACTIVE;
                send_option(row.refuse, option);
                side_effects(row, false);
                break;
            case INACTIVE:
            case REFUSED:
                break;
            }
            return;
        }
    }

    // An option we have no row for.
    if (cmd == WILL)
        send_option(DONT, option);
    else if (cmd == DO)
        send_option(WONT, option);
}

// Answers with the whole configured list, then the user name; names the server may have listed do
// not narrow it.
void Telnet::environ_reply(const char *name) {
    log(str_format("server:\tSB %s SEND", name));

    unsigned char var = 0, value = 1;
    if (sb_opt == OPT_OLDENV) {
        if (!cfg.RFCEnviron) {
            var = 1;
            value = 0;
        }
        // Byte 0 is the SEND code. After it, the last 0 or 1 in the request decides: a server that
        // marks names with 0 gets var 0 and value 1, one that marks them with 1 gets the reverse.
        // With neither, the setting above stands.
        for (size_t i = 1; i < sb_buf.size(); i++) {
            if (sb_buf[i] == 0) {
                var = 0;
                value = 1;
            } else if (sb_buf[i] == 1) {
                var = 1;
                value = 0;
            }
        }
    }

    std::string reply;
    reply += char(IAC);
    reply += char(SB);
    reply += char(sb_opt);
    reply += char(TELQUAL_IS);

    // Entries "name\tvalue", each ended by NUL; an empty entry ends the list.
    const char *env = cfg.Environment;
    const char *end = env + sizeof(cfg.Environment);
    const char *p = env;
    while (p < end && *p) {
        // strnlen stops at the end of the array if the last entry has no NUL. An entry without a
        // tab is sent as a name with an empty value.
        std::string_view entry(p, strnlen(p, size_t(end - p)));
        size_t tab = entry.find('\t');
        reply += char(var);
        reply.append(entry.substr(0, tab));
        reply += char(value);
        if (tab != std::string_view::npos)
            reply.append(entry.substr(tab + 1));
        p += entry.size() + 1;
    }
    std::string_view user = field_text(cfg.UserName);
    if (!user.empty()) {
        reply += char(var);
        reply += "USER";
        reply += char(value);
        reply.append(user);
    }
    reply += char(IAC);
    reply += char(SE);
    write(reply.data(), reply.size());

    bool nothing = reply.size() == 6;
    log(str_format("client:\tSB %s IS %s%.*s%s%s", name, user.empty() ? "" : "USER=",
                   int(user.size()), user.data(), user.empty() ? "" : " ",
                   nothing ? "<nothing>" : (*env ? "<stuff>" : "")));
}

void Telnet::subnegotiation() {
    if (sb_overflow) {
        // A cut-off request is not answered, since its missing tail could change its meaning.
        log(str_format("server:\tSB %s longer than %d bytes, ignored",
                       telnet_option_name(sb_opt), int(TELNET_SB_LIMIT)));
        return;
    }
    const bool just_send = sb_buf.size() == 1 && sb_buf[0] == TELQUAL_SEND;
    switch (sb_opt) {
    case OPT_TSPEED:
        if (just_send) {
            std::string_view speed = field_text(cfg.TerminalSpeed);
            // Built from a list of characters because TELQUAL_IS is 0, which would end a C string.
            std::string reply = {char(IAC), char(SB), char(OPT_TSPEED), char(TELQUAL_IS)};
            reply.append(speed);
            reply += char(IAC);
            reply += char(SE);
            write(reply.data(), reply.size());
            log("server:\tSB TSPEED SEND");
            log(str_format("client:\tSB TSPEED IS %.*s", int(speed.size()), speed.data()));
        } else {
            log("server:\tSB TSPEED <something weird>");
        }
        break;
    case OPT_TTYPE:
        if (just_send) {
            // Just the ASCII letters a to z are raised, so the result does not depend on the
            // locale: xterm goes out as XTERM.
            std::string type(field_text(cfg.TerminalType));
            for (char &c : type)
                if (c >= 'a' && c <= 'z')
                    c = char(c - 'a' + 'A');
            std::string reply = {char(IAC), char(SB), char(OPT_TTYPE), char(TELQUAL_IS)};
            reply += type;
            reply += char(IAC);
            reply += char(SE);
            write(reply.data(), reply.size());
            log("server:\tSB TTYPE SEND");
            log("client:\tSB TTYPE IS " + type);
        } else {
            log("server:\tSB TTYPE <something weird>\r\n");
        }
        break;
    case OPT_OLDENV:
    case OPT_NEWENV:
        if (!sb_buf.empty() && sb_buf[0] == TELQUAL_SEND)
            environ_reply(telnet_option_name(sb_opt));
        break;
    default:
        break;
    }
}

namespace {

// The first IAC (or CR, when CRs come in pairs) at or after i, or len:
// eight bytes at a time, since most of the data is plain text.
int scan_plain(const unsigned char *data, int i, int len, bool cr_pairs) {
    // A byte equal to the pattern becomes 0 in y, and the expression is nonzero exactly when some
    // byte of y is 0. FF ^ FF = 00 borrows when 1 is taken away, setting its top bit; 'A' gives 41
    // ^ FF = BE, whose top bit ~y masks out.
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    auto has = [](uint64_t x, uint64_t pattern) {
        uint64_t y = x ^ pattern;
        return ((y - ones) & ~y & highs) != 0;
    };
    const uint64_t iacs = ones * IAC, crs = ones * (cr_pairs ? CR : IAC);
    while (i + 8 <= len) {
        uint64_t w;
        std::memcpy(&w, data + i, 8);
        if (has(w, iacs) || has(w, crs))
            break;
        i += 8;
    }
    // Finds the exact place within the block that stopped the loop, or walks a tail of fewer than
    // 8 bytes.
    while (i < len && data[i] != IAC && !(data[i] == CR && cr_pairs))
        i++;
    return i;
}

}  // namespace

// Decodes one chunk. Plain text takes the fast path into output; commands and a CR at an awkward
// place go through the byte machine, whose state outlives the call. The text is handed to the
// session once, at the end.
void Telnet::receive(const unsigned char *data, int len) {
    for (int i = 0; i < len; i++) {
        unsigned char c = data[i];
        if (state == TOP_LEVEL && !in_synch && c != IAC) {
            // A run of plain text goes over whole; a CR NUL inside it is the
            // CR alone, and a CR at the end of the data waits for its partner.
            const bool cr_pairs = opt_states[o_they_bin.index] != ACTIVE;
            // i marks the start of the run not yet copied, j where scanning goes on. For ab CR NUL
            // cd, k is 2: ab CR is copied, i and j become 4, and cd follows on the next turn with
            // k at 6, the length.
            int j = i;
            for (;;) {
                int k = scan_plain(data, j, len, cr_pairs);
                if (k >= len || data[k] == IAC || k + 1 >= len || data[k + 1] == IAC) {
                    output.append(reinterpret_cast<const char *>(data + i), size_t(k - i));
                    j = k;
                    break;
                }
                // A CR with a byte after it: keep the CR, drop a NUL.
                if (data[k + 1] == NUL) {
                    output.append(reinterpret_cast<const char *>(data + i), size_t(k + 1 - i));
                    i = j = k + 2;
                } else {
                    // Both bytes, such as CR LF, stay in the run and are copied later with it.
                    j = k + 1;
                }
                if (j >= len)
                    break;
            }
            if (j >= len) {
                i = len;
                break;
            }
            // At an IAC, or a CR whose partner is not here yet: the byte
            // machine takes over.
            i = j;
            c = data[i];
        }
        switch (state) {
        case TOP_LEVEL:
        case SEEN_CR:
            // The NUL that pads a CR is dropped even when the two came in separate reads.
            if (c == NUL && state == SEEN_CR) {
                state = TOP_LEVEL;
            } else if (c == IAC) {
                state = SEEN_IAC;
            } else {
                // During a synch, data is dropped until a DM, which is accepted here bare and in
                // SEEN_IAC after its IAC.
                if (!in_synch)
                    deliver(c);
                else if (c == DM)
                    in_synch = false;
                // In binary mode a CR has no partner, so it must not swallow a NUL that is data.
                state = (c == CR && opt_states[o_they_bin.index] != ACTIVE) ? SEEN_CR : TOP_LEVEL;
            }
            break;
        case SEEN_IAC:
            if (c == DO)
                state = SEEN_DO;
            else if (c == DONT)
                state = SEEN_DONT;
            else if (c == WILL)
                state = SEEN_WILL;
            else if (c == WONT)
                state = SEEN_WONT;
            else if (c == SB)
                state = SEEN_SB;
            else if (c == DM) {
                in_synch = false;
                state = TOP_LEVEL;
            } else {
                // A doubled IAC is one data byte of 255. Other commands from the server, such as
                // NOP or GA, are ignored.
                if (c == IAC)
                    deliver(c);
                state = TOP_LEVEL;
            }
            break;
        case SEEN_WILL:
            answer(WILL, c);
            state = TOP_LEVEL;
            break;
        case SEEN_WONT:
            answer(WONT, c);
            state = TOP_LEVEL;
            break;
        case SEEN_DO:
            answer(DO, c);
            state = TOP_LEVEL;
            break;
        case SEEN_DONT:
            answer(DONT, c);
            state = TOP_LEVEL;
            break;
        case SEEN_SB:
            sb_opt = c;
            sb_buf.clear();
            sb_overflow = false;
            state = SUBNEGOT;
            break;
        case SUBNEGOT:
            if (c == IAC)
                state = SUBNEG_IAC;
            else
                sb_add(c);
            break;
        case SUBNEG_IAC:
            // SE ends the block. Any other byte, above all a doubled IAC, is stored without the
            // IAC before it.
            if (c == SE) {
                subnegotiation();
                state = TOP_LEVEL;
            } else {
                sb_add(c);
                state = SUBNEGOT;
            }
            break;
        }
    }
    flush_output();
}

// An active start sends a request for each row that begins as REQUESTED; a passive one sends
// nothing and leaves activated false, so side_effects asks once the server has settled an option.
void Telnet::start_negotiation() {
    if (cfg.PassiveTelnet) {
        for (OptState &st : opt_states)
            st = INACTIVE;
    } else {
        for (const OptionRow &row : option_rows) {
            opt_states[row.index] = row.initial;
            if (row.initial == REQUESTED)
                send_option(row.ask, row.option);
        }
        activated = true;
    }
    in_synch = false;
    services.specials_changed();
}

namespace {

int tn_closing(Plug *p, const char *error_msg, int, int) {
    Telnet *t = from_plug(p);
    // Text still in hand goes to the terminal before the error ends the session.
    t->flush_output();
    backend_connection_closed(t->services, &t->s, error_msg);
    return 0;
}

int tn_receive(Plug *p, int urgent, const char *data, int len) {
    Telnet *t = from_plug(p);
    // A Telnet server speaks first (its options, a banner): until it has,
    // a connection it drops at once is a refusal, not a session.
    if (len > 0)
        t->services.session_up();
    if (urgent)
        t->in_synch = true;
    // The session may send from inside receive; those bytes join the option answers, and
    // gather_end must follow to let them out.
    t->gather_begin();
    t->receive(reinterpret_cast<const unsigned char *>(data), len);
    t->gather_end();
    return 1;
}

void tn_sent(Plug *p, int bufsize) { from_plug(p)->bufsize = size_t(bufsize); }

Telnet *as_telnet(Backend *b) { return static_cast<Telnet *>(b); }

}  // namespace

Telnet::Telnet(BackendServices &srv, const Config &config) : Plug{&telnet_plug_vt}, services(srv), cfg(config) {
    config_forget_secrets(cfg);
    term_width = cfg.TermWidth;
    term_height = cfg.TermHeight;
    for (const OptionRow &row : option_rows)
        opt_states[row.index] = row.initial;
}

// Escapes typed data: IAC is doubled, and CR is followed by NUL unless our binary mode is active.
// 61 0D FF 62 goes out as 61, 0D 00, FF FF, 62. Runs of ordinary bytes are written whole.
size_t Telnet::send(std::string_view data) {
    if (!s)
        return 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(data.data());
    const unsigned char *end = p + data.size();
    const bool cr_special = opt_states[o_we_bin.index] != ACTIVE;
    while (p < end) {
        const unsigned char *q = p;
        while (q < end && *q != IAC && !(*q == CR && cr_special))
            q++;
        if (q > p)
            write(p, size_t(q - p));
        while (q < end && (*q == IAC || (*q == CR && cr_special))) {
            const unsigned char pair[2] = {*q, *q == IAC ? static_cast<unsigned char>(IAC) : NUL};
            write(pair, 2);
            q++;
        }
        p = q;
    }
    return bufsize;
}

void Telnet::resize(int width, int height) {
    term_width = width;
    term_height = height;
    // Without the server's consent the size is just stored; activate sends it once NAWS is agreed.
    if (s && opt_states[o_naws.index] == ACTIVE)
        send_naws();
}

void Telnet::special(SpecialCode code) {
    if (!s)
        return;
    unsigned char b[2] = {IAC, 0};
    switch (code) {
    case SC_ARE_YOU_THERE: b[1] = AYT; break;
    case SC_BREAK: b[1] = BREAK; break;
    case SC_ERASE_CHAR: b[1] = EC; break;
    case SC_ERASE_LINE: b[1] = EL; break;
    case SC_GO_AHEAD: b[1] = GA; break;
    case SC_NOP: b[1] = NOP; break;
    case SC_ABORT_PROCESS: b[1] = ABORT; break;
    case SC_ABORT_OUTPUT: b[1] = AO; break;
    case SC_INTERRUPT: b[1] = IP; break;
    case SC_SUSPEND: b[1] = SUSP; break;
    case SC_END_OF_RECORD: b[1] = EOR; break;
    case SC_END_OF_FILE: b[1] = xEOF; break;
    case SC_SYNCH: {
        // The IAC goes as normal data and the DM behind it as urgent, so the mark falls on the DM.
        write(b, 1);
        const char dm = char(DM);
        bufsize = size_t(sk_write_urgent(s, &dm, 1));
        return;
    }
    case SC_LOCAL_ECHO:
        if (opt_states[o_echo.index] == ACTIVE) {
            // REQUESTED makes the server's WONT count as the reply to this: answer then turns
            // local echo on without sending a second DONT.
            opt_states[o_echo.index] = REQUESTED;
            send_option(o_echo.refuse, o_echo.option);
        }
        return;
    case SC_REMOTE_ECHO:
        if (opt_states[o_echo.index] == INACTIVE || opt_states[o_echo.index] == REFUSED) {
            opt_states[o_echo.index] = REQUESTED;
            send_option(o_echo.ask, o_echo.option);
        }
        return;
    case SC_PING:
        // NOP is sent only to a server that has agreed to suppress go-ahead; others get nothing.
        if (opt_states[o_they_sga.index] == ACTIVE) {
            b[1] = NOP;
            write(b, 2);
        }
        return;
    case SC_END_OF_LINE:
        // In binary mode CR stands alone; otherwise the line ends in CR LF. Written directly,
        // since send would turn the CR into CR NUL.
        if (opt_states[o_we_bin.index] == ACTIVE)
            write("\r", 1);
        else
            write("\r\n", 2);
        return;
    default:
        return;
    }
    write(b, 2);
}

std::unique_ptr<Backend> telnet_new(BackendServices &services, const Config &cfg) {
    return std::make_unique<Telnet>(services, cfg);
}

void telnet_begin(Backend *b, Socket *s) {
    Telnet *t = as_telnet(b);
    // The socket must be in place first, as the requests are written straight to it.
    t->s = s;
    t->start_negotiation();
}

Plug *telnet_plug(Backend *b) { return as_telnet(b); }

size_t telnet_sb_capacity(const Backend *b) { return static_cast<const Telnet *>(b)->sb_buf.capacity(); }

BackendStart telnet_start(const BackendStartArgs &a) {
    std::unique_ptr<Backend> t = telnet_new(a.services, a.cfg);
    BackendStart out;
    Socket *s = nullptr;
    out.error = backend_connect(a.services,
                                ConnectRequest{.host = a.host, .port = a.port, .default_port = 23,
                                               .nodelay = a.nodelay, .keepalive = a.keepalive},
                                &out.realhost, telnet_plug(t.get()), a.cfg, &s);
    if (out.error.empty())
        telnet_begin(t.get(), s);
    else
        as_telnet(t.get())->s = s;  // closed with the backend; it holds the error text
    out.backend = std::move(t);
    return out;
}

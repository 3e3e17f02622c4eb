// Telnet (RFC 854) with option negotiation (RFC 855) for ECHO, SGA, BINARY,
// TTYPE, TSPEED, NAWS and both kinds of environment passing.
#include "backends/telnet.h"

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#if RAVOK_HAVE_LDISC
#include "core/ldisc.h"
#endif
#include "core/misc.h"
#include "net/backendconnect.h"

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

enum OptState { REQUESTED = 0, ACTIVE = 1, INACTIVE = 2, REFUSED = 3 };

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
const OptionRow &o_naws = option_rows[0];
const OptionRow &o_oldenv = option_rows[3];
const OptionRow &o_newenv = option_rows[4];
const OptionRow &o_echo = option_rows[5];
const OptionRow &o_we_sga = option_rows[6];
const OptionRow &o_they_sga = option_rows[7];
const OptionRow &o_we_bin = option_rows[8];
const OptionRow &o_they_bin = option_rows[9];

enum RecvState {
    TOP_LEVEL, SEEN_CR, SEEN_IAC, SEEN_WILL, SEEN_WONT, SEEN_DO, SEEN_DONT,
    SEEN_SB, SUBNEGOT, SUBNEG_IAC,
};

constexpr int FREEZE_THRESHOLD = 4096;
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
struct Telnet : Plug {
    Socket *s = nullptr;
    void *frontend;
    Ldisc *ldisc = nullptr;
    int term_width, term_height;
    OptState opt_states[N_OPTIONS];
    bool echoing = true;
    bool editing = true;
    bool activated = false;
    int bufsize = 0;
    bool in_synch = false;
    int sb_opt = 0;
    std::vector<unsigned char> sb_buf;  // capacity grows in SB_STEP steps
    bool sb_overflow = false;
    RecvState state = TOP_LEVEL;
    Config cfg;

    void log(const std::string &line) { record_event(frontend, line.c_str()); }
    void write(const void *data, size_t len) {
        bufsize = sk_write(s, static_cast<const char *>(data), int(len));
    }
    void send_option(int cmd, int option);
    void log_option(const char *who, int cmd, int option);
    void deliver(unsigned char c);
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

const PlugVtable telnet_plug_vt = {tn_closing, tn_receive, tn_sent, nullptr};

Telnet *from_plug(Plug *p) { return static_cast<Telnet *>(p); }

}  // namespace

void Telnet::log_option(const char *who, int cmd, int option) {
    log(str_format("%s:\t%s %s", who, command_name(cmd), telnet_option_name(option)));
}

void Telnet::send_option(int cmd, int option) {
    const unsigned char b[3] = {IAC, static_cast<unsigned char>(cmd),
                                static_cast<unsigned char>(option)};
    write(b, 3);
    log_option("client", cmd, option);
}

void Telnet::deliver(unsigned char c) {
    char ch = char(c);
    int backlog = session_received(frontend, 0, &ch, 1);
    if (s)
        sk_set_frozen(s, backlog > FREEZE_THRESHOLD);
}

void Telnet::sb_add(unsigned char c) {
    if (sb_buf.size() >= TELNET_SB_LIMIT) {
        // Past the bound the rest is dropped; scanning for IAC SE goes on.
        sb_overflow = true;
        return;
    }
    if (sb_buf.size() == sb_buf.capacity())
        sb_buf.reserve(sb_buf.capacity() + SB_STEP);
    sb_buf.push_back(c);
}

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

void Telnet::side_effects(const OptionRow &row, bool enabled) {
    if (&row == &o_echo)
        echoing = !enabled;
    else if (&row == &o_they_sga)
        editing = !enabled;
#if RAVOK_HAVE_LDISC
    if (ldisc)
        ldisc_send_bytes(ldisc, nullptr, 0, 0);
#endif

    // A passive start asks for the basic options once the server has spoken.
    if (!activated) {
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
        OptState &st = opt_states[other.index];
        if (st == REQUESTED || st == ACTIVE)
            send_option(other.refuse, other.option);
        st = REFUSED;
    }
    side_effects(row, true);
}

void Telnet::answer(int cmd, int option) {
    log_option("server", cmd, option);

    for (const OptionRow &row : option_rows) {
        if (row.option != option)
            continue;
        OptState &st = opt_states[row.index];
        if (cmd == row.ack) {
            switch (st) {
            case REQUESTED:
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

void Telnet::environ_reply(const char *name) {
    log(str_format("server:\tSB %s SEND", name));

    unsigned char var = 0, value = 1;
    if (sb_opt == OPT_OLDENV) {
        if (!cfg.RFCEnviron) {
            var = 1;
            value = 0;
        }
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
        log(str_format("server:\tSB %s longer than %d bytes, ignored",
                       telnet_option_name(sb_opt), int(TELNET_SB_LIMIT)));
        return;
    }
    const bool just_send = sb_buf.size() == 1 && sb_buf[0] == TELQUAL_SEND;
    switch (sb_opt) {
    case OPT_TSPEED:
        if (just_send) {
            std::string_view speed = field_text(cfg.TerminalSpeed);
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

void Telnet::receive(const unsigned char *data, int len) {
    for (int i = 0; i < len; i++) {
        unsigned char c = data[i];
        switch (state) {
        case TOP_LEVEL:
        case SEEN_CR:
            if (c == NUL && state == SEEN_CR) {
                state = TOP_LEVEL;
            } else if (c == IAC) {
                state = SEEN_IAC;
            } else {
                if (!in_synch)
                    deliver(c);
                else if (c == DM)
                    in_synch = false;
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
}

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
    refresh_specials_menu(frontend);
}

namespace {

int tn_closing(Plug *p, const char *error_msg, int, int) {
    Telnet *t = from_plug(p);
    backend_connection_closed(t->frontend, &t->s, error_msg);
    return 0;
}

int tn_receive(Plug *p, int urgent, const char *data, int len) {
    Telnet *t = from_plug(p);
    if (urgent)
        t->in_synch = true;
    t->receive(reinterpret_cast<const unsigned char *>(data), len);
    return 1;
}

void tn_sent(Plug *p, int bufsize) { from_plug(p)->bufsize = bufsize; }

Telnet *as_telnet(void *be) { return static_cast<Telnet *>(be); }

const char *tn_start(void *frontend, void **backend_state, Config *cfg, const char *host,
                     int port, std::string *realhost, int nodelay, int keepalive) {
    Telnet *t = telnet_new(frontend, cfg);
    *backend_state = t;

    Socket *s = nullptr;
    const char *err = backend_connect(frontend, host, port, 23, realhost, 0, 1, nodelay,
                                      keepalive, t, cfg, &s);
    if (err) {
        t->s = s;  // closed with the backend; it holds the error text
        return err;
    }
    telnet_begin(t, s);
    return nullptr;
}

void tn_destroy(void *be) {
    Telnet *t = as_telnet(be);
    if (!t)
        return;
    if (t->s)
        sk_close(t->s);
    delete t;
}

void tn_reconfigure(void *be, Config *cfg) { as_telnet(be)->cfg = *cfg; }

int tn_send(void *be, const char *buf, int len) {
    Telnet *t = as_telnet(be);
    if (!t->s)
        return 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(buf);
    const unsigned char *end = p + len;
    const bool cr_special = t->opt_states[o_we_bin.index] != ACTIVE;
    while (p < end) {
        const unsigned char *q = p;
        while (q < end && *q != IAC && !(*q == CR && cr_special))
            q++;
        if (q > p)
            t->write(p, size_t(q - p));
        while (q < end && (*q == IAC || (*q == CR && cr_special))) {
            const unsigned char pair[2] = {*q, *q == IAC ? static_cast<unsigned char>(IAC) : NUL};
            t->write(pair, 2);
            q++;
        }
        p = q;
    }
    return t->bufsize;
}

int tn_queued(void *be) { return as_telnet(be)->bufsize; }

void tn_resize(void *be, int width, int height) {
    Telnet *t = as_telnet(be);
    t->term_width = width;
    t->term_height = height;
    if (t->s && t->opt_states[o_naws.index] == ACTIVE)
        t->send_naws();
}

void tn_special(void *be, int code) {
    Telnet *t = as_telnet(be);
    if (!t->s)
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
        t->write(b, 1);
        const char dm = char(DM);
        t->bufsize = sk_write_urgent(t->s, &dm, 1);
        return;
    }
    case SC_LOCAL_ECHO:
        if (t->opt_states[o_echo.index] == ACTIVE) {
            t->opt_states[o_echo.index] = REQUESTED;
            t->send_option(o_echo.refuse, o_echo.option);
        }
        return;
    case SC_REMOTE_ECHO:
        if (t->opt_states[o_echo.index] == INACTIVE || t->opt_states[o_echo.index] == REFUSED) {
            t->opt_states[o_echo.index] = REQUESTED;
            t->send_option(o_echo.ask, o_echo.option);
        }
        return;
    case SC_PING:
        if (t->opt_states[o_they_sga.index] == ACTIVE) {
            b[1] = NOP;
            t->write(b, 2);
        }
        return;
    case SC_END_OF_LINE:
        if (t->opt_states[o_we_bin.index] == ACTIVE)
            t->write("\r", 1);
        else
            t->write("\r\n", 2);
        return;
    default:
        return;
    }
    t->write(b, 2);
}

const SpecialEntry *tn_specials(void *) { return telnet_specials; }
Socket *tn_socket(void *be) { return as_telnet(be)->s; }
int tn_exit_status(void *be) { return as_telnet(be)->s ? -1 : 0; }
int tn_ready(void *) { return 1; }

int tn_local_mode(void *be, int query) {
    Telnet *t = as_telnet(be);
    if (query == LDISC_ECHO)
        return t->echoing;
    if (query == LDISC_EDIT)
        return t->editing;
    return 0;
}

void tn_attach_ldisc(void *be, Ldisc *ldisc) { as_telnet(be)->ldisc = ldisc; }
void tn_attach_log(void *, LogContext *) {}

void tn_unblock(void *be, int backlog) {
    Telnet *t = as_telnet(be);
    if (t->s)
        sk_set_frozen(t->s, backlog > FREEZE_THRESHOLD);
}

}  // namespace

Telnet *telnet_new(void *frontend, const Config *cfg) {
    Telnet *t = new Telnet{};
    t->vt = &telnet_plug_vt;
    t->frontend = frontend;
    t->cfg = *cfg;
    t->term_width = cfg->TermWidth;
    t->term_height = cfg->TermHeight;
    for (const OptionRow &row : option_rows)
        t->opt_states[row.index] = row.initial;
    return t;
}

void telnet_begin(Telnet *t, Socket *s) {
    t->s = s;
    t->start_negotiation();
}

Plug *telnet_plug(Telnet *t) { return t; }

size_t telnet_sb_capacity(const Telnet *t) { return t->sb_buf.capacity(); }

const Backend telnet_backend = {
    tn_start,    tn_destroy,  tn_reconfigure, tn_send,        tn_queued,
    tn_resize,   tn_special,  tn_specials,    tn_socket,      tn_exit_status,
    tn_ready,    tn_local_mode, tn_attach_ldisc, tn_attach_log, tn_unblock,
    23,
};

// The session log file: printable text, raw session output or an SSH packet
// dump, with the name substitutions and the policy for an existing file.
#include "terminal/logging.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/misc.h"
#include "config/cmdline.h"

namespace {

// Output reaches the file through the write functions, which check that the configured LogType
// matches, call log_open_file and write only if ctx->file is then set, so the first matching
// output creates the file. The context's own Config copy decides name, type and clash policy, and
// log_apply_config is the one way to replace it. Opening also records events, which can lead back
// into log_event_line; the file, disabled and opening members keep that from starting a second
// open. Flushing and closing never open anything.
struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The file names and the header must agree, so both come from one reading of the clock.
std::tm local_now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return tm;
}

// strftime returns 0 when the result does not fit, leaving buf unspecified; building the string
// from n gives an empty string then.
std::string format_time(const char *fmt, const std::tm &tm) {
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    return std::string(buf, n);
}

const char header_start[] = "=~=~=~=~=~=~=~=~=~=~=~= Ravok log ";
const char header_end[] = " =~=~=~=~=~=~=~=~=~=~=~=\r\n";

}  // namespace

struct LogContext {
    FilePtr file;
    Filename file_name{};
    log_clash_fn ask_clash;
    Config config{};
    // Logging is off for this context after the user declined an existing
    // file or the file could not be opened; a reconfiguration that changes
    // the name or the type clears it. Without it every logged byte would try
    // (and ask) again.
    bool disabled = false;
    // The clash question runs a nested message loop, in which more output or
    // an event could ask to open the file again.
    bool opening = false;
};

const char *log_type_name(int type) {
    switch (type) {
    case LGTYP_ASCII: return "ASCII";
    case LGTYP_DEBUG: return "raw";
    case LGTYP_PACKETS: return "SSH packets";
    default: return "<ukwn>";
    }
}

// Substituted text is not scanned again, so an ampersand inside host is copied as it stands. An
// unknown letter keeps its ampersand: with host "box" in 2024, "&h-&y&z" becomes "box-2024&z". The
// result is cut to what Filename::path holds with its terminator.
Filename log_expand_filename(const char *pattern, const char *host, const std::tm &when) {
    constexpr size_t limit = sizeof(Filename::path) - 1;
    std::string out;
    auto append = [&](std::string_view s) {
        // This cannot wrap below zero: the loop runs only while out is shorter than limit, and
        // each pass appends once, cut to the room left.
        size_t room = limit - out.size();
        out.append(s.substr(0, room));
    };
    for (const char *p = pattern; *p && out.size() < limit; p++) {
        if (*p != '&') {
            out.push_back(*p);
            continue;
        }
        char c = p[1];
        if (c == '\0')
            break;  // a lone ampersand at the end is dropped
        p++;
        switch (c) {
        case 'y': case 'Y': append(format_time("%Y", when)); break;
        case 'm': case 'M': append(format_time("%m", when)); break;
        case 'd': case 'D': append(format_time("%d", when)); break;
        case 't': case 'T': append(format_time("%H%M%S", when)); break;
        case 'h': case 'H': append(host); break;
        case '&': append("&"); break;
        default: {
            char pair[2] = {'&', c};
            append(std::string_view(pair, 2));
        }
        }
    }
    return filename_from_text(out);
}

// Opens nothing yet. Later changes to cfg have no effect here until log_apply_config is called.
LogContext *log_create(const Config *cfg, log_clash_fn ask_clash) {
    auto *ctx = new LogContext;
    ctx->ask_clash = std::move(ask_clash);
    ctx->config = *cfg;
    config_forget_secrets(ctx->config);
    return ctx;
}

void log_destroy(LogContext *ctx) {
    if (!ctx)
        return;
    log_close_file(ctx);
    delete ctx;
}

// Names the file, settles an existing one, opens it and writes the header.
static void open_and_start(LogContext *ctx) {
    std::tm now = local_now();
    ctx->file_name = log_expand_filename(filename_text(ctx->config.LogFileName),
                                         ctx->config.HostName, now);
    const char *name = filename_text(ctx->file_name);

    bool append = false;
    if (std::FILE *probe = std::fopen(name, "r")) {
        std::fclose(probe);
        int policy = ctx->config.LogFileClash;
        // Policy -1 asks, 1 overwrites and any other value appends. A declined question returns
        // before fopen, so the existing file is left untouched.
        if (policy == -1) {
            int answer = ctx->ask_clash ? ctx->ask_clash(name) : 0;
            if (answer == 0) {
                ctx->disabled = true;
                return;
            }
            append = answer == 1;
        } else {
            append = policy != 1;
        }
    }

    // Binary mode keeps the C library on Windows from expanding the newline of each "\r\n" and
    // from altering raw session bytes.
    ctx->file.reset(std::fopen(name, append ? "ab" : "wb"));
    if (!ctx->file) {
        // Set before recording: in packet mode the event itself would try
        // to open the file again.
        ctx->disabled = true;
        // errno still belongs to the failed fopen: log_open_file comes here only with no file
        // held, so the reset above had nothing to close.
        std::string why = std::strerror(errno);
        event_log_record(ctx,
                     str_format("Unable to open session log file: %.128s (%s)", name,
                                why.c_str())
                         .c_str());
        return;
    }

    std::string header = header_start + format_time("%Y.%m.%d %H:%M:%S", now) + header_end;
    std::fwrite(header.data(), 1, header.size(), ctx->file.get());

    // This must follow the assignment of ctx->file: in packet mode the event is itself logged, and
    // it lands right after the header through the file now open.
    event_log_record(ctx,
                 str_format("%s session log (%s mode) to file: %.128s",
                            append ? "Appending" : "Writing new",
                            log_type_name(ctx->config.LogType), name)
                     .c_str());
}

// Meant to be called before each write: it returns at once when a file is open, logging is off, an
// earlier attempt was refused or failed, or an open is in progress. Callers must still test
// ctx->file afterwards.
void log_open_file(LogContext *ctx) {
    if (ctx->file || ctx->config.LogType == LGTYP_NONE || ctx->disabled || ctx->opening)
        return;
    ctx->opening = true;
    open_and_start(ctx);
    ctx->opening = false;
}

void log_close_file(LogContext *ctx) { ctx->file.reset(); }

void log_apply_config(LogContext *ctx, const Config *cfg) {
    // Compared before the copy below overwrites the old settings. A change of the clash policy or
    // host alone keeps the current file, and also keeps a refusal in force.
    bool changed = !filename_same(ctx->config.LogFileName, cfg->LogFileName) ||
                   ctx->config.LogType != cfg->LogType;
    if (changed) {
        log_close_file(ctx);
        ctx->disabled = false;
    }
    ctx->config = *cfg;
    config_forget_secrets(ctx->config);
    // Opening waits until the new config is in place, because open_and_start reads the name, type
    // and policy from it.
    if (changed)
        log_open_file(ctx);
}

void log_flush_file(LogContext *ctx) {
    if (ctx->config.LogType != LGTYP_NONE && ctx->file)
        std::fflush(ctx->file.get());
}

void log_byte(LogContext *ctx, int c, int type) {
    // The first test keeps a type of 0 or less from matching when logging is off.
    if (ctx->config.LogType <= 0 || ctx->config.LogType != type)
        return;
    log_open_file(ctx);
    if (ctx->file)
        std::fputc(c & 0xFF, ctx->file.get());
}

// The stderr copy needs both flags and is independent of the log type, so it works with a null ctx
// too. The line in the file stays buffered until a later flush or close.
void log_event_line(LogContext *ctx, const char *text) {
    if ((process_flags & (FLAG_VERBOSE | FLAG_STDERR)) == (FLAG_VERBOSE | FLAG_STDERR)) {
        std::fprintf(stderr, "%s\n", text);
        std::fflush(stderr);
    }
    if (!ctx || ctx->config.LogType != LGTYP_PACKETS)
        return;
    log_open_file(ctx);
    if (ctx->file)
        std::fprintf(ctx->file.get(), "Event Log: %s\r\n", text);
}

void log_packet_note(LogContext *ctx, const char *text) {
    if (ctx->config.LogType != LGTYP_PACKETS)
        return;
    log_open_file(ctx);
    if (ctx->file) {
        std::fprintf(ctx->file.get(), "%s\r\n", text);
        std::fflush(ctx->file.get());
    }
}

// One pass over the bytes builds a row at a time. blanks must be sorted by offset, since b only
// moves forward; where two overlap, the earlier one applies until its end. A packet with len 0
// gets the heading line alone.
void log_ssh_packet(LogContext *ctx, int direction, int type, const char *texttype,
                    const void *data, int len, int n_blanks, const LogBlank *blanks) {
    if (ctx->config.LogType != LGTYP_PACKETS)
        return;
    log_open_file(ctx);
    std::FILE *f = ctx->file.get();
    if (!f)
        return;

    std::fprintf(f, "%s packet type %d / 0x%02x (%s)\r\n", direction ? "Outgoing" : "Incoming",
                 type, type, texttype);

    // One row: "  " offset(8) "  " 16 x "hh " " " 16 ASCII; 77 columns.
    constexpr int row_width = 2 + 8 + 67;
    constexpr char hexdigits[] = "0123456789abcdef";
    const auto *bytes = static_cast<const unsigned char *>(data);
    // The two extra bytes hold the "\r\n" after a full row: its last ASCII column is 61 + 15 = 76,
    // so the line end takes 77 and 78.
    char row[row_width + 2];
    bool pending = false;
    int last_col = 0;  // one past the last ASCII column filled
    int omitted = 0;
    int b = 0;

    auto write_omitted = [&] {
        std::fprintf(f, "  (%d byte%s omitted)\r\n", omitted, omitted == 1 ? "" : "s");
        omitted = 0;
    };

    for (int p = 0; p < len; p++) {
        while (b < n_blanks && blanks[b].offset + blanks[b].len <= p)
            b++;
        int kind = PKTLOG_EMIT;
        if (b < n_blanks && blanks[b].offset <= p)
            kind = blanks[b].type;

        if (kind != PKTLOG_OMIT && omitted)
            write_omitted();
        // A row resumed after an omission keeps true offsets and columns. With bytes 5 to 19
        // omitted, the first row ends after byte 4, "(15 bytes omitted)" follows, and byte 20
        // starts a row labelled 00000010 at column 4.
        if (!pending && !omitted) {
            std::snprintf(row, sizeof row, "  %08x", unsigned(p & ~15));
            std::memset(row + 10, ' ', row_width - 10);
        }
        if (kind == PKTLOG_OMIT) {
            omitted++;
        } else {
            int col = p % 16;
            char *hex = row + 12 + 3 * col;
            char *asc = row + 61 + col;
            // Blanked bytes still take their place in the row, so the dump shows their number and
            // position but not their values.
            if (kind == PKTLOG_BLANK) {
                hex[0] = hex[1] = 'X';
                *asc = 'X';
            } else {
                unsigned char c = bytes[p];
                hex[0] = hexdigits[c >> 4];
                hex[1] = hexdigits[c & 15];
                *asc = (c >= 0x20 && c < 0x7F) ? char(c) : '.';
            }
            pending = true;
            last_col = 61 + col + 1;
        }
        // A row ends at a 16-byte boundary, at the end of the packet or at the first omitted byte.
        // It is cut at last_col, so a short row has no trailing spaces.
        if (((p + 1) % 16 == 0 || p + 1 == len || omitted) && pending) {
            row[last_col] = '\r';
            row[last_col + 1] = '\n';
            std::fwrite(row, 1, size_t(last_col + 2), f);
            pending = false;
        }
    }
    // An omission that runs to the end of the packet has no later byte to trigger its count in the
    // loop.
    if (omitted)
        write_omitted();
    std::fflush(f);
}

// The line discipline: everything typed, pasted or answered by the terminal
// reaches the backend through it. It echoes and edits locally when the
// configuration or the remote side asks for it.
#pragma once

#include <string_view>

#include "config/config.h"
#include "session/backend.h"

struct Terminal;
struct Ldisc;

// Where the line discipline sends what it has made of the input: the
// session, which passes it to the backend (or to a prompt waiting for a
// line), and shows the echo in the terminal.
class LdiscTarget {
  public:
    virtual void send(std::string_view data) = 0;
    virtual void special(SpecialCode code) = 0;
    // What the protocol asks for now (false when there is no backend).
    virtual bool local_mode(LocalMode mode) const = 0;
    // Local echo, shown as if the remote side had sent it.
    virtual void echo(std::string_view text) = 0;

  protected:
    ~LdiscTarget() = default;
};

// Attaches itself to the terminal (replies go through it). terminal and
// target may be null; the configuration is read, not copied.
Ldisc *ldisc_open(const Config *cfg, Terminal *term, LdiscTarget *target);
void ldisc_close(Ldisc *ldisc);

// User input. len 0 is a mode-change notice; len < 0 means data is a
// special key string ended by a zero byte (each byte is then a key code).
void ldisc_send_bytes(Ldisc *ldisc, const char *data, int len, int interactive);
// Bytes in a code page (negative: passed straight through).
void ldisc_send_codepage(Ldisc *ldisc, int codepage, const char *data, int len, int interactive);
// UTF-16 text, converted to the line encoding.
void ldisc_send_wide(Ldisc *ldisc, const char16_t *text, int len, int interactive);

// Replies of the terminal (device reports, mouse reports, the answerback):
// sent to the backend as they are, never echoed and never edited, so that a
// reply cannot be read back as a new request.
void ldisc_send_reply(Ldisc *ldisc, const char *data, int len);
void ldisc_send_reply_codepage(Ldisc *ldisc, int codepage, const char *data, int len);

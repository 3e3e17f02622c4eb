// The terminal's printing session (ESC [ 5 i, ESC [ ? 5 i, ESC [ 4 i).
#include "terminal/termint.h"

void term_print_start(Terminal *t, bool only) {
    print_session_start(&t->print, t->cfg.Printer, only);
}

void term_print_flush(Terminal *t) { print_session_flush(&t->print); }

void term_print_finish(Terminal *t) { print_session_finish(&t->print); }

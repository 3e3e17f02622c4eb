// The terminal's life cycle, configuration, and its connections to the
// front end, the line discipline and the backend.
#include <memory>

#include "terminal/termint.h"

namespace {

// Any setting outside the four listed ones falls back to VT102, so the rest of the code sees only
// these five identities.
int terminal_identity_of(const Config &cfg) {
    switch (cfg.TermIdentity) {
    case IDENT_VT100:
    case IDENT_VT220:
    case IDENT_VT420:
    case IDENT_VT520:
        return cfg.TermIdentity;
    default:
        return IDENT_VT102;
    }
}

// Terminals created without character-set tables share these defaults.
UnicodeData *default_unicode(const Config *cfg) {
    // Built on the first call from that caller's configuration; later calls get the same tables
    // whatever they pass. The static pointer owns them, so no terminal may free them.
    static std::unique_ptr<UnicodeData> u;
    if (!u) {
        u = std::make_unique<UnicodeData>();
        unicode_setup(cfg, u.get());
    }
    return u.get();
}

}  // namespace

Terminal *terminal_create(const Config *cfg, UnicodeData *ucs, const TermFrontVtable *front,
                          void *frontend) {
    Terminal *t = new Terminal;
    t->cfg = *cfg;
    // Only the terminal's own copy loses its secrets; the caller's configuration is const and
    // stays whole.
    config_forget_secrets(t->cfg);
    t->identity = terminal_identity_of(t->cfg);
    // A VT100 keeps the bits outside COMPAT_VT_BITS and, of the low 16, adds the lowest three;
    // every other identity starts with all 16 set.
    t->compat_level = t->identity == IDENT_VT100 ? (0xFFFF & ~COMPAT_VT_BITS) | 0x0007 : 0xFFFF;
    t->run_mask = 0xFFFFFFFFu;
    t->focused = true;
    t->ucs = ucs ? ucs : default_unicode(cfg);
    t->front = front;
    t->fe = frontend;
    // -1 means that there is no screen yet. Code that touches lines or repaints tests rows > 0
    // first.
    t->rows = t->columns = -1;
    t->select_state = 0;
    palette_from_config(t->cfg, &t->palette_base);
    t->palette = t->palette_base;
    state_reset(t);
    return t;
}

void terminal_destroy(Terminal *t) {
    if (!t)
        return;
    // Must come before the delete, because it still works on the terminal.
    term_print_finish(t);
    delete t;
}

// Most modes are overwritten only when their setting differs from the old one, so a change
// elsewhere keeps what the remote side has set: if it turned autowrap off and only the colours are
// edited, autowrap stays off. The No... restrictions further down are enforced on every call
// instead.
void terminal_apply_config(Terminal *t, const Config *cfg) {
    Config old = t->cfg;
    t->cfg = *cfg;
    config_forget_secrets(t->cfg);
    if (old.TermIdentity != cfg->TermIdentity) {
        t->identity = terminal_identity_of(t->cfg);
        // Becoming a VT100 narrows the level and ceasing to be one restores all the VT bits. A
        // change between two other identities leaves the level alone.
        if (t->identity == IDENT_VT100)
            t->compat_level = (t->compat_level & ~COMPAT_VT_BITS) | 0x0007;
        else if (old.TermIdentity == IDENT_VT100)
            t->compat_level |= COMPAT_VT_BITS;
    }
    if (old.AutoWrapMode != cfg->AutoWrapMode)
        t->autowrap = t->other_autowrap = cfg->AutoWrapMode != 0;
    if (old.DECOriginMode != cfg->DECOriginMode)
        t->origin_mode = t->other_origin = cfg->DECOriginMode != 0;
    // With BCE on, erased cells take the current attribute at once; with it off they go back to
    // the default one.
    if (old.BCE != cfg->BCE) {
        t->bce_active = cfg->BCE != 0;
        if (t->bce_active)
            erase_attr_from_current(t);
        else
            t->erase_attr = CellAttr{};
    }
    if (std::memcmp(old.Colours, cfg->Colours, sizeof(old.Colours)) != 0) {
        // A new configuration undoes what the remote side did to the colours.
        TermPalette base;
        palette_from_config(t->cfg, &base);
        terminal_set_base_palette(t, &base);
    }
    if (old.BlinkText != cfg->BlinkText)
        t->text_blinks = cfg->BlinkText != 0;
    if (std::memcmp(old.Wordness, cfg->Wordness, sizeof(old.Wordness)) != 0)
        for (int i = 0; i < 256; i++)
            t->word_class[i] = uint16_t(cfg->Wordness[i]);
    // Leaves the alternate screen if it is showing, but only once a size has created the screens.
    if (cfg->NoAltScreen && t->rows > 0)
        switch_screen(t, false, false, false);
    if (cfg->NoMouseReporting) {
        t->mouse_reporting = 0;
        if (t->front && t->front->set_raw_mouse)
            t->front->set_raw_mouse(t->fe, 0);
    }
    if (cfg->NoRemoteCharset) {
        t->g_sets[0] = t->g_sets[1] = PAGE_ASCII;
        t->sco_charset = t->other_sco_charset = 0;
        t->utf8_mode = false;
    }
    if (!cfg->Printer[0])
        term_print_finish(t);
    // EraseToScrollback decides how much scrollback the alternate screen has.
    if (t->rows > 0) {
        clamp_view(t);
        update_scrollbar(t);
    }
}

void terminal_attach_resize(Terminal *t, terminal_resize_fn fn, void *ctx) {
    t->resize_callback = fn;
    t->resize_context = ctx;
    // A listener attached late learns the present size at once instead of waiting for the next
    // change. A null fn detaches.
    if (fn && t->rows > 0 && t->columns > 0)
        fn(ctx, t->columns, t->rows);
}

void terminal_attach_log(Terminal *t, LogContext *log) { t->log = log; }

void terminal_attach_output(Terminal *t, TermOutput *output) { t->output = output; }

bool terminal_local_echo(Terminal *t) { return t->local_echo_mode; }
bool terminal_local_edit(Terminal *t) { return t->local_edit_mode; }

// The modes are reset before the output is told, so that it reads the new values. The repaint is
// forced before the refresh, which would otherwise draw only what changed.
void terminal_reset(Terminal *t) {
    state_reset(t);
    term_modes_changed(t);
    t->view_top = 0;
    deselect(t);
    force_full_repaint(t);
    terminal_refresh(t);
}

TerminalModes terminal_modes(Terminal *t) {
    TerminalModes m{};
    m.cursor_keys_app = t->cursor_keys_app;
    m.keypad_app = t->keypad_app;
    m.vt52 = t->in_vt52;
    m.newline_mode = t->newline_mode;
    m.autorepeat_off = t->autorepeat_off;
    // ucs is never null here, as terminal_create falls back to the shared tables.
    m.utf8 = t->utf8_mode || t->ucs->line_code_page == CP_UTF8;
    m.large_cursor = t->large_cursor;
    m.cursor_visible = t->cursor_visible;
    m.text_blinks = t->text_blinks;
    m.reverse_video = t->reverse_video;
    m.mouse_reporting = t->mouse_reporting;
    m.rows = t->rows;
    m.columns = t->columns;
    return m;
}

void terminal_toggle_keypad_app(Terminal *t) { t->keypad_app = !t->keypad_app; }

const UnicodeData *terminal_unicode_data(Terminal *t) { return t->ucs; }

// Points at the live palette, so its contents follow later colour changes; it is valid until the
// terminal is destroyed.
const TermPalette *terminal_palette(Terminal *t) { return &t->palette; }

void terminal_set_base_palette(Terminal *t, const TermPalette *base) {
    // Both palettes are compared: with an unchanged base, the remote side may still have altered
    // the live one, which then has to be put back.
    if (t->palette_base == *base && t->palette == *base)
        return;
    t->palette_base = *base;
    t->palette = *base;
    if (t->rows > 0)
        force_full_repaint(t);
}

void term_reply(Terminal *t, const char *data, int len) {
    if (!t->output || len <= 0)
        return;
    // While input is being interpreted, replies are collected in order and wait for
    // term_flush_replies. Otherwise they go out directly; with no output attached they are
    // dropped.
    if (t->in_processing) {
        t->replies.append(data, size_t(len));
        return;
    }
    t->output->reply(std::string_view(data, size_t(len)));
}

void term_flush_replies(Terminal *t) {
    if (t->replies.empty())
        return;
    // Taken out first: the write may bring more input and more replies.
    std::string out;
    // The swap leaves the queue empty before the write, so a nested call neither sends these bytes
    // again nor changes the string being written.
    out.swap(t->replies);
    if (t->output)
        t->output->reply(out);
}

// Without a clock the time stands still at 0.
uint32_t term_now(Terminal *t) {
    return t->front && t->front->tick_ms ? t->front->tick_ms(t->fe) : 0;
}

void term_modes_changed(Terminal *t) {
    if (t->output)
        t->output->modes_changed();
}

// Only asks, with both sizes clamped; the terminal's own rows and columns stay as they are until
// the window answers.
void term_request_resize(Terminal *t, int columns, int rows) {
    columns = clamp_int(columns, TERM_SIZE_MIN, TERM_SIZE_MAX);
    rows = clamp_int(rows, TERM_SIZE_MIN, TERM_SIZE_MAX);
    if (t->front && t->front->request_resize)
        t->front->request_resize(t->fe, columns, rows);
}

// Modes: setting and resetting them (SM, RM, DECSET, DECRST), reporting
// them (DECRQM) and saving and restoring the private ones (XTSAVE,
// XTRESTORE).
#include <algorithm>
#include <cstdio>

#include "terminal/termint.h"

namespace {

void reverse_video_mode(Terminal *t, bool set) {
    // Programs flash the screen by setting reverse video and resetting it right away, which could
    // pass unseen. A reset less than 100 clock units after the set is therefore turned into a
    // visual bell. Unsigned subtraction keeps the elapsed time right when the clock wraps.
    uint32_t now = term_now(t);
    if (t->in_visual_bell && now - t->visual_bell_start >= 100)
        t->in_visual_bell = false;
    if (set) {
        // The start time is taken only on the change from off to on, so setting the mode again
        // does not make a long reversal look short.
        if (!t->reverse_video) {
            t->reverse_video = true;
            t->reverse_video_start = now;
        }
        force_full_repaint(t);
        terminal_refresh(t);
        return;
    }
    if (!t->reverse_video)
        return;
    t->reverse_video = false;
    if (now - t->reverse_video_start < 100) {
        // The bell is dated from the set, not the reset: set at 1000 and reset at 1040, it expires
        // at 1100. A running bell that began later is kept, since replacing it would end it
        // sooner. The signed difference compares the times correctly across a wrap.
        if (!t->in_visual_bell || int32_t(t->visual_bell_start - t->reverse_video_start) <= 0) {
            t->in_visual_bell = true;
            t->visual_bell_start = t->reverse_video_start;
        }
    }
    force_full_repaint(t);
}

void mouse_mode(Terminal *t, int kind, bool set) {
    // One mouse mode at a time: resetting any of them turns reports off.
    t->mouse_reporting = set ? kind : 0;
    // The front end may be absent or may not provide this callback, so both are checked.
    if (t->front && t->front->set_raw_mouse)
        t->front->set_raw_mouse(t->fe, t->mouse_reporting ? 1 : 0);
}

void mouse_encoding(Terminal *t, MouseEncoding e, bool set) {
    if (set)
        t->mouse_encoding = e;
    else if (t->mouse_encoding == e)
        t->mouse_encoding = MouseEncoding::Bytes;
}

// Mode states as DECRQM reports them.
enum { MODE_UNKNOWN = 0, MODE_SET = 1, MODE_RESET = 2, MODE_ALWAYS_SET = 3, MODE_ALWAYS_RESET = 4 };

// Gives only the two changeable states, which is how save_modes recognises a mode worth saving.
int flag(bool on) { return on ? MODE_SET : MODE_RESET; }

}  // namespace

void set_mode(Terminal *t, int mode, bool dec, bool set) {
    // ANSI and private modes are separate number spaces, so the ANSI branch returns before the
    // private switch: plain 7 is ignored, while ? 7 is autowrap. Unknown numbers do nothing in
    // either.
    if (!dec) {
        switch (mode) {
        case 4:
            if (compat(t, COMPAT_VT102))
                t->insert_mode = set;
            break;
        case 12:
            // The sense is inverted: setting the mode turns local echo off. Mode 34 and private
            // mode 8 are stored inverted too, and mode_state has to undo each of them.
            t->local_echo_mode = !set;
            term_modes_changed(t);
            break;
        case 20:
            t->newline_mode = set;
            break;
        case 34:
            if (compat(t, COMPAT_VT220 | COMPAT_OTHER))
                t->large_cursor = !set;
            break;
        default:
            break;
        }
        return;
    }
    switch (mode) {
    case 1:
        t->cursor_keys_app = set;
        break;
    case 2:
        // Resetting this mode enters VT52 operation; setting it leaves VT52 and takes text_blinks
        // from the configuration again.
        if (set) {
            t->in_vt52 = false;
            t->text_blinks = t->cfg.BlinkText != 0;
        } else {
            t->in_vt52 = true;
            t->text_blinks = false;
            t->vt52_bright = false;
        }
        break;
    case 3:
        deselect(t);
        // Only the resize depends on the setting. Margins, cursor and screen contents are reset
        // either way, because programs use this mode to clear the screen.
        if (!t->cfg.NoRemoteResize)
            term_request_resize(t, set ? 132 : 80, t->rows);
        t->was_132_columns = set;
        // The other_ fields hold the margins of the screen not showing, so both screens end up
        // with full margins.
        t->top_margin = t->other_top = 0;
        t->bottom_margin = t->other_bottom = t->rows - 1;
        t->left_margin = t->other_left = 0;
        t->right_margin = t->other_right = t->columns - 1;
        move_cursor(t, 0, 0, 0);
        erase_area(t, false, true, true);
        break;
    case 5:
        reverse_video_mode(t, set);
        break;
    case 6:
        t->origin_mode = set;
        // The cursor goes home on reset as well as on set: to the corner of the margins when
        // origin mode comes on, to the top left of the screen when it goes off.
        move_cursor(t, set && t->lrmm ? t->left_margin : 0, set ? t->top_margin : 0, 0);
        break;
    case 7:
        t->autowrap = set;
        break;
    case 8:
        t->autorepeat_off = !set;
        break;
    case 9:
        mouse_mode(t, 9, set);
        break;
    case 10:
        t->local_edit_mode = set;
        term_modes_changed(t);
        break;
    case 25:
        if (compat(t, COMPAT_VT220 | COMPAT_OTHER))
            t->cursor_visible = set;
        break;
    case 45:
        t->reverse_wrap = set;
        break;
    case 47:
        if (compat(t, COMPAT_OTHER)) {
            deselect(t);
            // With NoAltScreen configured, a set request turns into a switch to the main screen.
            // Modes 47, 1047 and 1049 differ in the last two flags passed to switch_screen, and
            // 1049 also saves and restores the cursor.
            switch_screen(t, set && !t->cfg.NoAltScreen, false, false);
            t->view_top = 0;
        }
        break;
    case 66:
        t->keypad_app = set;
        break;
    case 69:
        if (term_level(t) >= 4) {
            // Margins go back to full width on set as well as on reset, so old values cannot come
            // back to life. This flag also decides whether CSI s sets margins or saves the cursor.
            t->lrmm = set;
            t->left_margin = 0;
            t->right_margin = t->columns - 1;
        }
        break;
    case 1000:
        mouse_mode(t, 1, set);
        break;
    case 1002:
        mouse_mode(t, 2, set);
        break;
    case 1004:
        t->focus_reports = set;
        break;
    case 1006:
        mouse_encoding(t, MouseEncoding::Sgr, set);
        break;
    case 1007:
        t->alt_scroll = set;
        break;
    case 1015:
        mouse_encoding(t, MouseEncoding::Urxvt, set);
        break;
    case 1045:
        t->reverse_wrap_ext = set;
        break;
    case 1047:
        if (compat(t, COMPAT_OTHER)) {
            deselect(t);
            switch_screen(t, set && !t->cfg.NoAltScreen, true, true);
            t->view_top = 0;
        }
        break;
    case 1048:
        if (!t->cfg.NoAltScreen)
            save_cursor(t, set);
        break;
    case 1049:
        if (compat(t, COMPAT_OTHER)) {
            if (set) {
                // Saved cursors are kept per screen, so the order matters: save before leaving the
                // main screen, restore after returning to it. Reversed, the alternate screen's
                // slot would be used.
                if (!t->cfg.NoAltScreen)
                    save_cursor(t, true);
                switch_screen(t, !t->cfg.NoAltScreen, true, false);
            } else {
                switch_screen(t, false, false, false);
                if (!t->cfg.NoAltScreen)
                    save_cursor(t, false);
            }
            t->view_top = 0;
        }
        break;
    case 2004:
        t->bracketed_paste = set;
        break;
    default:
        break;
    }
}

// Serves DECRQM as well as saving and restoring, so a mode added to set_mode needs a case here
// too. Without one it is reported as unknown and save_modes skips it, as happens with 1048.
int mode_state(Terminal *t, int mode, bool dec) {
    if (!dec) {
        switch (mode) {
        case 2: return MODE_ALWAYS_RESET;  // the keyboard is never locked
        case 4: return flag(t->insert_mode);
        case 12: return flag(!t->local_echo_mode);
        case 20: return flag(t->newline_mode);
        case 34: return flag(!t->large_cursor);
        default: return MODE_UNKNOWN;
        }
    }
    switch (mode) {
    case 1: return flag(t->cursor_keys_app);
    case 2: return flag(!t->in_vt52);
    // Reports the real width, not the last request, so with remote resizing off the mode can still
    // read as reset after being set.
    case 3: return flag(t->columns == 132);
    case 4: return MODE_ALWAYS_RESET;  // no smooth scrolling
    case 5: return flag(t->reverse_video);
    case 6: return flag(t->origin_mode);
    case 7: return flag(t->autowrap);
    case 8: return flag(!t->autorepeat_off);
    case 9: return flag(t->mouse_reporting == 9);
    case 10: return flag(t->local_edit_mode);
    case 25: return flag(t->cursor_visible);
    case 45: return flag(t->reverse_wrap);
    // Modes 47, 1047 and 1049 share one state: whichever of them switched screens, all three
    // report set.
    case 47: return flag(t->on_alternate);
    case 66: return flag(t->keypad_app);
    case 69: return term_level(t) >= 4 ? flag(t->lrmm) : MODE_UNKNOWN;
    case 1000: return flag(t->mouse_reporting == 1);
    case 1002: return flag(t->mouse_reporting == 2);
    case 1004: return flag(t->focus_reports);
    case 1006: return flag(t->mouse_encoding == MouseEncoding::Sgr);
    case 1007: return flag(t->alt_scroll);
    case 1015: return flag(t->mouse_encoding == MouseEncoding::Urxvt);
    case 1045: return flag(t->reverse_wrap_ext);
    case 1047: return flag(t->on_alternate);
    case 1049: return flag(t->on_alternate);
    case 2004: return flag(t->bracketed_paste);
    default: return MODE_UNKNOWN;
    }
}

void report_mode(Terminal *t, int mode, bool dec) {
    char buf[40];
    // The question mark is repeated in the answer for private modes: autowrap on gives ESC [ ? 7 ;
    // 1 $ y.
    std::snprintf(buf, sizeof buf, "\033[%s%d;%d$y", dec ? "?" : "", mode, mode_state(t, mode, dec));
    term_reply(t, buf);
}

void save_modes(Terminal *t, const VtSeq &s) {
    for (int i = 0; i < s.stored(); i++) {
        int m = s.p[i];
        int st = mode_state(t, m, true);
        // Unknown and fixed modes are skipped, as there is nothing to restore for them.
        if (st != MODE_SET && st != MODE_RESET)
            continue;
        auto it = std::find_if(t->saved_modes.begin(), t->saved_modes.end(),
                               [&](const std::pair<int, bool> &p) { return p.first == m; });
        // Each mode has one entry, and saving again overwrites it, so saves do not nest. The limit
        // of 64 stops new entries only; modes already in the list can still be updated.
        if (it != t->saved_modes.end())
            it->second = st == MODE_SET;
        else if (t->saved_modes.size() < 64)
            t->saved_modes.emplace_back(m, st == MODE_SET);
    }
}

void restore_modes(Terminal *t, const VtSeq &s) {
    for (int i = 0; i < s.stored(); i++) {
        int m = s.p[i];
        auto it = std::find_if(t->saved_modes.begin(), t->saved_modes.end(),
                               [&](const std::pair<int, bool> &p) { return p.first == m; });
        // A mode that was never saved is left alone. Entries stay in the list after use, so the
        // same save can be restored repeatedly.
        if (it == t->saved_modes.end())
            continue;
        // Only a change is applied: setting a mode again may do more than
        // keep it (the alternate screens clear).
        if ((mode_state(t, m, true) == MODE_SET) != it->second)
            set_mode(t, m, true, it->second);
    }
}

// The terminal emulator: screen, scrollback, the control-sequence
// interpreter, display refresh, selection, copy and paste.
//
// The terminal never draws by itself. Output from the backend is queued by
// terminal_input and interpreted at once; the window asks for a refresh when
// idle (terminal_refresh) and the terminal draws the changed runs through the
// front end's table (termfront.h). Replies to the remote side go out through
// the output attached with terminal_attach_output (the line discipline).
#pragma once

#include <cstdint>
#include <string_view>

#include "config/config.h"
#include "terminal/cells.h"
#include "terminal/termfront.h"

struct Terminal;
struct TermPalette;
struct UnicodeData;
struct LogContext;

// Where the terminal's replies, mouse reports and pasted text go: the line
// discipline implements it, so that the terminal need not know it.
class TermOutput {
  public:
    // Device reports, mouse reports, the answerback: sent as they are, never
    // echoed or edited, so that a reply cannot be read back as a request.
    virtual void reply(std::string_view bytes) = 0;
    // A reply in a code page, converted to the line encoding.
    virtual void reply_codepage(int codepage, std::string_view bytes) = 0;
    // Pasted text, as if typed (but not interactively).
    virtual void paste(std::u16string_view text) = 0;
    // A mode that the line discipline consults has changed.
    virtual void modes_changed() = 0;

  protected:
    ~TermOutput() = default;
};

// ---- Life cycle and configuration ----

// The screen exists only after the first terminal_set_size. The terminal
// keeps the pointers to the tables and the front end, not copies; it copies
// the configuration.
Terminal *terminal_create(const Config *cfg, UnicodeData *ucs, const TermFrontVtable *front,
                          void *frontend);
void terminal_destroy(Terminal *term);
// New rows, columns and scrollback limit; nothing happens when all three
// are unchanged (and the backend is then not told).
void terminal_set_size(Terminal *term, int rows, int columns, int scrollback_lines);
void terminal_apply_config(Terminal *term, const Config *cfg);
// Called with (context, columns, rows) on every size change, and at once if
// the terminal already has a size.
using terminal_resize_fn = void (*)(void *ctx, int columns, int rows);
void terminal_attach_resize(Terminal *term, terminal_resize_fn fn, void *ctx);
void terminal_attach_log(Terminal *term, LogContext *log);
// Where replies, mouse reports and paste go; null detaches (replies are then
// dropped).
void terminal_attach_output(Terminal *term, TermOutput *output);
// Full reset as from the menu.
void terminal_reset(Terminal *term);
void terminal_clear_scrollback(Terminal *term);

// ---- Input from the remote side ----

// Queues the bytes and interprets everything queued unless the interpreter
// is already running further up the stack. Returns the backlog: always 0.
int terminal_input(Terminal *term, int is_stderr, const char *data, int len);
// Interprets whatever is queued (the message loop calls it too).
void terminal_process_input(Terminal *term);
// Whether the remote side asked for local echo or local line editing.
bool terminal_local_echo(Terminal *term);
bool terminal_local_edit(Terminal *term);

// ---- Display ----

// Redraws what changed through the front end.
void terminal_refresh(Terminal *term);
// Marks cells for redrawing (the window's paint handler); with immediately
// set, paints at once with the given context. Coordinates are cells and
// inclusive; they are clamped to the screen and empty ranges are ignored.
void terminal_repaint_area(Terminal *term, TermDrawCtx *dc, int left, int top, int right,
                           int bottom, int immediately);
// Text and cursor blinking; restart puts the cursor in its visible phase.
void terminal_blink_tick(Terminal *term, int restart);
// mode < 0: view_top := amount; mode > 0: amount lines below the oldest
// scrollback line; mode 0: scroll by amount.
void terminal_scroll_view(Terminal *term, int mode, int amount);
void terminal_set_focus(Terminal *term, int focused);
// True while a visual bell shows (the message loop ticks faster).
bool terminal_in_visual_bell(Terminal *term);

// ---- Mouse, selection, clipboard, paste ----

// Buttons as the front end reports them.
enum {
    MBT_NOTHING = 0,
    MBT_LEFT = 1,
    MBT_MIDDLE = 2,
    MBT_RIGHT = 3,
    MBT_SELECT = 4,
    MBT_EXTEND = 5,
    MBT_PASTE = 6,
    MBT_WHEEL_UP = 7,
    MBT_WHEEL_DOWN = 8,
};
// Mouse actions.
enum {
    MA_NOTHING = 0,
    MA_CLICK = 1,
    MA_2CLK = 2,
    MA_3CLK = 3,
    MA_DRAG = 4,
    MA_RELEASE = 5,
};
// column and row are cells of the window; they may lie outside the screen.
void terminal_mouse(Terminal *term, int raw_button, int cooked_button, int action, int column,
                    int row, int shift, int ctrl, int alt);
// True when mouse events go to the remote side rather than to selection
// (so the message loop need not hold input back during a drag).
bool terminal_mouse_reporting(Terminal *term, int shift);
void terminal_paste_clipboard(Terminal *term);
// The mouse wheel when no mouse mode takes it: in the alternate screen with
// alternate scroll (mode 1007) on, steps (positive: up) become cursor keys
// and true is returned; otherwise the window scrolls its view.
bool terminal_wheel_keys(Terminal *term, int steps);
// One step of a paced paste; the message loop calls it every turn.
void terminal_paste_step(Terminal *term);
void terminal_cancel_paste(Terminal *term);
bool terminal_paste_pending(Terminal *term);
void terminal_clear_selection(Terminal *term);
void terminal_copy_all(Terminal *term);
// Every key press: clears the bell overload, and scrolls to the bottom when
// ScrollOnKey asks for it.
void terminal_key_seen(Terminal *term);

// ---- Search in the scrollback ----

// Finds the text (case-insensitive unless match_case) from the last match
// on, back towards older lines or forward towards newer ones, across
// wrapped lines; the match becomes the selection and is scrolled into
// view. False when there is none (the last match stays).
bool terminal_search(Terminal *term, std::u16string_view text, bool forward, bool match_case);
// The next search starts afresh from the newest line (or the oldest).
void terminal_search_reset(Terminal *term);

// ---- Modes the keyboard and the window read ----

struct TerminalModes {
    bool cursor_keys_app;
    bool keypad_app;
    bool vt52;
    bool newline_mode;
    bool autorepeat_off;
    bool utf8;        // text is UTF-8 (the remote side switched, or the line code page)
    bool large_cursor;
    bool cursor_visible;
    bool text_blinks;
    bool reverse_video;
    int mouse_reporting;  // 0 off, 1 clicks, 2 clicks and drags
    int rows;
    int columns;
};
TerminalModes terminal_modes(Terminal *term);
// Flips the application keypad mode (a keyboard shortcut does this).
void terminal_toggle_keypad_app(Terminal *term);
// The character-set tables the terminal was created with.
const UnicodeData *terminal_unicode_data(Terminal *term);

// ---- Colours ----

// The palette the text is drawn in: the configured colours as changed by
// the remote side's colour commands.
const TermPalette *terminal_palette(Terminal *term);
// The configured colours (the window adds the system colours when asked
// to); the remote side's changes are undone. The terminal starts with the
// colours of its configuration.
void terminal_set_base_palette(Terminal *term, const TermPalette *base);

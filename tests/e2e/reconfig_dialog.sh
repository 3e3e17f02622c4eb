#!/bin/bash
# "Change Settings" during a session: only the panels a running session can
# change, Cancel leaving the configuration exactly as it was, Apply taking a
# new colour, font and size (sizes clamped); then the event-log window.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/dialog_common.bash"
registry_clean

# goto_panel N: the N-th panel of the tree (1 = Session).
goto_panel() {
    focus_after alt+g
    xdotool key Home
    local i
    for i in $(seq $(( $1 - 1 ))); do xdotool key Down; sleep 0.15; done
    sleep 0.3
}

# --- the panels, and Cancel after changes -------------------------------------
demo_start reconfig
WID=$(demo_window '^Ravokyn Reconfiguration$')
check "the reconfiguration dialog opens" test -n "$WID"
if [ -n "$WID" ]; then
    window_focus "$WID"
    sleep 0.5
    shot "$WID" reconfig-01
    focus_after alt+g
    before=$(panel_count)
    for i in $(seq 20); do xdotool key Down; sleep 0.15; done
    sleep 0.3
    check "a running session offers 13 panels (saw $(( $(panel_count) - before + 1 )))" \
        test $(( $(panel_count) - before )) = 12
    check "Apply replaces Open" sh -c "panel_block() { :; }; grep -q 'tabstop=1009 Button [0-9a-f]* &Apply' '$DEMO_OUT'"
    check "there is no About button in mid-session" sh -c "! grep -q '&About' '$DEMO_OUT'"
    goto_panel 7                       # Window
    focus_after alt+r
    xdotool key ctrl+a; xdotool type '50'
    goto_panel 12                      # Window/Colours
    focus_after alt+u
    xdotool key Home
    focus_after alt+r
    xdotool key ctrl+a; xdotool type '255'
    sleep 0.3
    xdotool key Escape
fi
check "Cancel ends the reconfiguration without Apply" test "$(demo_wait_exit 15)" = 0
check "Cancel leaves the configuration exactly as it was" test "$(demo_value same)" = 1
demo_close

# --- Apply: colour, font, clamped size ---------------------------------------
demo_start reconfig
WID=$(demo_window '^Ravokyn Reconfiguration$')
if [ -n "$WID" ]; then
    window_focus "$WID"
    sleep 0.5
    goto_panel 7
    focus_after alt+r
    xdotool key ctrl+a; xdotool type '99999'
    goto_panel 12
    focus_after alt+u
    xdotool key Home
    focus_after alt+r
    xdotool key ctrl+a; xdotool type '255'
    goto_panel 8                       # Window/Appearance
    focus_after alt+n                  # to "Change..."
    xdotool key space
    FONT=$(window_wait '^Font$' 10)
    check "Change... opens the font chooser" test -n "$FONT"
    if [ -n "$FONT" ]; then
        window_focus "$FONT"
        sleep 0.5
        shot "$FONT" font-chooser
        xdotool key ctrl+a
        xdotool type --delay 20 'Liberation Mono'
        sleep 0.3
        xdotool key Return
        sleep 0.5
    fi
    shot "$WID" reconfig-appearance
    window_focus "$WID"
    xdotool key alt+a
fi
check "Apply ends the reconfiguration" test "$(demo_wait_exit 15)" = 10
check "the new colour is applied" test "$(demo_value colour0)" = 255,187,187
check "the chosen font is applied" sh -c "test \"\$(grep '^font=' '$DEMO_OUT' | cut -d= -f2 | cut -d, -f1)\" = 'Liberation Mono'"
check "rows typed out of range are clamped" test "$(demo_value rows)" = 2000
demo_close

# --- the event log -----------------------------------------------------------
demo_start eventlog
WID=$(demo_window '^Ravokyn Event Log$')
check "the event-log window opens" test -n "$WID"
if [ -n "$WID" ]; then
    window_focus "$WID"
    sleep 0.5
    shot "$WID" event-log
    check "opening it again keeps one window" test "$(xdotool search --name '^Ravokyn Event Log$' | wc -l)" = 1
    for i in 1 2 3; do [ "$(focus_id)" = 1001 ] && break; focus_after Tab; done
    xdotool key --delay 60 Home shift+End
    xdotool key alt+o
    sleep 0.5
    timeout 3 xclip -o -selection clipboard 2>/dev/null | tr -d '\r' > "$E2E_TMP/copied.txt"
    check "Copy puts every selected line on the clipboard" test "$(grep -c . "$E2E_TMP/copied.txt")" = 4
    check "each line starts with its time stamp" \
        test "$(grep -cE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}	' "$E2E_TMP/copied.txt")" = 4
    check "a line recorded while the window is open is listed" grep -q 'Opened channel for session' "$E2E_TMP/copied.txt"
    xdotool key alt+c
    check "Close closes the event log" window_gone '^Ravokyn Event Log$' 5
fi
demo_close 'Ravokyn Demo'

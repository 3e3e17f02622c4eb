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
    for i in $(seq 15); do
        n=$(panel_count)
        xdotool key Down
        for j in $(seq 20); do [ "$(panel_count)" -gt "$n" ] && break; sleep 0.05; done
    done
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
        sleep 0.5
        shot "$FONT" font-chooser
        check "the font chooser takes the face and closes" font_choose 'Liberation Mono'
    fi
    shot "$WID" reconfig-appearance
    wintext click 'Ravokyn Reconfiguration' Apply >/dev/null || echo "no Apply to press: $(wintext list | tr '\n' '|')"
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

# --- "Change Settings" in ravok.exe: colour and font at once ------------------
# pixel_at WINDOW X Y: the colour of a pixel of the window as "r,g,b".
pixel_at() {
    local x y
    x=$(xwininfo -id "$1" | awk '/Absolute upper-left X/ {print $4}')
    y=$(xwininfo -id "$1" | awk '/Absolute upper-left Y/ {print $4}')
    import -window root -crop "1x1+$((x + $2))+$((y + $3))" -depth 8 txt:- 2>/dev/null |
        sed -n 's/^0,0: *(\([0-9]*\),\([0-9]*\),\([0-9]*\)).*/\1,\2,\3/p' | tail -1
}
win_size() { xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
keys() { xdotool key --delay 80 "$@"; sleep 0.3; }
panel() {  # panel N, without the demo's focus log
    keys alt+g Home
    local i
    for i in $(seq $(( $1 - 1 ))); do xdotool key Down; sleep 0.15; done
    sleep 0.3
}
if [ -f "$PROGRAM_DIR/ravok.exe" ]; then
    PORT=$(rawserver_start recfg)
    k='HKCU\Software\Quenmoor\Ravok\Sessions\recfg'
    wine reg add "$k" /v HostName /d 127.0.0.1 /f >/dev/null
    wine reg add "$k" /v Protocol /d raw /f >/dev/null
    wine reg add "$k" /v PortNumber /t REG_DWORD /d "$PORT" /f >/dev/null
    wine reg add "$k" /v WarnOnClose /t REG_DWORD /d 0 /f >/dev/null
    wine reg add "$k" /v MouseIsXterm /t REG_DWORD /d 2 /f >/dev/null
    ravok_start @recfg
    TW=$(window_wait '127.0.0.1 - Ravokyn' 20)
    check "the session window opens" test -n "$TW"
    if [ -n "$TW" ]; then
        window_focus "$TW"
        sleep 1
        bg_before=$(pixel_at "$TW" 200 150)
        w_before=$(win_size "$TW")
        # Cancel first: nothing may change.
        xdotool mousemove --window "$TW" 200 150 click 3; sleep 0.5; keys g
        RW=$(window_wait '^Ravokyn Reconfiguration$' 10)
        check "Change Settings opens the reconfiguration dialog" test -n "$RW"
        if [ -n "$RW" ]; then
            window_focus "$RW"; sleep 0.3
            panel 12; keys alt+u Home Down Down alt+r ctrl+a; xdotool type 255; sleep 0.2
            keys Escape
            sleep 1
            check "Cancel leaves the session's colours alone" test "$(pixel_at "$TW" 200 150)" = "$bg_before"
        fi
        window_focus "$TW"
        xdotool mousemove --window "$TW" 200 150 click 3; sleep 0.5; keys g
        RW=$(window_wait '^Ravokyn Reconfiguration$' 10)
        if [ -n "$RW" ]; then
            window_focus "$RW"; sleep 0.3
            panel 12
            keys alt+u Home Down Down
            keys alt+r ctrl+a; xdotool type 255
            keys alt+n ctrl+a; xdotool type 0
            keys alt+e ctrl+a; xdotool type 0
            panel 8; keys alt+n space
            check "the font chooser takes the face and size" font_choose 'DejaVu Sans Mono' 16
            shot "$RW" ravok-reconfig
            wintext click 'Ravokyn Reconfiguration' Apply >/dev/null
            for i in $(seq 50); do [ "$(pixel_at "$TW" 200 150)" = 255,0,0 ] && break; sleep 0.2; done
            shot "$TW" ravok-after-apply
            check "Apply shows the new background colour at once" test "$(pixel_at "$TW" 200 150)" = 255,0,0
            check "Apply takes the new font at once (the window changes size)" test "$(win_size "$TW")" != "$w_before"
        fi
    fi
    ravok_kill
fi

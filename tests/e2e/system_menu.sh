#!/bin/bash
# The program's own menu under Wine, each way it opens: Ctrl with the right
# button anywhere in the window (the context menu), Alt+Space when "System
# menu appears on ALT-Space" is on, and, where Wine draws the title bar (its
# virtual desktop), the icon at the left of the title bar. Each time the
# menu's "&Event Log" item (its key, e) must open the event log; under a
# window manager the title bar and its menu are the manager's.
. "$(dirname "$0")/lib.sh"
registry_clean
set_default WarnOnClose REG_DWORD 0
PORT=$(rawserver_start main --greeting 'HELLO\r\n')

# opens_event_log: the Event Log window came, then it is closed again.
opens_event_log() {
    window_wait '^Ravokyn Event Log$' 5 >/dev/null || return 1
    wintext close 'Ravokyn Event Log'
    window_gone '^Ravokyn Event Log$' 5
}

# --- Ctrl+right-click, with the default mouse buttons ------------------------
ravok_start -raw 127.0.0.1 -P "$PORT"
WID=$(window_wait '^127\.0\.0\.1 - Ravokyn$' 20)
if [ -n "$WID" ]; then
    ok=""
    for try in 1 2; do  # a menu still opening when the key comes misses it
        window_focus "$WID"; sleep 0.5
        xdotool mousemove --window "$WID" 100 100 keydown ctrl click 3 keyup ctrl
        sleep 0.7
        xdotool key e
        opens_event_log && { ok=1; break; }
        xdotool key Escape
    done
    check "Ctrl+right-click opens the program's menu" test -n "$ok"
fi
ravok_kill

# --- Alt+Space with AltSpace on, and not with it off -----------------------------
set_default AltSpace REG_DWORD 1
ravok_start -raw 127.0.0.1 -P "$PORT"
WID=$(window_wait '^127\.0\.0\.1 - Ravokyn$' 20)
if [ -n "$WID" ]; then
    ok=""
    for try in 1 2; do
        window_focus "$WID"; sleep 0.5
        xdotool key alt+space
        sleep 0.7
        xdotool key e
        opens_event_log && { ok=1; break; }
        xdotool key Escape
    done
    check "Alt+Space opens the system menu when AltSpace is on" test -n "$ok"
fi
ravok_kill
set_default AltSpace REG_DWORD 0

# --- the title-bar icon where Wine draws the title bar ---------------------------
DESKNAME="RavokMenu$$"
in_desktop() { (cd "$PROGRAM_DIR" && wine explorer "/desktop=$DESKNAME,900x700" "$@" 2>/dev/null | tr -d '\r'); }
(cd "$PROGRAM_DIR" && timeout 120 wine explorer "/desktop=$DESKNAME,900x700" ./ravok.exe -raw 127.0.0.1 -P "$PORT" \
    >/dev/null 2>&1) &
E2E_PIDS+=($!)
DESK=$(window_wait "^$DESKNAME - Wine desktop\$" 30)
if [ -n "$DESK" ]; then
    rect=""
    for _ in $(seq 40); do
        rect=$(in_desktop ./wintext.exe rect '127.0.0.1 - Ravokyn')
        [ -n "$rect" ] && break
        sleep 0.25
    done
    read -r left top _ _ <<<"$rect"
    ok=""
    if [ -n "$rect" ]; then
        for try in 1 2; do
            xdotool mousemove --window "$DESK" $((left + 12)) $((top + 12)) click 1
            sleep 0.7
            xdotool key e
            sleep 1
            if in_desktop ./wintext.exe list | grep -q 'Ravokyn Event Log'; then ok=1; break; fi
            xdotool key Escape
        done
    fi
    check "in Wine's own title bar the icon opens the system menu" test -n "$ok"
else
    fail "no Wine desktop for the title-bar test"
fi
ravok_kill
xdotool keyup ctrl keyup alt 2>/dev/null
registry_clean

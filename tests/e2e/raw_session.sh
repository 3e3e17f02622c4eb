#!/bin/bash
# A raw session in the window: connect, type, receive, the title, remote
# close under each CloseOnExit setting, restart, a refused connection, and
# duplicating the session.
. "$(dirname "$0")/lib.sh"
registry_clean

S='HKCU\Software\Quenmoor\Ravok\Sessions'
# save_session NAME PORT CLOSEONEXIT [more reg add arguments as NAME=TYPE:VALUE]
save_session() {
    local k="$S\\$1"
    wine reg add "$k" /v HostName /d 127.0.0.1 /f >/dev/null
    wine reg add "$k" /v Protocol /d raw /f >/dev/null
    wine reg add "$k" /v PortNumber /t REG_DWORD /d "$2" /f >/dev/null
    wine reg add "$k" /v CloseOnExit /t REG_DWORD /d "$3" /f >/dev/null
    wine reg add "$k" /v WarnOnClose /t REG_DWORD /d 0 /f >/dev/null
    wine reg add "$k" /v MouseIsXterm /t REG_DWORD /d 2 /f >/dev/null
}
# The text of a message box, read from inside Wine.
box_text() { wintext text "$1" | tr '\n' ' '; }

# --- connect, title, keys in, bytes out -----------------------------------
PORT=$(rawserver_start main --greeting 'GREETING-FROM-SERVER\r\n')
ravok_start -raw 127.0.0.1 -P "$PORT"
WID=$(window_wait '127.0.0.1 - Ravokyn' 20)
check "window title is '127.0.0.1 - Ravokyn'" test -n "$WID"
if [ -n "$WID" ]; then
    window_focus "$WID"
    sleep 0.5
    xdotool type --delay 30 'typed-text'
    xdotool key Return
    check "typed keys reach the server" wait_for_text "$E2E_TMP/main.log" "typed-text" 10
fi
rawserver_ctl main close
check "remote close with the default CloseOnExit exits with code 0" test "$(ravok_wait_exit 15)" = 0

# --- CloseOnExit: always (stored 2) -----------------------------------------
save_session coe2 "$PORT" 2
ravok_start @coe2
WID=$(window_wait '127.0.0.1 - Ravokyn' 20)
sleep 1
rawserver_ctl main close
check "remote close with CloseOnExit always exits with code 0" test "$(ravok_wait_exit 15)" = 0

# --- CloseOnExit: never (stored 0): inactive, then restart -------------------
save_session coe0 "$PORT" 0
ravok_start @coe0
WID=$(window_wait '127.0.0.1 - Ravokyn' 20)
sleep 1
rawserver_ctl main close
BOX=$(window_wait '^Ravokyn$' 10)
check "remote close with CloseOnExit never shows a box" test -n "$BOX"
if [ -n "$BOX" ]; then
    TEXT=$(box_text Ravokyn)
    check "the box says 'Connection closed by remote host' (got '$TEXT')" \
        sh -c "echo '$TEXT' | grep -q 'Connection closed by remote host'"
    check "the title becomes 'Ravokyn (inactive)'" window_wait '^Ravokyn \(inactive\)$' 10
    wintext click Ravokyn OK
fi
MAIN=$(window_wait 'Ravokyn \(inactive\)' 5)
if [ -n "$MAIN" ]; then
    before=$(grep -c connection "$E2E_TMP/main.out")
    window_focus "$MAIN"
    xdotool mousemove --window "$MAIN" 60 60 click 3
    sleep 0.7
    xdotool key r
    check "'&Restart Session' reconnects" window_wait '127.0.0.1 - Ravokyn' 10
    after=$(grep -c connection "$E2E_TMP/main.out")
    check "the restart made a new connection" test "$after" -gt "$before"
fi
ravok_kill

# --- a refused connection: exactly one error box ----------------------------
DEAD=$(rawserver_start dead)
rawserver_ctl dead quit
sleep 0.5
ravok_start -raw 127.0.0.1 -P "$DEAD"
BOX=$(window_wait '^Ravokyn Fatal Error$' 20)
check "a refused connection shows a fatal error box" test -n "$BOX"
if [ -n "$BOX" ]; then
    sleep 1
    n=$(xdotool search --name '^Ravokyn Fatal Error$' 2>/dev/null | wc -l)
    check "exactly one error box ($n)" test "$n" -eq 1
    TEXT=$(box_text 'Ravokyn Fatal Error')
    check "the box holds the error text (got '$TEXT')" \
        sh -c "echo '$TEXT' | grep -q 'Network error: Connection refused'"
fi
ravok_kill

# --- duplicate session ------------------------------------------------------
DUP=$(rawserver_start dup --greeting 'dup\r\n')
save_session dupsrc "$DUP" 1
ravok_start @dupsrc
WID=$(window_wait '127.0.0.1 - Ravokyn' 20)
if [ -n "$WID" ]; then
    window_focus "$WID"
    xdotool mousemove --window "$WID" 60 60 click 3
    sleep 0.7
    xdotool key d
    for _ in $(seq 50); do
        [ "$(xdotool search --name '127.0.0.1 - Ravokyn' 2>/dev/null | wc -l)" -ge 2 ] && break
        sleep 0.2
    done
    n=$(xdotool search --name '127.0.0.1 - Ravokyn' 2>/dev/null | wc -l)
    check "'&Duplicate Session' opens a second window ($n)" test "$n" -ge 2
    c=$(grep -c connection "$E2E_TMP/dup.out")
    check "the duplicate connects with the same settings ($c connections)" test "$c" -ge 2

    # "Sa&ved Sessions": its first row (coe0, sorted first) launches that
    # session in a new process, which connects to the first server.
    before=$(grep -c connection "$E2E_TMP/main.out")
    window_focus "$WID"
    xdotool mousemove --window "$WID" 60 60 click 3
    sleep 0.7
    xdotool key v
    sleep 0.5
    xdotool key Return
    for _ in $(seq 50); do
        [ "$(grep -c connection "$E2E_TMP/main.out")" -gt "$before" ] && break
        sleep 0.2
    done
    c=$(grep -c connection "$E2E_TMP/main.out")
    check "a saved session from the menu starts and connects ($before then $c connections)" test "$c" -gt "$before"

    # "Ne&w Session..." starts a copy with no arguments: the configuration dialog.
    # A menu still opening when the key comes misses it: then once more.
    for _ in 1 2; do
        window_focus "$WID"
        xdotool mousemove --window "$WID" 60 60 click 3
        sleep 0.7
        xdotool key w
        window_wait '^Ravokyn Configuration$' 10 >/dev/null && break
        xdotool key Escape
    done
    check "'Ne&w Session...' opens the configuration dialog" window_wait '^Ravokyn Configuration$' 10
    wintext click "Ravokyn Configuration" Cancel
fi
ravok_kill
registry_clean

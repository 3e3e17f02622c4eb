#!/bin/bash
# Failures say what happened. Under the default CloseOnExit ("only on clean
# exit") each of these shows its error box and leaves the window inactive,
# and closing the window then ends the program with exit code 1: a mistyped
# local command, a refused connection, a server that closes at once, and a
# connection reset (which Wine reports as an orderly close). Under
# CloseOnExit "always" the box is shown and the program ends with 1.
. "$(dirname "$0")/lib.sh"
registry_clean
set_default WarnOnClose REG_DWORD 0
WTMP=$(winepath -w "$E2E_TMP")

# failure_case NAME TEXT ARGS...: the fatal-error box with TEXT, OK, the
# window inactive, then closing it gives exit code 1.
failure_case() {
    local name="$1" text="$2"; shift 2
    ravok_start "$@"
    if ! window_wait '^Ravokyn Fatal Error$' 30 >/dev/null; then
        fail "$name: no error box ($(window_titles | tr '\n' '|'))"
        ravok_kill
        return
    fi
    local got; got=$(wintext text 'Ravokyn Fatal Error' | tr '\n' ' ')
    check "$name: the box says '$text' (got '$got')" sh -c 'printf "%s\n" "$0" | grep -qF -- "$1"' "$got" "$text"
    wintext click 'Ravokyn Fatal Error' OK >/dev/null
    local main; main=$(window_wait '^Ravokyn \(inactive\)$' 10)
    check "$name: the window stays, inactive" test -n "$main"
    [ -n "$main" ] && wintext close 'Ravokyn (inactive)'
    check "$name: closing the window then exits with code 1" test "$(ravok_wait_exit 15)" = 1
    ravok_kill
}

# --- a mistyped local command: the shell's complaint, then the box --------
set_default LogType REG_DWORD 2
set_default LogFileClash REG_DWORD 1
set_default LogFileName REG_SZ "$WTMP\\mistyped.log"
failure_case "mistyped command" "Session ended with exit code 127" -vashel no-such-command-here
check "mistyped command: the terminal shows why" \
    grep -q "no-such-command-here: No such file or directory" "$E2E_TMP/mistyped.log"
set_default LogType REG_DWORD 0

# --- a refused connection -------------------------------------------------
DEAD=$(rawserver_start dead)
rawserver_ctl dead quit
sleep 0.5
failure_case "refused connection" "Network error: Connection refused" -raw 127.0.0.1 -P "$DEAD"

# --- a server that takes the connection and drops it at once --------------
SHUT=$(rawserver_start shut --close-at-once)
failure_case "server closing at once" "Connection closed by remote host before the session started" \
    -telnet 127.0.0.1 -P "$SHUT"

# --- a reset after the session was up --------------------------------------
PORT=$(rawserver_start rst --greeting 'HELLO\r\n')
ravok_start -raw 127.0.0.1 -P "$PORT"
if WID=$(window_wait '^127.0.0.1 - Ravokyn$' 20); then
    sleep 1
    rawserver_ctl rst reset
    if window_wait '^Ravokyn Fatal Error$' 15 >/dev/null; then
        got=$(wintext text 'Ravokyn Fatal Error' | tr '\n' ' ')
        check "reset: the box says 'Network error: Connection reset by peer' (got '$got')" \
            sh -c 'printf "%s\n" "$0" | grep -qF "Network error: Connection reset by peer"' "$got"
        wintext click 'Ravokyn Fatal Error' OK >/dev/null
        check "reset: the window stays, inactive" window_wait '^Ravokyn \(inactive\)$' 10
        wintext close 'Ravokyn (inactive)'
        check "reset: closing the window then exits with code 1" test "$(ravok_wait_exit 15)" = 1
    else
        fail "reset: no error box (a reset must not pass for a clean close; windows: $(window_titles | tr '\n' '|'))"
    fi
else
    fail "reset: the session window did not open"
fi
ravok_kill

# --- CloseOnExit always: the box, then the program ends with code 1 --------
set_default CloseOnExit REG_DWORD 2
ravok_start -telnet 127.0.0.1 -P "$SHUT"
if window_wait '^Ravokyn Fatal Error$' 30 >/dev/null; then
    pass "CloseOnExit always: the error box shows"
    wintext click 'Ravokyn Fatal Error' OK >/dev/null
    check "CloseOnExit always: the program ends with exit code 1" test "$(ravok_wait_exit 15)" = 1
else
    fail "CloseOnExit always: no error box"
fi
ravok_kill
set_default CloseOnExit REG_DWORD 1
registry_clean

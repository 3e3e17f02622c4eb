#!/bin/bash
# Start-up under Wine: command-line errors and the invalid port end with
# their boxes and exit code 1; "&" with a handle that does not map opens the
# configuration dialog; closing a session asks first when WarnOnClose is on,
# and the program then ends cleanly.
. "$(dirname "$0")/lib.sh"
registry_clean

# box_case NAME CAPTION TEXT ARGS...: the box shows, and OK ends with code 1.
box_case() {
    local name="$1" caption="$2" text="$3"; shift 3
    ravok_start "$@"
    if window_wait "^$caption\$" 20 >/dev/null; then
        local got; got=$(wintext text "$caption" | tr '\n' ' ')
        check "$name: the box says '$text' (got '$got')" sh -c "echo \"\$0\" | grep -qF -- \"\$1\"" "$got" "$text"
        wintext click "$caption" OK
        check "$name: exit code 1" test "$(ravok_wait_exit 15)" = 1
    else
        fail "$name: no '$caption' box"
        ravok_kill
    fi
}

box_case "unknown option" "Ravokyn Command Line Error" 'unknown option "-frobnicate"' -frobnicate host
box_case "missing argument" "Ravokyn Command Line Error" 'option "-P" requires an argument' -raw host -P
box_case "port 0" "Ravokyn Internal Error" "Invalid Port Number" -raw 127.0.0.1 -P 0

ravok_start '&12345678'
check "a handle that does not map opens the configuration dialog" window_wait '^Ravokyn Configuration$' 20
wintext click "Ravokyn Configuration" Cancel
check "Cancel in the dialog exits with code 0" test "$(ravok_wait_exit 15)" = 0

PORT=$(rawserver_start srv --greeting 'hi\r\n')
ravok_start -raw 127.0.0.1 -P "$PORT"
WID=$(window_wait '127.0.0.1 - Ravokyn' 20)
if [ -n "$WID" ]; then
    window_focus "$WID"
    sleep 0.5
    xdotool key --window "$WID" alt+F4 2>/dev/null || xdotool windowclose "$WID"
    # A window still settling can miss the key: then the window manager's close.
    window_wait '^Ravokyn Exit Confirmation$' 5 >/dev/null || xdotool windowclose "$WID"
    if window_wait '^Ravokyn Exit Confirmation$' 10 >/dev/null; then
        got=$(wintext text "Ravokyn Exit Confirmation" | tr '\n' ' ')
        check "closing asks 'Are you sure you want to close this session?'" \
            sh -c "echo \"\$0\" | grep -qF 'Are you sure you want to close this session?'" "$got"
        wintext click "Ravokyn Exit Confirmation" Cancel
        sleep 1
        check "Cancel keeps the session" window_wait '127.0.0.1 - Ravokyn' 2
        xdotool key --window "$WID" alt+F4 2>/dev/null || xdotool windowclose "$WID"
        window_wait '^Ravokyn Exit Confirmation$' 10 >/dev/null && wintext click "Ravokyn Exit Confirmation" OK
        check "OK closes the window and the program exits with code 0" test "$(ravok_wait_exit 15)" = 0
    else
        fail "closing the window asks first (no confirmation box)"
    fi
else
    fail "the raw session window opens"
fi
ravok_kill
registry_clean

# Helpers of the dialog end-to-end scripts (sourced after lib.sh): the demo
# program around the dialogs, its output file and its focus log.
DEMO="${RAVOK_DIALOG_DEMO:-$BUILD/win32/wincfg_demo.exe}"
DEMO_OUT="$E2E_TMP/demo.out"
DEMO_PID=""
SHOTS="${RAVOK_DIALOG_SHOTS:-$BUILD/test-logs/dialog-shots}"
mkdir -p "$SHOTS"

DEMO_WINDOWS_BEFORE=""
# demo_start MODE [ARG]: starts the demo; its exit code lands in demo.rc.
demo_start() {
    DEMO_WINDOWS_BEFORE=$(xdotool search --name '.' 2>/dev/null | sort)
    rm -f "$DEMO_OUT" "$E2E_TMP/demo.rc"
    : > "$DEMO_OUT"
    local out
    out=$(winepath -w "$DEMO_OUT" 2>/dev/null)
    (RAVOK_DEMO_FOCUS=1 timeout 200 wine "$DEMO" "$1" "$out" ${2-} >"$E2E_TMP/demo.log" 2>&1
     echo $? >"$E2E_TMP/demo.rc") &
    DEMO_PID=$!
    E2E_PIDS+=("$DEMO_PID")
}
# Waits for a window of the demo started last whose title matches; prints its id.
demo_window() {  # demo_window PATTERN [seconds]
    local i w
    for i in $(seq $(( ${2:-30} * 10 ))); do
        for w in $(xdotool search --name "$1" 2>/dev/null); do
            printf '%s\n' "$DEMO_WINDOWS_BEFORE" | grep -qx "$w" || { echo "$w"; return 0; }
        done
        sleep 0.1
    done
    return 1
}
# Ends a demo that is still running by closing its windows.
demo_close() {
    [ -s "$E2E_TMP/demo.rc" ] && return 0
    local w
    for w in $(xdotool search --name "${1:-Ravokyn}" 2>/dev/null); do
        printf '%s\n' "$DEMO_WINDOWS_BEFORE" | grep -qx "$w" && continue
        xdotool windowclose "$w" 2>/dev/null
    done
    demo_wait_exit 5 >/dev/null
}
# Prints the demo's exit code once it has ended (or "timeout").
demo_wait_exit() {
    local i
    for i in $(seq $(( ${1:-15} * 10 ))); do
        [ -s "$E2E_TMP/demo.rc" ] && { cat "$E2E_TMP/demo.rc"; return 0; }
        sleep 0.1
    done
    echo timeout
}
demo_value() { grep "^$1=" "$DEMO_OUT" 2>/dev/null | tail -1 | cut -d= -f2-; }
# The focused control's identifier as last logged.
focus_id() { grep '^focus=' "$DEMO_OUT" | tail -1 | sed 's/^focus=\([0-9-]*\).*/\1/'; }
# Waits until the focus log names the control; false if it never does.
focus_is() {  # focus_is ID [seconds]
    local i
    for i in $(seq $(( ${2:-5} * 10 ))); do
        [ "$(focus_id)" = "$1" ] && return 0
        sleep 0.1
    done
    return 1
}
# The lines of the latest panel listing.
panel_block() { awk '/^panel$/ {n++; buf=""} n {buf = buf $0 "\n"} END {printf "%s", buf}' "$DEMO_OUT"; }
panel_count() { grep -c '^panel$' "$DEMO_OUT"; }
# Waits until the focus log shows a change after a key.
focus_after() {  # focus_after KEY...
    local before
    before=$(grep -c '^focus=' "$DEMO_OUT")
    xdotool key --delay 20 "$@"
    local i
    for i in $(seq 30); do
        [ "$(grep -c '^focus=' "$DEMO_OUT")" -gt "$before" ] && break
        sleep 0.05
    done
    sleep 0.05
}
shot() {  # shot WINDOW NAME
    local frame
    frame=$(xwininfo -id "$1" -children 2>/dev/null | awk '/Parent window id/ {print $4}')
    import -window "${frame:-$1}" "$SHOTS/$2.png" 2>/dev/null || import -window "$1" "$SHOTS/$2.png" 2>/dev/null
}

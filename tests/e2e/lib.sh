# Shared by the end-to-end scripts: runs ravok.exe under Wine on the display
# that scripts/test prepared, drives it with xdotool and reports each check as
# a "PASS name" or "FAIL name" line. Source it from a tests/e2e/*.sh script.
# Run alone, it prepares the build, the prefix and a display itself.
set -u
E2E_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ -z "${PROGRAM_DIR-}" ]; then
    . "$E2E_DIR/../../scripts/lib/common.sh"
    . "$ROOT/scripts/lib/wine.sh"
    build_native >/dev/null
    build_win32 >/dev/null
    PROGRAM_DIR=$(stage_program)
    export PROGRAM_DIR ROOT
    saved="${DISPLAY-}"; unset DISPLAY; wine_prefix_ready; [ -n "$saved" ] && export DISPLAY="$saved"
    display_start
    wine_server_start
    trap 'e2e_cleanup; wine_server_stop; display_stop' EXIT
else
    . "$ROOT/scripts/lib/common.sh"
    . "$ROOT/scripts/lib/wine.sh"
    trap 'e2e_cleanup' EXIT
fi
PY=/usr/bin/python3
E2E_TMP=$(mktemp -d /tmp/ravok-e2e.XXXXXX)
E2E_PIDS=()
E2E_GROUPS=()  # process groups (setsid servers) to end with the script
RAVOK_PID=""   # the wine process that runs ravok.exe
RAVOK_STARTS=0
RAVOK_MARK=""  # in the environment of ravok.exe and of every process it starts

pass() { echo "PASS $*"; }
fail() { echo "FAIL $*"; }
# skip NAME REASON: a part that cannot run here. A reason "peer missing:
# PACKAGE... (details)" or "needs root: ..." lets scripts/test count it as a
# failure where the peer should be there (see scripts/lib/testcount.py).
skip() { echo "SKIP $1: $2"; }
check() { local what="$1"; shift; if "$@" >/dev/null; then pass "$what"; else fail "$what"; fi; }

e2e_cleanup() {
    ravok_kill
    local p
    for p in "${E2E_PIDS[@]}"; do kill "$p" 2>/dev/null; done
    for p in "${E2E_GROUPS[@]}"; do kill -- "-$p" 2>/dev/null; done
    rm -rf "$E2E_TMP"
}

# Removes everything the program stored, so each script starts clean.
registry_clean() { wine reg delete 'HKCU\Software\Quenmoor' /f >/dev/null 2>&1; true; }

# A raw TCP test server (tests/e2e/rawserver.py); prints its port.
rawserver_start() {  # rawserver_start NAME [options...]
    local name="$1"; shift
    local pf="$E2E_TMP/$name.port"
    $PY "$E2E_DIR/rawserver.py" --port-file "$pf" --log "$E2E_TMP/$name.log" "$@" \
        >"$E2E_TMP/$name.out" 2>&1 &
    E2E_PIDS+=($!)
    local i
    for i in $(seq 100); do [ -s "$pf" ] && break; sleep 0.05; done
    cat "$pf"
}
rawserver_log() { cat "$E2E_TMP/$1.log" 2>/dev/null; }
# Tells a running server to do something (see rawserver.py: send, close, reset).
rawserver_ctl() { echo "$2" >> "$E2E_TMP/$1.ctl"; }

# Starts ravok.exe with arguments; its exit code lands in $E2E_TMP/ravok.rc
# and the PID of the program's own process in RAVOK_PID. Each start has a mark
# of its own in the environment, which the processes it starts inherit (Wine
# gives them init as their parent, so that is how they are found).
ravok_start() {
    rm -f "$E2E_TMP/ravok.rc"
    RAVOK_STARTS=$((RAVOK_STARTS + 1))
    RAVOK_MARK="$E2E_TMP/start-$RAVOK_STARTS"
    (cd "$PROGRAM_DIR" && RAVOK_E2E_START="$RAVOK_MARK" timeout 300 wine ./ravok.exe "$@" \
        >"$E2E_TMP/ravok.out" 2>&1; echo $? >"$E2E_TMP/ravok.rc") 2>>"$E2E_TMP/ravok.out" &
    local sub=$! guard="" i
    RAVOK_PID=""
    # wine execs its loader, which becomes ravok.exe: timeout's child is the program.
    for i in $(seq 100); do
        [ -n "$guard" ] || guard=$(pgrep -P "$sub" -x timeout)
        [ -n "$guard" ] && RAVOK_PID=$(pgrep -P "$guard" | head -1)
        [ -n "$RAVOK_PID" ] && break
        [ -s "$E2E_TMP/ravok.rc" ] && break
        sleep 0.05
    done
}
# The processes this script's starts of ravok.exe are or started (another
# ravok.exe from "Duplicate Session", the relays), still running.
ravok_processes() {
    local f pid
    for f in $(grep -lsaF "RAVOK_E2E_START=$E2E_TMP/" /proc/[0-9]*/environ); do
        pid=${f#/proc/}; pid=${pid%/environ}
        grep -qs '^State:.*Z' "/proc/$pid/status" || echo "$pid"
    done
}
# The processes of the current start whose command line matches a pattern
# (ptyshim.exe, ptyshim-native, ...), one PID a line.
ravok_started() {  # ravok_started PATTERN
    local pid
    [ -n "$RAVOK_MARK" ] || return 0
    for pid in $(pgrep -f -- "$1"); do
        { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "RAVOK_E2E_START=$RAVOK_MARK" && echo "$pid"
    done
}
# Waits for the process started by ravok_start to end; prints its exit code.
ravok_wait_exit() {  # ravok_wait_exit [seconds]
    local i
    for i in $(seq $(( ${1:-20} * 10 ))); do
        [ -s "$E2E_TMP/ravok.rc" ] && { cat "$E2E_TMP/ravok.rc"; RAVOK_PID=""; return 0; }
        sleep 0.1
    done
    echo timeout
    return 1
}
# Ends the program, and whatever else this script's programs started, each by
# its own PID (KILL when it lingers), and waits for them; nothing else in the
# prefix is touched.
ravok_kill() {
    local i left
    left=$(ravok_processes)
    [ -n "$left" ] && kill $left 2>/dev/null
    for i in $(seq 50); do
        left=$(ravok_processes)
        [ -z "$left" ] && break
        sleep 0.1
    done
    [ -n "$left" ] && kill -KILL $left 2>/dev/null
    # The exit code of the current start is written once its process is gone.
    if [ -n "$RAVOK_PID" ]; then
        for i in $(seq 30); do [ -s "$E2E_TMP/ravok.rc" ] && break; sleep 0.1; done
    fi
    RAVOK_PID=""
}

# Waits for a window whose title matches the pattern; prints its id.
window_wait() {  # window_wait PATTERN [seconds]
    local i id
    for i in $(seq $(( ${2:-20} * 10 ))); do
        id=$(xdotool search --name "$1" 2>/dev/null | head -1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}
window_gone() {  # window_gone PATTERN [seconds]
    local i
    for i in $(seq $(( ${2:-10} * 10 ))); do
        xdotool search --name "$1" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    return 1
}
# A setting of "Default Settings", which every session started by host name uses.
set_default() {  # set_default NAME REG_TYPE VALUE
    wine reg add 'HKCU\Software\Quenmoor\Ravok\Sessions\Default%20Settings' \
        /v "$1" /t "$2" /d "$3" /f >/dev/null
}
# Types a line into the window $WID and Enter.
type_line() {
    window_focus "$WID"
    xdotool type --delay 20 "$1"
    xdotool key Return
}
# The text printed between two markers in the session log $LOG (the log holds
# the echo of the typed command too, so markers are built from arithmetic).
between() {  # between FROM TO
    $PY - "$LOG" "$1" "$2" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read().decode('latin-1')
a = data.rfind(sys.argv[2])
b = data.find(sys.argv[3], a + 1) if a >= 0 else -1
print(data[a + len(sys.argv[2]):b].strip() if a >= 0 and b >= 0 else "")
PY
}
# Looks at the program's windows from inside Wine (tests/e2e/tools/wintext.cpp):
# wintext text TITLE, wintext items TITLE, wintext click TITLE BUTTON, wintext list.
wintext() { (cd "$PROGRAM_DIR" && wine ./wintext.exe "$@" 2>/dev/null | tr -d '\r'); }
window_title() { xdotool getwindowname "$1" 2>/dev/null; }
window_focus() { xdotool windowactivate --sync "$1" >/dev/null 2>&1 || xdotool windowfocus --sync "$1" >/dev/null 2>&1; }
# Picks a face (and a size) in the open font chooser, checks that the chooser
# shows them, presses its OK and waits for it to close; a chooser that is slow
# to take the typing gets a second go.
font_choose() {  # font_choose FACE [SIZE]
    local font i shown
    font=$(window_wait '^Font$' 10) || return 1
    for i in 1 2; do
        window_focus "$font"; sleep 0.5
        # The size box is two stops after the face box.
        [ "$i" = 2 ] && [ -n "${2-}" ] && xdotool key --delay 80 shift+Tab shift+Tab
        xdotool key ctrl+a; xdotool type --delay 20 "$1"; sleep 0.3
        [ -n "${2-}" ] && { xdotool key --delay 80 Tab Tab ctrl+a; xdotool type "$2"; sleep 0.3; }
        shown=$(wintext text Font)
        grep -qxF -- "$1" <<<"$shown" && { [ -z "${2-}" ] || grep -qxF -- "$2" <<<"$shown"; } && break
        echo "the font chooser shows: $(tr '\n' '|' <<<"$shown")" >&2
    done
    wintext click Font OK >/dev/null
    window_gone '^Font$' 10
}
# All window titles currently shown (one per line).
window_titles() { xdotool search --name '.' 2>/dev/null | while read -r w; do xdotool getwindowname "$w" 2>/dev/null; done; }

# Waits until a file's contents contain a text.
wait_for_text() {  # wait_for_text FILE TEXT [seconds]
    local i
    for i in $(seq $(( ${3:-10} * 10 ))); do
        grep -qF -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

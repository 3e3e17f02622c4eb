#!/bin/bash
# Resizing by dragging the frame that the window manager draws (Wine's own
# size-move loop never starts for a managed window): the terminal follows,
# as "stty size" in the local shell shows, in both directions, and the
# window is repainted.
. "$(dirname "$0")/lib.sh"
registry_clean
WTMP=$(winepath -w "$E2E_TMP")
LOG="$E2E_TMP/drag.log"
set_default LogFileName REG_SZ "$WTMP\\drag.log"
set_default LogType REG_DWORD 2
set_default LogFileClash REG_DWORD 1
set_default WarnOnClose REG_DWORD 0
set_default TermWidth REG_DWORD 80
set_default TermHeight REG_DWORD 24

# The size the shell's terminal has now, asked with markers only the
# answer can contain.
N=0
stty_size() {
    N=$((N + 1))
    type_line "echo S\$(($N)); stty size; echo E\$(($N))"
    wait_for_text "$LOG" "E$N" 10 >/dev/null
    between "S$N" "E$N"
}
# drag_frame DX DY: the bottom-right corner of the window manager's frame,
# pressed, moved in steps and let go.
drag_frame() {
    local frame fx fy fw fh
    frame=$(xwininfo -id "$WID" -children | awk '/Parent window id/ {print $4}')
    eval "$(xwininfo -id "$frame" | awk '/Absolute upper-left X/ {print "fx="$4} /Absolute upper-left Y/ {print "fy="$4}
                                          /Width:/ {print "fw="$2} /Height:/ {print "fh="$2}')"
    local cx=$((fx + fw - 2)) cy=$((fy + fh - 2)) s
    xdotool mousemove "$cx" "$cy"; sleep 0.3
    xdotool mousedown 1; sleep 0.3
    for s in 1 2 3 4 5 6 7 8; do xdotool mousemove $((cx + s * $1 / 8)) $((cy + s * $2 / 8)); sleep 0.1; done
    xdotool mouseup 1; sleep 1
}
# Whether the screenshot of the client area is all black (fresh paint) away
# from the text, where stale pixels would show.
repainted() {
    import -window "$WID" "$E2E_TMP/after.png" 2>/dev/null
    local w h
    read -r w h < <(identify -format '%w %h' "$E2E_TMP/after.png")
    # Bottom right, inside the grown area: the background colour.
    local px; px=$(convert "$E2E_TMP/after.png" -format "%[pixel:p{$((w - 40)),$((h - 20))}]" info:)
    case "$px" in srgb\(0,0,0\)|black|"rgb(0,0,0)") return 0 ;; esac
    echo "pixel $px" >&2
    return 1
}

ravok_start -vashel "env PS1=RDY: bash --norc --noprofile -i"
WID=$(window_wait '^Vashel - Ravokyn$' 30)
if [ -n "$WID" ] && wait_for_text "$LOG" "RDY:" 15; then
    before=$(stty_size)
    check "the shell starts at 24 x 80 (got '$before')" test "$before" = "24 80"
    drag_frame 240 160
    grown=$(stty_size)
    check "dragging the frame out grows the terminal (got '$grown')" \
        sh -c "echo '$grown' | awk '{ exit !(\$1 > 24 && \$2 > 80) }'"
    check "the grown window is painted afresh" repainted
    drag_frame -400 -200
    shrunk=$(stty_size)
    check "dragging it in shrinks the terminal (got '$shrunk')" \
        sh -c "echo '$shrunk' | awk '{ exit !(\$1 < 24 && \$2 < 80 && \$1 > 0 && \$2 > 0) }'"
else
    fail "the local shell did not start"
fi
ravok_kill
xdotool mouseup 1 2>/dev/null
registry_clean

#!/bin/bash
# While the connection is being made the window says so: the title is
# "127.0.0.1 - Ravokyn (connecting)", typing is not echoed as if a session
# were there, and Close ends the program at once (no question, no waiting
# for the connect to time out). Once connected the title is the plain one.
. "$(dirname "$0")/lib.sh"
registry_clean
WTMP=$(winepath -w "$E2E_TMP")
set_default LogType REG_DWORD 2
set_default LogFileClash REG_DWORD 1
set_default LogFileName REG_SZ "$WTMP\\connecting.log"

$PY "$E2E_DIR/unanswered.py" "$E2E_TMP/unanswered.port" &
E2E_PIDS+=($!)
for _ in $(seq 50); do [ -s "$E2E_TMP/unanswered.port" ] && break; sleep 0.1; done
PORT=$(cat "$E2E_TMP/unanswered.port")

# WarnOnClose stays at its default (on): a session still connecting closes
# without the question.
ravok_start -raw 127.0.0.1 -P "$PORT"
WID=$(window_wait '^127\.0\.0\.1 - Ravokyn \(connecting\)$' 20)
check "the title says '127.0.0.1 - Ravokyn (connecting)'" test -n "$WID"
if [ -n "$WID" ]; then
    window_focus "$WID"
    sleep 0.5
    xdotool type --delay 30 'typed-while-connecting'
    sleep 1
    check "it still says so after a while" window_wait '^127\.0\.0\.1 - Ravokyn \(connecting\)$' 1
    check "typing is not echoed into the window" sh -c "! grep -q typed-while-connecting '$E2E_TMP/connecting.log'"
    t0=$(date +%s.%N)
    wintext close '127.0.0.1 - Ravokyn (connecting)'
    rc=$(ravok_wait_exit 10)
    took=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
    check "Close ends the program at once, without a question (${took}s, exit code $rc)" \
        sh -c "[ '$rc' = 0 ] && awk -v t=$took 'BEGIN { exit !(t < 5) }'"
fi
ravok_kill

# A server that answers: the plain title.
LIVE=$(rawserver_start live --greeting 'up\r\n')
ravok_start -raw 127.0.0.1 -P "$LIVE"
check "once connected the title is '127.0.0.1 - Ravokyn'" window_wait '^127\.0\.0\.1 - Ravokyn$' 20
ravok_kill
registry_clean

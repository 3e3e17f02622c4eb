#!/bin/bash
# A flood of output must not starve the keyboard, and nothing received may
# be lost: keys typed during the flood reach the server promptly, and the raw
# session log holds every byte the server sent.
. "$(dirname "$0")/lib.sh"
registry_clean

MB=24
PORT=$(rawserver_start flood)
LOG="$E2E_TMP/session.raw"
K='HKCU\Software\Quenmoor\Ravok\Sessions\flood'
wine reg add "$K" /v HostName /d 127.0.0.1 /f >/dev/null
wine reg add "$K" /v Protocol /d raw /f >/dev/null
wine reg add "$K" /v PortNumber /t REG_DWORD /d "$PORT" /f >/dev/null
wine reg add "$K" /v LogType /t REG_DWORD /d 2 /f >/dev/null
wine reg add "$K" /v LogFileClash /t REG_DWORD /d 1 /f >/dev/null
wine reg add "$K" /v LogFileName /d "$(winepath -w "$LOG")" /f >/dev/null
wine reg add "$K" /v WarnOnClose /t REG_DWORD /d 0 /f >/dev/null
wine reg add "$K" /v LocalEcho /t REG_DWORD /d 1 /f >/dev/null
wine reg add "$K" /v LocalEdit /t REG_DWORD /d 1 /f >/dev/null

ravok_start @flood
WID=$(window_wait '127.0.0.1 - Ravokyn' 20)
check "the session window opens" test -n "$WID"
[ -n "$WID" ] || exit 0
window_focus "$WID"
sleep 0.5
rawserver_ctl flood "flood $MB"
sleep 1
start=$(date +%s.%N)
xdotool type --delay 20 'KEYS-DURING-FLOOD'
if wait_for_text "$E2E_TMP/flood.log" "KEYS-DURING-FLOOD" 5; then
    took=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
    pass "keys typed during the flood reach the server promptly (${took}s)"
else
    fail "keys typed during the flood did not reach the server within 5 s"
fi
# The flood is deterministic: the server writes the same bytes to compare.
$PY "$E2E_DIR/rawserver.py" --dump-flood "$MB" "$E2E_TMP/expected.raw"
size=$(stat -c %s "$E2E_TMP/expected.raw")
for _ in $(seq 600); do
    got=$(tail -c +1 "$LOG" 2>/dev/null | wc -c)
    [ "$got" -ge "$size" ] && break
    sleep 0.1
done
# The log starts with its header line.
tail -n +2 "$LOG" > "$E2E_TMP/got.raw" 2>/dev/null
check "the raw log holds every byte of the flood ($(stat -c %s "$E2E_TMP/got.raw" 2>/dev/null) of $size)" \
    cmp -s "$E2E_TMP/got.raw" "$E2E_TMP/expected.raw"
ravok_kill
registry_clean

#!/bin/bash
# Session logging and remote-controlled printing in the window program: the
# raw and printable logs of a scripted raw session, the policies for an
# existing log file (append, and the question), an unwritable log path, and
# printer-controller and auto-print jobs reaching a printer in a private CUPS.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/../logging/cups_printer.sh"
# The printer daemon stops first, then whatever lib.sh set up.
prev_exit=$(trap -p EXIT)
prev_exit=${prev_exit#trap -- \'}
prev_exit=${prev_exit%\' EXIT}
trap "cups_printer_stop; $prev_exit" EXIT
registry_clean

S='HKCU\Software\Quenmoor\Ravok\Sessions'
WTMP=$(winepath -w "$E2E_TMP")
# save_session NAME PORT [VALUE TYPE DATA]...
save_session() {
    local k="$S\\$1"
    wine reg add "$k" /v HostName /d 127.0.0.1 /f >/dev/null
    wine reg add "$k" /v Protocol /d raw /f >/dev/null
    wine reg add "$k" /v PortNumber /t REG_DWORD /d "$2" /f >/dev/null
    wine reg add "$k" /v WarnOnClose /t REG_DWORD /d 0 /f >/dev/null
    shift 2
    while [ $# -ge 3 ]; do
        wine reg add "$k" /v "$1" /t "$2" /d "$3" /f >/dev/null
        shift 3
    done
}
# The bytes a greeting (Python escapes) stands for, as rawserver.py sends them.
greeting_bytes() { $PY -c 'import sys; sys.stdout.buffer.write(sys.argv[1].encode("latin-1").decode("unicode_escape").encode("latin-1"))' "$1"; }
# log_body FILE: the file after its header line, failing unless the header is right.
log_body() {
    $PY - "$1" <<'PY'
import re, sys
data = open(sys.argv[1], 'rb').read()
m = re.match(rb'=~=~=~=~=~=~=~=~=~=~=~= Ravok log \d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d =~=~=~=~=~=~=~=~=~=~=~=\r\n', data)
if not m:
    sys.exit(1)
sys.stdout.buffer.write(data[m.end():])
PY
}
same_bytes() { cmp -s "$1" "$2"; }
# Runs a session until its log file holds the marker, then ends it.
run_logged() {  # run_logged SESSION LOGFILE
    ravok_start "@$1"
    window_wait '127.0.0.1 - Ravokyn' 20 >/dev/null
    wait_for_text "$2" END-OF-SCRIPT 15
    sleep 0.3
    ravok_kill
}

SCRIPT='plain ASCII line\r\n\x1b[1;31mred\x1b[m and \x1b[4munderlined\x1b[m\r\n\x1b(0lqqqk\x1b(B box\r\n\x1b%Gcaf\xc3\xa9 \xe2\x82\xac \xe4\xb8\xad\x1b%@\r\ntab\there\r\nEND-OF-SCRIPT'
PORT=$(rawserver_start script --greeting "$SCRIPT")
greeting_bytes "$SCRIPT" >"$E2E_TMP/script.bin"

# --- raw log: every byte the server sent ------------------------------------
save_session rawlog "$PORT" LogType REG_DWORD 2 LogFileClash REG_DWORD 1 LogFileName REG_SZ "$WTMP\\raw-&h.log"
run_logged rawlog "$E2E_TMP/raw-127.0.0.1.log"
log_body "$E2E_TMP/raw-127.0.0.1.log" >"$E2E_TMP/raw.body"
check "the raw log has the header line and the host in its name" test $? -eq 0
check "the raw log is byte for byte what the server sent" same_bytes "$E2E_TMP/raw.body" "$E2E_TMP/script.bin"

# --- printable log: the displayed text ---------------------------------------
save_session textlog "$PORT" LogType REG_DWORD 1 LogFileClash REG_DWORD 1 LogFileName REG_SZ "$WTMP\\text.log"
run_logged textlog "$E2E_TMP/text.log"
log_body "$E2E_TMP/text.log" >"$E2E_TMP/text.body"
# Line drawing has no bytes in the ANSI code page: the letters the server
# sent stand for it; the UTF-8 part is logged as UTF-8.
printf 'plain ASCII line\r\nred and underlined\r\nlqqqk box\r\ncaf\xc3\xa9 \xe2\x82\xac \xe4\xb8\xad\r\ntabhere\r\nEND-OF-SCRIPT' >"$E2E_TMP/text.want"
check "the printable log holds the displayed characters with CR and LF" same_bytes "$E2E_TMP/text.body" "$E2E_TMP/text.want"

# --- an existing file: append, and the question -------------------------------
printf 'old contents\n' >"$E2E_TMP/append.log"
save_session append "$PORT" LogType REG_DWORD 2 LogFileClash REG_DWORD 0 LogFileName REG_SZ "$WTMP\\append.log"
run_logged append "$E2E_TMP/append.log"
check "LogFileClash 0 appends to the old contents" \
    sh -c "head -c 13 '$E2E_TMP/append.log' | grep -q 'old contents' && grep -q 'Ravok log' '$E2E_TMP/append.log'"

printf 'old contents\n' >"$E2E_TMP/ask.log"
save_session ask "$PORT" LogType REG_DWORD 2 LogFileClash REG_DWORD 0xffffffff LogFileName REG_SZ "$WTMP\\ask.log"
ravok_start @ask
BOX=$(window_wait '^Ravokyn Log to File$' 20)
check "an existing file with LogFileClash -1 asks 'Ravokyn Log to File'" test -n "$BOX"
if [ -n "$BOX" ]; then
    window_focus "$BOX"
    xdotool key --window "$BOX" Escape  # Cancel: no log for this session
    window_wait '127.0.0.1 - Ravokyn' 20 >/dev/null
    sleep 2
    check "Cancel leaves the old file alone" sh -c "printf 'old contents\n' | cmp -s - '$E2E_TMP/ask.log'"
fi
ravok_kill

# --- a log path that cannot be written ----------------------------------------
ECHO=$(rawserver_start echo --greeting 'ready\r\n')
save_session badlog "$ECHO" LogType REG_DWORD 2 LogFileName REG_SZ 'Z:\no-such-ravok-dir\x\session.log'
ravok_start @badlog
WID=$(window_wait '127.0.0.1 - Ravokyn' 20)
check "a session with an unwritable log path opens" test -n "$WID"
if [ -n "$WID" ]; then
    window_focus "$WID"
    sleep 0.5
    xdotool type --delay 30 'still-working'
    xdotool key Return
    check "and keeps working" wait_for_text "$E2E_TMP/echo.log" still-working 10
fi
ravok_kill

# --- printing through the spooler ----------------------------------------------
cups_printer_start
rc=$?
if [ $rc -eq 77 ]; then
    :  # cups_printer_start said why on a SKIP line
elif [ $rc -ne 0 ]; then
    fail "a private CUPS printer could not be set up"
else
    PRINT='before\x1b[5iPRINTED-DOC \x1b[1mbold\x1b[m\r\nsecond line\r\n\x1b[4iafter\r\n\x1b[?5iAUTO-DOC\r\n\x1b[4iEND-OF-SCRIPT'
    PPORT=$(rawserver_start print --greeting "$PRINT")
    save_session printing "$PPORT" Printer REG_SZ "$RAVOK_TEST_PRINTER" LogType REG_DWORD 1 \
        LogFileClash REG_DWORD 1 LogFileName REG_SZ "$WTMP\\print.log"
    run_logged printing "$E2E_TMP/print.log"
    for _ in $(seq 100); do
        [ "$(ls "$CUPS_OUT" | grep -c '\.prn$')" -ge 2 ] && break
        sleep 0.1
    done
    jobs=($(ls "$CUPS_OUT" | grep '\.prn$' | sort -t- -k2 -n))
    check "two print jobs reached CUPS (${#jobs[@]})" test ${#jobs[@]} -eq 2
    if [ ${#jobs[@]} -eq 2 ]; then
        printf 'PRINTED-DOC \033[1mbold\033[m\r\nsecond line\r\n' >"$E2E_TMP/job1.want"
        printf 'AUTO-DOC\r\n' >"$E2E_TMP/job2.want"
        check "ESC [ 5 i ... ESC [ 4 i delivers exactly the bytes between" \
            same_bytes "$CUPS_OUT/${jobs[0]}" "$E2E_TMP/job1.want"
        check "ESC [ ? 5 i ... ESC [ 4 i delivers the auto-printed text" \
            same_bytes "$CUPS_OUT/${jobs[1]}" "$E2E_TMP/job2.want"
    fi
    log_body "$E2E_TMP/print.log" >"$E2E_TMP/print.body"
    printf 'beforeafter\r\nAUTO-DOC\r\nEND-OF-SCRIPT' >"$E2E_TMP/print.want"
    check "the printed text did not reach the screen, the auto-printed text did" \
        same_bytes "$E2E_TMP/print.body" "$E2E_TMP/print.want"
    [ ${#jobs[@]} -eq 2 ] || cups_printer_log
fi
registry_clean

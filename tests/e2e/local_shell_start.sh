#!/bin/bash
# The first minute with the local shell: the configuration dialog of a new
# session has the local shell ("Cygwin") chosen and shows no port for it,
# Open with an empty Host Name starts the login shell, and the Event Log
# follows the relay from its start to its end.
. "$(dirname "$0")/lib.sh"
registry_clean
WTMP=$(winepath -w "$E2E_TMP")
LOG="$E2E_TMP/shell.log"
set_default LogFileName REG_SZ "$WTMP\\shell.log"
set_default LogType REG_DWORD 2
set_default LogFileClash REG_DWORD 1
set_default WarnOnClose REG_DWORD 0
set_default CloseOnExit REG_DWORD 0   # the window stays, so its event log can be read at the end
set_default MouseIsXterm REG_DWORD 2  # the right button opens the menu

# Whether the dialog's controls show a port number (the Port box's content;
# no other control of the Session panel shows a number alone).
port_shown() { wintext text 'Ravokyn Configuration' | grep -qxE '[0-9]+'; }
port_23_shown() { wintext text 'Ravokyn Configuration' | grep -qx 23; }

ravok_start
if window_wait '^Ravokyn Configuration$' 20 >/dev/null; then
    sleep 1
    if port_shown; then fail "the Port box is empty for the local shell"; else pass "the Port box is empty for the local shell"; fi
    wintext click 'Ravokyn Configuration' Telnet >/dev/null
    sleep 0.5
    check "choosing Telnet shows its port 23" port_23_shown
    wintext click 'Ravokyn Configuration' Cygwin >/dev/null
    sleep 0.5
    if port_shown; then fail "back to the local shell, the box is empty again"; else pass "back to the local shell, the box is empty again"; fi
    wintext click 'Ravokyn Configuration' Open >/dev/null
    WID=$(window_wait '^Vashel - Ravokyn$' 30)
    check "Open with an empty Host Name starts the local shell" test -n "$WID"
    prompt() { $PY -c 'import sys,re; d=open(sys.argv[1],"rb").read(); sys.exit(0 if re.search(rb"[#$] ", d) else 1)' "$LOG" 2>/dev/null; }
    for _ in $(seq 150); do prompt && break; sleep 0.1; done
    if [ -n "$WID" ]; then
        type_line 'echo Z=$0. M$((40+2))X'
        check "it is the login shell" wait_for_text "$LOG" "M42X" 10
        check "started as a login shell (its name begins with a dash)" grep -q 'Z=-' "$LOG"
        type_line 'exit'
        if window_wait '^Ravokyn$' 10 >/dev/null; then wintext click Ravokyn OK >/dev/null; fi
        MAIN=$(window_wait '^Ravokyn \(inactive\)$' 10)
        if [ -n "$MAIN" ]; then
            window_focus "$MAIN"
            xdotool mousemove --window "$MAIN" 60 60 click 3
            sleep 0.7
            xdotool key e
            window_wait '^Ravokyn Event Log$' 10 >/dev/null
            sleep 0.5
            EV=$(wintext items 'Ravokyn Event Log')
            for line in "Starting ptyshim: ptyshim.exe " "ptyshim started as process " "ptyshim connected" \
                        "ptyshim ended with exit code 0"; do
                check "the Event Log records '$line'" sh -c 'printf "%s\n" "$0" | grep -qF -- "$1"' "$EV" "$line"
            done
        else
            fail "the window did not stay after the shell ended"
        fi
    fi
else
    fail "no configuration dialog"
fi
ravok_kill
registry_clean

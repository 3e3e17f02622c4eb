#!/bin/bash
# The local shell in the window: "ravok.exe -vashel -" runs the login shell
# through ptyshim.exe and ptyshim-native; typed commands run, TERM and the
# size come from the settings, a window resize reaches "stty size", the
# erase character follows BackspaceIsDelete, a stranger on the relay's port
# is turned away, and "exit" ends the session as CloseOnExit says. What the
# shell prints is read back from the raw session log.
. "$(dirname "$0")/lib.sh"
registry_clean

WTMP=$(winepath -w "$E2E_TMP")
RUN=0
# start_shell NAME [options...]: a fresh raw log per run, then ravok.exe.
start_shell() {
    RUN=$((RUN + 1))
    LOG="$E2E_TMP/vashel-$RUN.log"
    set_default LogFileName REG_SZ "$WTMP\\vashel-$RUN.log"
    ravok_start "$@"
    WID=$(window_wait 'Vashel - Ravokyn' 30)
}
# The native relay this run's ravok.exe started ("PID PORT"): a ptyshim-native
# of this start (see ravok_started) in the process group of a ptyshim.exe of
# this start, the chain the program builds; the port from its command line.
relay_of_run() {
    local exe native
    for exe in $(ravok_started 'ptyshim\.exe '); do
        for native in $(ravok_started 'ptyshim-native '); do
            [ "$(ps -o pgid= -p "$native" | tr -d ' ')" = "$exe" ] || continue
            echo "$native $(tr '\0' '\n' <"/proc/$native/cmdline" | sed -n 2p)"
            return 0
        done
    done
}
prompt_seen() { $PY -c 'import sys,re; d=open(sys.argv[1],"rb").read(); sys.exit(0 if re.search(rb"[#$] $", d) or re.search(rb"[#$] \x1b", d) else 1)' "$LOG" 2>/dev/null; }
wait_prompt() { local i; for i in $(seq 150); do prompt_seen && return 0; sleep 0.1; done; return 1; }

set_default LogType REG_DWORD 2
set_default LogFileClash REG_DWORD 0
set_default WarnOnClose REG_DWORD 0
set_default TerminalType REG_SZ vt220
set_default TermWidth REG_DWORD 80
set_default TermHeight REG_DWORD 24
set_default BackspaceIsDelete REG_DWORD 1

# --- the command line of the task: a login shell ---------------------------
start_shell -vashel -
check "'ravok.exe -vashel -' opens a window titled 'Vashel - Ravokyn'" test -n "$WID"
if [ -n "$WID" ]; then
    check "a shell prompt appears" wait_prompt
    type_line 'echo M$((40+2))X'
    check "typed commands run" wait_for_text "$LOG" M42X 10
    type_line 'echo T=$TERM.'
    check "TERM is the configured terminal type" wait_for_text "$LOG" "T=vt220." 10
    type_line 'echo S$((1)); stty size; echo E$((1))'
    wait_for_text "$LOG" E1 10
    check "stty size is the configured 24 x 80 (got '$(between S1 E1)')" test "$(between S1 E1)" = "24 80"
    type_line "stty -a | grep -o 'erase = [^;]*' | sed 's/^/R1/'"
    check "the erase character is ^? with BackspaceIsDelete on" wait_for_text "$LOG" "R1erase = ^?" 10
    # The Backspace key and the erase character agree: the X is rubbed out.
    window_focus "$WID"
    xdotool type --delay 20 'echo ab$((2))X'
    xdotool key BackSpace
    xdotool type --delay 20 'Y'
    xdotool key Return
    check "Backspace erases what was typed" wait_for_text "$LOG" "ab2Y" 10

    # Resizing the window reaches the shell's terminal: the shell asks the
    # window for 30 x 100 (as xterm's resize request does), then maximises it.
    type_line "printf '\\033[8;30;100t'"
    sleep 1.5
    type_line 'echo S$((2)); stty size; echo E$((2))'
    wait_for_text "$LOG" E2 10
    check "resizing the window to 30 x 100 shows in stty size (got '$(between S2 E2)')" \
        test "$(between S2 E2)" = "30 100"
    type_line "printf '\\033[9;1t'"
    sleep 1.5
    type_line 'echo S$((3)); stty size; echo E$((3))'
    wait_for_text "$LOG" E3 10
    SIZE3=$(between S3 E3)
    check "maximising the window grows stty size (got '$SIZE3')" \
        sh -c "echo '$SIZE3' | awk '{ exit !(\$1 > 30 && \$2 > 100) }'"
    type_line "printf '\\033[9;0t'"

    # A stranger on the relay's port is turned away; the session goes on.
    read -r RELAY_PID PORT <<<"$(relay_of_run)"
    check "the relay's port is found ($PORT)" test -n "$PORT"
    if [ -n "$PORT" ]; then
        GOT=$($PY - "$PORT" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
s.sendall(b"echo INTRUDER\r")
s.settimeout(5)
try:
    data = s.recv(100)
    print("closed" if data == b"" else "data")
except ConnectionResetError:
    print("closed")
except socket.timeout:
    print("open")
PY
)
        check "a second connection to the relay's port is closed at once (got '$GOT')" test "$GOT" = closed
        type_line 'echo STILL$((1+1))HERE'
        check "the session goes on after it" wait_for_text "$LOG" STILL2HERE 10
        check "the stranger's bytes never reached the shell" sh -c "! grep -q INTRUDER '$LOG'"
    fi

    type_line exit
    check "'exit' ends the program with the default CloseOnExit (code 0)" test "$(ravok_wait_exit 20)" = 0
    relay_gone() {
        [ -n "$RELAY_PID" ] || return 1
        local i
        for i in $(seq 50); do
            kill -0 "$RELAY_PID" 2>/dev/null || return 0
            ps -o stat= -p "$RELAY_PID" | grep -q Z && return 0  # ended, not yet reaped
            sleep 0.1
        done
        return 1
    }
    check "the native relay ($RELAY_PID) is gone after the session" relay_gone
else
    ravok_kill
fi

# --- BackspaceIsDelete off: ^H ----------------------------------------------
set_default BackspaceIsDelete REG_DWORD 0
start_shell -vashel -
if [ -n "$WID" ] && wait_prompt; then
    type_line "stty -a | grep -o 'erase = [^;]*' | sed 's/^/R2/'"
    check "the erase character is ^H with BackspaceIsDelete off" wait_for_text "$LOG" "R2erase = ^H" 10
    window_focus "$WID"
    xdotool type --delay 20 'echo cd$((3))X'
    xdotool key BackSpace
    xdotool type --delay 20 'Z'
    xdotool key Return
    check "Backspace (^H) erases what was typed" wait_for_text "$LOG" "cd3Z" 10
else
    fail "the second shell did not start"
fi
ravok_kill
set_default BackspaceIsDelete REG_DWORD 1

# --- CloseOnExit never: the window stays, inactive ---------------------------
set_default CloseOnExit REG_DWORD 0
start_shell -vashel "bash --norc --noprofile -i"
if [ -n "$WID" ] && wait_prompt; then
    type_line 'exit'
    BOX=$(window_wait '^Ravokyn$' 10)
    [ -n "$BOX" ] && xdotool key --window "$BOX" Return 2>/dev/null
    inactive_shown() { window_wait '^Ravokyn \(inactive\)$' 10 >/dev/null; }
    check "with CloseOnExit never the window stays as 'Ravokyn (inactive)'" inactive_shown
else
    fail "the shell for CloseOnExit never did not start"
fi
ravok_kill
set_default CloseOnExit REG_DWORD 1

#!/bin/bash
# Telnet in the window against inetutils-telnetd on a loopback port (started
# and stopped here by PID): log in, the terminal type and size the server
# took, a window resize reaching the server, the special-command menu (Are
# You There, Interrupt Process, Synch), and the end of the session. Needs root (telnetd runs
# /bin/login); the test user is created when missing.
. "$(dirname "$0")/lib.sh"
registry_clean

TELNETD=/usr/sbin/telnetd
if [ "$(id -u)" -ne 0 ]; then
    skip "telnet e2e" "needs root: telnetd runs /bin/login"
    exit 0
fi
if [ ! -x "$TELNETD" ] || ! command -v socat >/dev/null; then
    skip "telnet e2e" "peer missing: inetutils-telnetd socat"
    exit 0
fi
USER_NAME=ravoktest USER_PW=ravoktest-pw9
id "$USER_NAME" >/dev/null 2>&1 || useradd -m -s /bin/bash "$USER_NAME"
echo "$USER_NAME:$USER_PW" | chpasswd

PORT=$($PY -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
setsid socat "TCP-LISTEN:$PORT,bind=127.0.0.1,reuseaddr,fork" "EXEC:$TELNETD,nofork" \
    >"$E2E_TMP/socat.log" 2>&1 </dev/null &
SOCAT=$!
E2E_GROUPS+=("$SOCAT")
for i in $(seq 50); do grep -q "$(printf '0100007F:%04X' "$PORT")" /proc/net/tcp && break; sleep 0.1; done

WTMP=$(winepath -w "$E2E_TMP")
set_default LogType REG_DWORD 2
set_default LogFileName REG_SZ "$WTMP\\telnet.log"
set_default WarnOnClose REG_DWORD 0
set_default TerminalType REG_SZ vt220
set_default TermWidth REG_DWORD 80
set_default TermHeight REG_DWORD 24
set_default MouseIsXterm REG_DWORD 2
LOG="$E2E_TMP/telnet.log"

login_prompt() {
    local i
    for i in $(seq 150); do
        grep -aq -e 'login: ' -e 'Password:' "$LOG" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}
# special NAME DOWNS: picks an entry of the Special Command submenu of the
# context menu (its second item; the submenu opens on its first entry).
special() {
    window_focus "$WID"
    xdotool mousemove --window "$WID" 60 60 click 3
    sleep 0.7
    xdotool key Down Down Right
    sleep 0.4
    local i
    for i in $(seq "$2"); do xdotool key Down; done
    xdotool key Return
    sleep 0.5
}

ravok_start -telnet 127.0.0.1 -P "$PORT"
WID=$(window_wait '127.0.0.1 - Ravokyn' 20)
check "the window opens for the Telnet session" test -n "$WID"
if [ -n "$WID" ] && login_prompt; then
    if ! grep -aq 'Password:' "$LOG"; then
        type_line "$USER_NAME"
        wait_for_text "$LOG" 'Password:' 10
    fi
    type_line "$USER_PW"
    check "the login gives a shell" wait_for_text "$LOG" "$USER_NAME@" 20
    sleep 0.5
    type_line 'echo T=$TERM.'
    check "the server took the terminal type (TTYPE)" wait_for_text "$LOG" "T=vt220." 10
    type_line 'echo S$((1)); stty size; echo E$((1))'
    wait_for_text "$LOG" E1 10
    check "the server took the window size (NAWS at start) (got '$(between S1 E1)')" test "$(between S1 E1)" = "24 80"
    type_line "printf '\\033[8;30;100t'"
    sleep 1.5
    type_line 'echo S$((2)); stty size; echo E$((2))'
    wait_for_text "$LOG" E2 10
    check "a window resize reaches the server (NAWS) (got '$(between S2 E2)')" test "$(between S2 E2)" = "30 100"

    special ayt 0
    check "Are You There from the menu is answered by the server" wait_for_text "$LOG" "[Yes]" 10
    # Interrupt Process ends a foreground cat; while cat runs the echo
    # command would only be copied back, not run.
    type_line cat
    sleep 0.5
    special interrupt 9
    type_line 'echo IP$((5+5))DONE'
    check "Interrupt Process from the menu interrupts the command" wait_for_text "$LOG" IP10DONE 10
    special synch 2
    type_line 'echo AFTER$((3+4))SYNCH'
    check "after a Synch (urgent data) the server still reads what follows" wait_for_text "$LOG" AFTER7SYNCH 10

    type_line exit
    check "logging out ends the program (code 0)" test "$(ravok_wait_exit 20)" = 0
else
    fail "no login prompt from telnetd"
    ravok_kill
fi

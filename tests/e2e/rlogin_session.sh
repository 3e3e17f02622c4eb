#!/bin/bash
# Rlogin in the window against in.rlogind on a loopback port (started and
# stopped here by PID): the connection comes from a privileged port (the
# server drops any other), the handshake's users and terminal type log in
# without a password through .rhosts, and the window size answers the
# server's request and follows a resize. Needs root; the test user is
# created when missing.
. "$(dirname "$0")/lib.sh"
registry_clean

RLOGIND=/usr/sbin/in.rlogind
if [ "$(id -u)" -ne 0 ]; then
    skip "rlogin e2e" "needs root: rlogin comes from a privileged source port"
    exit 0
fi
if [ ! -x "$RLOGIND" ] || ! command -v socat >/dev/null; then
    skip "rlogin e2e" "peer missing: rsh-redone-server socat"
    exit 0
fi
USER_NAME=ravoktest USER_PW=ravoktest-pw9
id "$USER_NAME" >/dev/null 2>&1 || useradd -m -s /bin/bash "$USER_NAME"
echo "$USER_NAME:$USER_PW" | chpasswd
HOME_DIR=$(getent passwd "$USER_NAME" | cut -d: -f6)
printf '127.0.0.1 root\nlocalhost root\n' >"$HOME_DIR/.rhosts"
chown "$USER_NAME" "$HOME_DIR/.rhosts"
chmod 600 "$HOME_DIR/.rhosts"

PORT=$($PY -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
setsid socat "TCP-LISTEN:$PORT,bind=127.0.0.1,reuseaddr,fork" "EXEC:$RLOGIND,nofork" \
    >"$E2E_TMP/socat.log" 2>&1 </dev/null &
SOCAT=$!
E2E_GROUPS+=("$SOCAT")
for i in $(seq 50); do grep -q "$(printf '0100007F:%04X' "$PORT")" /proc/net/tcp && break; sleep 0.1; done

WTMP=$(winepath -w "$E2E_TMP")
set_default LogType REG_DWORD 2
set_default LogFileName REG_SZ "$WTMP\\rlogin.log"
set_default WarnOnClose REG_DWORD 0
set_default TerminalType REG_SZ vt220
set_default TerminalSpeed REG_SZ 38400,38400
set_default LocalUserName REG_SZ root
set_default TermWidth REG_DWORD 80
set_default TermHeight REG_DWORD 24
LOG="$E2E_TMP/rlogin.log"

ravok_start -rlogin -l "$USER_NAME" 127.0.0.1 -P "$PORT"
WID=$(window_wait '127.0.0.1 - Ravokyn' 20)
check "the window opens for the Rlogin session" test -n "$WID"
if [ -n "$WID" ]; then
    check "the trusted login gives a shell without a password (privileged source port)" \
        wait_for_text "$LOG" "$USER_NAME@" 20
    sleep 0.5
    type_line 'echo T=$TERM U=$USER.'
    check "the handshake's terminal type and remote user arrived" \
        wait_for_text "$LOG" "T=vt220 U=$USER_NAME." 10
    type_line 'echo S$((1)); stty size; echo E$((1))'
    wait_for_text "$LOG" E1 10
    check "the size answered the server's request (24 x 80) (got '$(between S1 E1)')" test "$(between S1 E1)" = "24 80"
    type_line "printf '\\033[8;30;100t'"
    sleep 1.5
    type_line 'echo S$((2)); stty size; echo E$((2))'
    wait_for_text "$LOG" E2 10
    check "a window resize sends the new size (30 x 100) (got '$(between S2 E2)')" test "$(between S2 E2)" = "30 100"
    type_line exit
    check "logging out ends the program (code 0)" test "$(ravok_wait_exit 20)" = 0
else
    ravok_kill
fi

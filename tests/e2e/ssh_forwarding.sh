#!/bin/bash
# Forwarding with ravok.exe under Wine against OpenSSH's sshd, one of each
# kind: 64 MB both ways through a local (-L), a remote (-R) and a dynamic
# (-D, SOCKS 5) forwarding, checked by hash; curl's SOCKS 4A request; the
# keys of zintrel.exe listed by ssh-add on the server (-A); a remote
# xdpyinfo on a local Xvfb that takes only its own cookie (-X), and a client
# with a wrong cookie refused.
. "$(dirname "$0")/lib.sh"
registry_clean

if [ "$(id -u)" -ne 0 ]; then
    skip "ssh forwarding e2e" "needs root: sshd's privilege separation and the test user"
    exit 0
fi
for p in /usr/sbin/sshd /usr/bin/socat /usr/bin/curl /usr/bin/Xvfb /usr/bin/xdpyinfo /usr/bin/xauth; do
    [ -x "$p" ] || { skip "ssh forwarding e2e" "peer missing: $p"; exit 0; }
done
USER_NAME=peertest USER_PW=peertest-pw
id "$USER_NAME" >/dev/null 2>&1 || useradd -m -s /bin/bash "$USER_NAME"
echo "$USER_NAME:$USER_PW" | chpasswd
chmod 755 "$E2E_TMP"
free_port() { $PY -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

KEYS="$E2E_TMP/keys"
mkdir -p "$KEYS" /run/sshd
ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f "$KEYS/host_rsa"
PORT=$(free_port)
{ echo "Port $PORT"; echo "ListenAddress 127.0.0.1"; echo "HostKey $KEYS/host_rsa"
  echo "AllowUsers $USER_NAME"; echo "AllowTcpForwarding yes"
  echo "X11Forwarding yes"; echo "X11UseLocalhost yes"
  echo "KexAlgorithms +diffie-hellman-group1-sha1,diffie-hellman-group-exchange-sha1"
  echo "HostKeyAlgorithms +ssh-rsa"; echo "Ciphers +aes128-cbc"; echo "MACs +hmac-sha1"
  echo "PasswordAuthentication yes"; echo "PidFile none"; echo "UsePAM no"; } > "$E2E_TMP/sshd.conf"
SSHD_LOG="$E2E_TMP/sshd.log"
setsid /usr/sbin/sshd -D -e -f "$E2E_TMP/sshd.conf" >"$SSHD_LOG" 2>&1 &
E2E_GROUPS+=($!)
for i in $(seq 100); do grep -q "Server listening" "$SSHD_LOG" 2>/dev/null && break; sleep 0.1; done

KEYTEXT=$($PY - "$KEYS/host_rsa" <<'PY'
import sys
sys.path.insert(0, '/usr/lib/python3/dist-packages')
from cryptography.hazmat.primitives import serialization
k = serialization.load_pem_private_key(open(sys.argv[1], 'rb').read(), None).public_key().public_numbers()
print('0x%x,0x%x' % (k.e, k.n))
PY
)
wine reg add 'HKCU\Software\Quenmoor\Ravok\SshHostKeys' /v "rsa2@$PORT:127.0.0.1" /t REG_SZ /d "$KEYTEXT" /f >/dev/null

WTMP=$(winepath -w "$E2E_TMP")
LOG="$E2E_TMP/session.log"
# The packet log (its data left out) for the event lines of the ports;
# the raw log for what the server's commands print.
set_default LogType REG_DWORD 3
set_default SSHLogOmitData REG_DWORD 1
set_default LogFileName REG_SZ "$WTMP\\session.log"
set_default LogFileClash REG_DWORD 1
set_default WarnOnClose REG_DWORD 0

# The echo target both ends reach, and the streams (tests/ssh/peers).
ECHO=$(free_port)
setsid /usr/bin/python3 "$ROOT/tests/ssh/peers/echo_server.py" "$ECHO" >/dev/null 2>&1 &
E2E_GROUPS+=($!)
STREAM="$ROOT/tests/ssh/peers/fwd_stream.py"
# stream NAME PORT [SOCKS5-TARGET]: 64 MB sent and echoed back, both hashed.
stream() {
    local out="$E2E_TMP/$1.json" extra=()
    [ -n "${3-}" ] && extra=(--socks5 "$3")
    timeout 300 $PY "$STREAM" --port "$2" --bytes $((64 << 20)) --out "$out" "${extra[@]}" >"$out.log" 2>&1
    $PY - "$out" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))[0]
sys.exit(0 if r and r["got"] == r["sent"] == 64 << 20 and r["got_sha"] == r["sent_sha"] else 1)
PY
}

LP=$(free_port) RP=$(free_port) DP=$(free_port)
ravok_start -ssh -l "$USER_NAME" -pw "$USER_PW" -L "$LP:127.0.0.1:$ECHO" -R "$RP:127.0.0.1:$ECHO" -D "$DP" \
    127.0.0.1 -P "$PORT"
if wait_for_text "$LOG" "Event Log: Started a shell/command" 60; then
    check "the local forwarding listens" wait_for_text "$LOG" "Event Log: Local port $LP forwarding to 127.0.0.1:$ECHO" 5
    check "the server takes the remote forwarding" wait_for_text "$LOG" "Event Log: Remote port forwarding enabled" 5
    check "the dynamic forwarding listens" wait_for_text "$LOG" "Event Log: Local port $DP doing SOCKS dynamic forwarding" 5
    check "64 MB both ways through -L arrive whole" stream local "$LP"
    check "64 MB both ways through -R arrive whole" stream remote "$RP"
    check "64 MB both ways through -D (SOCKS 5) arrive whole" stream dynamic "$DP" "127.0.0.1:$ECHO"
    WEB=$(free_port)
    echo "the page behind the socks server" >"$E2E_TMP/page.txt"
    setsid $PY -m http.server --bind 127.0.0.1 --directory "$E2E_TMP" "$WEB" >/dev/null 2>&1 &
    E2E_GROUPS+=($!)
    for i in $(seq 50); do curl -s "http://127.0.0.1:$WEB/" >/dev/null && break; sleep 0.1; done
    check "curl's SOCKS 4A request reaches the web server" sh -c \
        "curl -s --max-time 20 --socks4a 127.0.0.1:$DP http://localhost:$WEB/page.txt | grep -q 'behind the socks'"
    # A destination that nothing listens on.
    curl -s --max-time 5 --socks5-hostname "127.0.0.1:$DP" "http://127.0.0.1:$(free_port)/" >/dev/null 2>&1
    check "a refused destination has its line in the event log" wait_for_text "$LOG" "Event Log: Forwarded connection refused by server: Connect failed" 10
else
    fail "no session for the port forwardings"
    grep -a "Event Log" "$LOG" | tail -15; tail -5 "$E2E_TMP/ravok.out"
fi
ravok_kill

# The agent: zintrel.exe holds a key; ssh-add on the server lists it.
(cd "$PROGRAM_DIR" && RAVOK_E2E_START="$E2E_TMP/zintrel" timeout 120 wine ./zintrel.exe "Z:$ROOT/tests/keys/fixtures/rsa2048.rvk" >"$E2E_TMP/zintrel.out" 2>&1) &
E2E_PIDS+=($!)
ZPROBE() { (cd "$PROGRAM_DIR" && timeout 30 wine ./agentprobe.exe "$@" 2>/dev/null | tr -d '\r'); }
for i in $(seq 100); do [ "$(ZPROBE present)" = present ] && break; sleep 0.2; done
FP=$(ssh-keygen -lf "$ROOT/tests/keys/fixtures/rsa2048.pem.pub" | awk '{print $2}')
window_gone '127.0.0.1 - Ravokyn' 10
set_default LogType REG_DWORD 2
rm -f "$LOG"
echo 'ssh-add -l; echo AGENT-DONE' >"$E2E_TMP/agent.cmd"
ravok_start -ssh -l "$USER_NAME" -pw "$USER_PW" -A -m "$WTMP\\agent.cmd" 127.0.0.1 -P "$PORT"
check "ssh-add -l on the server lists zintrel's key ($FP)" wait_for_text "$LOG" "$FP" 60
ravok_kill

# X11: an Xvfb of our own with its cookie in an authority file.
for XD in $(seq 60 99); do [ -e "/tmp/.X$XD-lock" ] || [ -e "/tmp/.X11-unix/X$XD" ] || break; done
XAUTH="$E2E_TMP/Xauthority"
xauth -f "$XAUTH" add ":$XD" MIT-MAGIC-COOKIE-1 "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')" 2>/dev/null
setsid Xvfb ":$XD" -listen tcp -auth "$XAUTH" -screen 0 1234x567x24 >"$E2E_TMP/xvfb.log" 2>&1 &
E2E_GROUPS+=($!)
for i in $(seq 100); do XAUTHORITY="$XAUTH" xdpyinfo -display "localhost:$XD" >/dev/null 2>&1 && break; sleep 0.1; done
window_gone '127.0.0.1 - Ravokyn' 10
rm -f "$LOG"
cat >"$E2E_TMP/x11.cmd" <<'CMD'
xdpyinfo | grep dimensions; xauth -f /tmp/ravok-bad-$$ add $DISPLAY MIT-MAGIC-COOKIE-1 00112233445566778899aabbccddeeff; XAUTHORITY=/tmp/ravok-bad-$$ xdpyinfo; rm -f /tmp/ravok-bad-$$; echo X-DONE
CMD
set_default X11Display REG_SZ "localhost:$XD"
XAUTHORITY=$(winepath -w "$XAUTH") ravok_start -ssh -l "$USER_NAME" -pw "$USER_PW" -X -m "$WTMP\\x11.cmd" \
    127.0.0.1 -P "$PORT"
check "a remote xdpyinfo shows the local Xvfb (its cookie put in place of ours)" \
    wait_for_text "$LOG" "1234x567 pixels" 60
check "a client with a wrong cookie is refused" \
    wait_for_text "$LOG" "Ravok X11 proxy: MIT-MAGIC-COOKIE-1 data did not match" 30
wait_for_text "$LOG" X-DONE 20
ravok_kill

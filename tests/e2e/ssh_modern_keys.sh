#!/bin/bash
# The newer user keys in the window program against OpenSSH's sshd, each
# run from a saved session: an Ed25519 key in OpenSSH's own encrypted file,
# its passphrase typed (never echoed), then a command in the shell; then
# zintrel.exe holding an ECDSA key the server does not take and an RSA key
# from OpenSSH's encrypted file, which it signs as the request's flags ask
# (rsa-sha2-512, the client having asked for the server's signature
# algorithms). sshd runs with its default algorithms. The first connection answers the host-key question. What sshd
# logged (at DEBUG2) tells whom it let in, with which key type and
# signature algorithm.
. "$(dirname "$0")/lib.sh"
registry_clean

if [ "$(id -u)" -ne 0 ]; then
    skip "ssh modern keys e2e" "needs root: sshd and the test user peertest"
    exit 0
fi
if [ ! -x /usr/sbin/sshd ]; then
    skip "ssh modern keys e2e" "peer missing: openssh-server"
    exit 0
fi
USER_NAME=peertest USER_PW=peertest-pw
id "$USER_NAME" >/dev/null 2>&1 || useradd -m -s /bin/bash "$USER_NAME"
echo "$USER_NAME:$USER_PW" | chpasswd

FIX="$ROOT/tests/keys/fixtures"
S='HKCU\Software\Quenmoor\Ravok\Sessions'
KEYS="$E2E_TMP/keys"
mkdir -p "$KEYS" /run/sshd
for t in rsa ecdsa ed25519; do ssh-keygen -q -t $t -N '' -f "$KEYS/host_$t"; done
chmod 755 "$E2E_TMP" "$KEYS"
cat "$FIX/ed25519.pub" "$FIX/rsa2048.pub" > "$KEYS/authorized_keys"
chmod 644 "$KEYS/authorized_keys"

free_port() { $PY -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
PORT=$(free_port)
{ echo "Port $PORT"; echo "ListenAddress 127.0.0.1"
  for t in rsa ecdsa ed25519; do echo "HostKey $KEYS/host_$t"; done
  echo "AuthorizedKeysFile $KEYS/authorized_keys"; echo "PasswordAuthentication no"
  echo "KbdInteractiveAuthentication no"; echo "StrictModes no"; echo "PermitRootLogin no"
  echo "PidFile none"; echo "UsePAM no"; echo "LogLevel DEBUG2"; } > "$E2E_TMP/sshd.conf"
setsid /usr/sbin/sshd -D -e -f "$E2E_TMP/sshd.conf" >"$E2E_TMP/sshd.log" 2>&1 &
E2E_GROUPS+=($!)
for i in $(seq 100); do grep -q "Server listening" "$E2E_TMP/sshd.log" 2>/dev/null && break; sleep 0.1; done
check "sshd started" grep -q "Server listening" "$E2E_TMP/sshd.log"

# save_session NAME LOGTYPE [KEY TYPE VALUE]...: a saved SSH session to the
# server, logging to $E2E_TMP/NAME.log.
save_session() {
    local name="$1" k="$S\\$1" logtype="$2"; shift 2
    wine reg add "$k" /v HostName /d 127.0.0.1 /f >/dev/null
    wine reg add "$k" /v Protocol /d ssh /f >/dev/null
    wine reg add "$k" /v PortNumber /t REG_DWORD /d "$PORT" /f >/dev/null
    wine reg add "$k" /v UserName /d "$USER_NAME" /f >/dev/null
    wine reg add "$k" /v WarnOnClose /t REG_DWORD /d 0 /f >/dev/null
    wine reg add "$k" /v LogType /t REG_DWORD /d "$logtype" /f >/dev/null
    wine reg add "$k" /v LogFileName /d "$(winepath -w "$E2E_TMP/$name.log")" /f >/dev/null
    wine reg add "$k" /v LogFileClash /t REG_DWORD /d 1 /f >/dev/null
    while [ $# -ge 3 ]; do
        wine reg add "$k" /v "$1" /t "$2" /d "$3" /f >/dev/null
        shift 3
    done
}
type_when() {  # type_when LOG TEXT LINE: types the line once the log shows the text
    wait_for_text "$1" "$2" 30 || return 1
    sleep 0.3
    type_line "$3"
}
MARK=0
log_mark() { MARK=$(wc -l < "$E2E_TMP/sshd.log"); }
logged() {  # logged TEXT...: sshd logged a line with all the texts since the mark
    local i t ok
    for i in $(seq 200); do
        tail -n +$((MARK + 1)) "$E2E_TMP/sshd.log" > "$E2E_TMP/since.log"
        ok=1
        for t in "$@"; do grep -F -- "$t" "$E2E_TMP/since.log" >/dev/null || ok=0; done
        [ $ok = 1 ] && return 0
        sleep 0.1
    done
    return 1
}
fp() { ssh-keygen -l -f "$1" | awk '{print $2}'; }
session_window() { WID=$(window_wait '127.0.0.1 - Ravokyn' 20); test -n "$WID"; }

# --- an Ed25519 key in OpenSSH's encrypted file ---------------------------------
save_session edfile 2 PublicKeyFile REG_SZ "$(winepath -w "$FIX/ed25519-enc.key")"
log_mark
ravok_start -load edfile
BOX=$(window_wait '^Ravokyn Security Alert$' 30)
check "file: the host-key question comes for the new server" test -n "$BOX"
if [ -n "$BOX" ]; then
    sleep 0.5
    wintext click "Ravokyn Security Alert" Yes >/dev/null
fi
check "file: the window opens" session_window
check "file: the passphrase is asked with the key's comment" \
    type_when "$E2E_TMP/edfile.log" 'Passphrase for key "ed25519 fixture": ' "fixture-pass"
check "file: sshd let the user in with the Ed25519 key" \
    logged "Accepted publickey for $USER_NAME" "ED25519 $(fp "$FIX/ed25519.pub")"
check "file: sshd checked an ssh-ed25519 signature" logged "pkalg ssh-ed25519"
check "file: the terminal says which key" wait_for_text "$E2E_TMP/edfile.log" 'Authenticating with public key "ed25519 fixture"' 10
check "file: the passphrase is never echoed" sh -c "! grep -qaF fixture-pass '$E2E_TMP/edfile.log'"
# The answer is computed, so the echo of the typed line cannot match it.
type_line 'echo "key-$((6 * 7))-$(id -un)"'
check "file: a command runs in the user's shell" wait_for_text "$E2E_TMP/edfile.log" "key-42-$USER_NAME" 20
ravok_kill

# --- zintrel.exe: an ECDSA key refused, then the RSA key -------------------------
wfix() { winepath -w "$FIX/$1"; }
(cd "$PROGRAM_DIR" && RAVOK_E2E_START="$E2E_TMP/zintrel" timeout 300 wine ./zintrel.exe \
    "$(wfix ecdsa384.key)" "$(wfix rsa2048-openssh-enc.key)" >"$E2E_TMP/zintrel.out" 2>&1) &
PP=$(window_wait '^Zintrel: Enter Passphrase$' 30)
check "agent: zintrel asks for the OpenSSH file's passphrase" test -n "$PP"
if [ -n "$PP" ]; then
    window_focus "$PP"; sleep 0.3
    xdotool type --delay 30 'fixture-pass'; xdotool key Return
    window_gone '^Zintrel: Enter Passphrase$' 10
fi
sleep 1
save_session agent 3
log_mark
ravok_start -load agent
check "agent: the window opens" session_window
check "agent: sshd let the user in with the RSA key" \
    logged "Accepted publickey for $USER_NAME" "RSA $(fp "$FIX/rsa2048.pub")"
check "agent: sshd checked an rsa-sha2-512 signature" logged "pkalg rsa-sha2-512 "
check "agent: sshd was offered the ECDSA key" logged "ECDSA $(fp "$FIX/ecdsa384.pub")"
check "agent: the session got past the login" wait_for_text "$E2E_TMP/agent.log" "Event Log: Access granted" 20
check "agent: two keys were listed" grep -qF "Event Log: Zintrel has 2 SSH2 keys" "$E2E_TMP/agent.log"
check "agent: the first key was refused" grep -qF "Event Log: Key refused" "$E2E_TMP/agent.log"
check "agent: the second was signed by zintrel" grep -qF "Event Log: Sending Zintrel's response" "$E2E_TMP/agent.log"
ravok_kill  # ends zintrel.exe too: it carries this script's mark
registry_clean

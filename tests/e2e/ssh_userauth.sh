#!/bin/bash
# SSH-2 user authentication in the window program against OpenSSH's sshd,
# each run from a saved session in the registry: the user name typed at
# "login as: " and the password typed (never echoed) with the server's
# banner shown without its control characters; "Access denied" and the
# retry; the key file with its passphrase; zintrel.exe holding two keys,
# the second one accepted; keyboard-interactive through PAM with two
# prompts; and "No supported authentication methods left to try!" as an
# error box with the window kept. What the server logged tells whom it let
# in and how; the session log (its terminal output, or its SSH packets and
# events) shows what the user saw and that the session got past the login.
. "$(dirname "$0")/lib.sh"
registry_clean

if [ "$(id -u)" -ne 0 ]; then
    skip "ssh userauth e2e" "needs root: sshd and the test user peertest"
    exit 0
fi
if [ ! -x /usr/sbin/sshd ]; then
    skip "ssh userauth e2e" "peer missing: openssh-server"
    exit 0
fi
USER_NAME=peertest USER_PW=peertest-pw
id "$USER_NAME" >/dev/null 2>&1 || useradd -m -s /bin/bash "$USER_NAME"
echo "$USER_NAME:$USER_PW" | chpasswd

FIX="$ROOT/tests/keys/fixtures"
S='HKCU\Software\Quenmoor\Ravok\Sessions'
KEYS="$E2E_TMP/keys"
mkdir -p "$KEYS" /run/sshd
ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f "$KEYS/host_rsa"
# sshd reads the authorised keys as the user.
chmod 755 "$E2E_TMP" "$KEYS"
cat "$FIX/rsa2048.pem.pub" > "$KEYS/authorized_keys"
chmod 644 "$KEYS/authorized_keys"
printf 'E2E banner \033[2J\033]0;retitled\007 of the day\n' > "$KEYS/banner"

free_port() { $PY -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# sshd_start NAME PORT [PAM-STACK-FILE] -- [sshd_config lines...]: one sshd
# in a process group of its own; with a PAM stack, that stack is its
# "sshd" service, in a mount namespace of its own.
sshd_start() {
    local name="$1" port="$2" pam="$3"; shift 4
    local cfg="$E2E_TMP/$name.conf" l
    { echo "Port $port"; echo "ListenAddress 127.0.0.1"; echo "HostKey $KEYS/host_rsa"
      for l in "$@"; do echo "$l"; done
      echo "AuthorizedKeysFile $KEYS/authorized_keys"
      echo "KexAlgorithms +diffie-hellman-group1-sha1,diffie-hellman-group-exchange-sha1"
      echo "HostKeyAlgorithms +ssh-rsa,ssh-dss"; echo "PubkeyAcceptedAlgorithms +ssh-rsa,ssh-dss"
      echo "Ciphers +aes256-cbc,aes192-cbc,aes128-cbc,3des-cbc"
      echo "MACs +hmac-sha1,hmac-md5"; echo "StrictModes no"; echo "PermitRootLogin no"
      echo "PidFile none"; echo "UsePAM no"; echo "LogLevel DEBUG1"; } > "$cfg"
    if [ -n "$pam" ]; then
        setsid unshare -m sh -c "mount --bind '$pam' /etc/pam.d/sshd && exec /usr/sbin/sshd -D -e -f '$cfg'" \
            >"$E2E_TMP/$name.log" 2>&1 &
    else
        setsid /usr/sbin/sshd -D -e -f "$cfg" >"$E2E_TMP/$name.log" 2>&1 &
    fi
    E2E_GROUPS+=($!)
    local i
    for i in $(seq 100); do
        grep -q "Server listening" "$E2E_TMP/$name.log" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}
# The host key cached for a port, so that no question comes first.
cache_host_key() {
    local text
    text=$($PY - "$KEYS/host_rsa" <<'PY'
import sys
sys.path.insert(0, '/usr/lib/python3/dist-packages')
from cryptography.hazmat.primitives import serialization
k = serialization.load_pem_private_key(open(sys.argv[1], 'rb').read(), None).public_key().public_numbers()
print('0x%x,0x%x' % (k.e, k.n))
PY
)
    wine reg add 'HKCU\Software\Quenmoor\Ravok\SshHostKeys' /v "rsa2@$1:127.0.0.1" /d "$text" /f >/dev/null
}
# save_session NAME PORT LOGTYPE [KEY TYPE VALUE]...: a saved SSH session
# logging to $E2E_TMP/NAME.log.
save_session() {
    local name="$1" k="$S\\$1" port="$2" logtype="$3"; shift 3
    wine reg add "$k" /v HostName /d 127.0.0.1 /f >/dev/null
    wine reg add "$k" /v Protocol /d ssh /f >/dev/null
    wine reg add "$k" /v PortNumber /t REG_DWORD /d "$port" /f >/dev/null
    wine reg add "$k" /v WarnOnClose /t REG_DWORD /d 0 /f >/dev/null
    wine reg add "$k" /v LogType /t REG_DWORD /d "$logtype" /f >/dev/null
    wine reg add "$k" /v LogFileName /d "$(winepath -w "$E2E_TMP/$name.log")" /f >/dev/null
    wine reg add "$k" /v LogFileClash /t REG_DWORD /d 1 /f >/dev/null
    while [ $# -ge 3 ]; do
        wine reg add "$k" /v "$1" /t "$2" /d "$3" /f >/dev/null
        shift 3
    done
}
# Types a line into the session's window once the log shows a text (the
# n-th time it appears, for prompts that come again).
type_when() {  # type_when LOG TEXT LINE [N]
    local i n=${4:-1}
    for i in $(seq 300); do
        [ "$(grep -aoF -- "$2" "$1" 2>/dev/null | wc -l)" -ge "$n" ] && break
        sleep 0.1
    done
    [ "$(grep -aoF -- "$2" "$1" 2>/dev/null | wc -l)" -ge "$n" ] || return 1
    sleep 0.3
    type_line "$3"
}
# The servers' logs are shared by several runs: each run looks only at what
# was logged after its mark.
declare -A MARK
log_mark() { MARK[$1]=$(wc -l < "$E2E_TMP/$1.log"); }
since_mark() { tail -n +$((${MARK[$1]:-0} + 1)) "$E2E_TMP/$1.log"; }
logged() {  # logged SERVER-LOG TEXT [seconds]: the server logged it since the mark
    local i
    for i in $(seq $(( ${3:-20} * 10 ))); do
        since_mark "$1" | grep -qF -- "$2" && return 0
        sleep 0.1
    done
    return 1
}
accepted() {  # accepted SERVER-LOG METHOD: the server let peertest in that way, this run
    logged "$1" "Accepted $2 for $USER_NAME"
}
granted() {  # granted SESSION-LOG: the event log line and the success packet
    wait_for_text "$E2E_TMP/$1.log" "Event Log: Access granted" 20 &&
        grep -qF "Incoming packet type 52 / 0x34 (SSH2_MSG_USERAUTH_SUCCESS)" "$E2E_TMP/$1.log"
}
session_window() { WID=$(window_wait '127.0.0.1 - Ravokyn' 20); test -n "$WID"; }

MAIN=$(free_port)
sshd_start main "$MAIN" "" -- "Banner $KEYS/banner" "PasswordAuthentication yes" "KbdInteractiveAuthentication no" ||
    fail "sshd started"
cache_host_key "$MAIN"

# --- "login as: " typed, the password typed, the banner -----------------------
save_session typed "$MAIN" 2
log_mark main
ravok_start -load typed
check "typed: the window opens" session_window
check "typed: \"login as: \" is shown" type_when "$E2E_TMP/typed.log" "login as: " "$USER_NAME"
check "typed: the password is asked for" type_when "$E2E_TMP/typed.log" "$USER_NAME@127.0.0.1's password: " "$USER_PW"
check "typed: sshd let the user in with the password" accepted main password
sleep 1
check "typed: the typed name is echoed" grep -qaF "login as: $USER_NAME" "$E2E_TMP/typed.log"
check "typed: the password is never echoed" sh -c "! grep -qaF '$USER_PW' '$E2E_TMP/typed.log'"
check "typed: the banner is shown without its control characters" \
    grep -qaF "E2E banner [2J]0;retitled of the day" "$E2E_TMP/typed.log"
check "typed: no escape character reached the terminal" sh -c "! grep -qa $'\033' '$E2E_TMP/typed.log'"
# The banner's title sequence went with its escape (the shell that runs
# afterwards may set a title of its own).
check "typed: the banner did not retitle the window" \
    sh -c 'case "$0" in ""|*retitled*) exit 1;; esac; exit 0' "$(window_title "$WID")"
ravok_kill

# --- "Access denied" and the retry --------------------------------------------
save_session retry "$MAIN" 2 UserName REG_SZ "$USER_NAME"
log_mark main
ravok_start -load retry
check "retry: the window opens" session_window
check "retry: the configured name is announced" wait_for_text "$E2E_TMP/retry.log" "Using username \"$USER_NAME\"." 20
check "retry: a wrong password is typed" type_when "$E2E_TMP/retry.log" "password: " "not-the-password"
check "retry: \"Access denied\" is shown" wait_for_text "$E2E_TMP/retry.log" "Access denied" 20
check "retry: the password is asked again" type_when "$E2E_TMP/retry.log" "password: " "$USER_PW" 2
check "retry: sshd saw the failure" logged main "Failed password for $USER_NAME" 10
check "retry: then let the user in" accepted main password
ravok_kill

# --- the key file with its passphrase -------------------------------------------
save_session keyfile "$MAIN" 3 UserName REG_SZ "$USER_NAME" \
    PublicKeyFile REG_SZ "$(winepath -w "$FIX/rsa2048-enc.rvk")"
log_mark main
ravok_start -load keyfile
check "keyfile: the window opens" session_window
check "keyfile: the passphrase is typed once the server takes the key" \
    type_when "$E2E_TMP/keyfile.log" "(SSH2_MSG_USERAUTH_PK_OK)" "fixture-pass"
check "keyfile: sshd let the user in with the key" accepted main publickey
check "keyfile: the session got past the login" granted keyfile
check "keyfile: the event log names the offer" grep -qF "Event Log: Offer of public key accepted" "$E2E_TMP/keyfile.log"
ravok_kill

# --- zintrel.exe with two keys, the second one accepted --------------------------
wfix() { winepath -w "$FIX/$1"; }
(cd "$PROGRAM_DIR" && RAVOK_E2E_START="$E2E_TMP/zintrel" timeout 300 wine ./zintrel.exe \
    "$(wfix rsa2048b-enc.rvk)" "$(wfix rsa2048.rvk)" >"$E2E_TMP/zintrel.out" 2>&1) &
PP=$(window_wait '^Zintrel: Enter Passphrase$' 30)
check "agent: zintrel asks for the first key's passphrase" test -n "$PP"
if [ -n "$PP" ]; then
    window_focus "$PP"; sleep 0.3
    xdotool type --delay 30 'fixture-pass'; xdotool key Return
    window_gone '^Zintrel: Enter Passphrase$' 10
fi
sleep 1
save_session agent "$MAIN" 3 UserName REG_SZ "$USER_NAME"
log_mark main
ravok_start -load agent
check "agent: the window opens" session_window
check "agent: sshd let the user in with an agent key" accepted main publickey
check "agent: the session got past the login" granted agent
check "agent: two keys were listed" grep -qF "Event Log: Zintrel has 2 SSH2 keys" "$E2E_TMP/agent.log"
check "agent: the first key was refused" grep -qF "Event Log: Key refused" "$E2E_TMP/agent.log"
check "agent: the second key was signed by zintrel" \
    sh -c "grep -qF 'Event Log: Trying Zintrel key #1' '$E2E_TMP/agent.log' && grep -qF \"Event Log: Sending Zintrel's response\" '$E2E_TMP/agent.log'"
accepted_key() { since_mark main | grep "Accepted publickey for $USER_NAME" | grep -qF "$1"; }
check "agent: the key sshd accepted is the second one" \
    accepted_key "$(ssh-keygen -l -f "$FIX/rsa2048.pem.pub" | awk '{print $2}')"
ravok_kill  # ends zintrel.exe too: it carries this script's mark

# --- keyboard-interactive through PAM, two prompts ---------------------------------
printf 'auth required pam_unix.so\nauth required pam_stress.so\naccount required pam_unix.so\nsession required pam_unix.so\n' \
    > "$KEYS/pam-sshd"
KI=$(free_port)
sshd_start kbdint "$KI" "$KEYS/pam-sshd" -- "UsePAM yes" "KbdInteractiveAuthentication yes" \
    "PasswordAuthentication no" "PubkeyAuthentication no" || fail "the PAM sshd started"
cache_host_key "$KI"
save_session kbdint "$KI" 3 UserName REG_SZ "$USER_NAME"
log_mark kbdint
ravok_start -load kbdint
check "kbdint: the window opens" session_window
check "kbdint: the first prompt is answered" \
    type_when "$E2E_TMP/kbdint.log" "(SSH2_MSG_USERAUTH_INFO_REQUEST)" "$USER_PW" 1
check "kbdint: the second prompt is answered" \
    type_when "$E2E_TMP/kbdint.log" "(SSH2_MSG_USERAUTH_INFO_REQUEST)" "second answer" 2
check "kbdint: sshd let the user in through PAM" accepted kbdint keyboard-interactive/pam
check "kbdint: the session got past the login" granted kbdint
check "kbdint: the answers are blanked in the packet log" sh -c "! grep -qaF 'second' '$E2E_TMP/kbdint.log'"
ravok_kill

# --- nothing left to try: an error box, the window kept --------------------------
NONE=$(free_port)
sshd_start keyonly "$NONE" "" -- "AuthenticationMethods publickey" || fail "the key-only sshd started"
cache_host_key "$NONE"
save_session nomethod "$NONE" 3 UserName REG_SZ "$USER_NAME"
log_mark keyonly
ravok_start -load nomethod
BOX=$(window_wait '^Ravokyn Fatal Error$' 30)
check "nomethod: an error box comes" test -n "$BOX"
if [ -n "$BOX" ]; then
    sleep 0.5
    box_says() { wintext text 'Ravokyn Fatal Error' | grep -qxF "$1"; }
    check "nomethod: it says no method is left" box_says 'No supported authentication methods left to try!'
    wintext click 'Ravokyn Fatal Error' OK >/dev/null
    window_gone '^Ravokyn Fatal Error$' 10
fi
check "nomethod: the event log says why" \
    grep -qF "Event Log: No supported authentications offered. Disconnecting" "$E2E_TMP/nomethod.log"
check "nomethod: the disconnect was sent" grep -qF "Outgoing packet type 1 / 0x01 (SSH2_MSG_DISCONNECT)" "$E2E_TMP/nomethod.log"
sleep 1
check "nomethod: the window is kept" sh -c "xdotool search --name 'Ravokyn' >/dev/null && test ! -s '$E2E_TMP/ravok.rc'"
ravok_kill
registry_clean

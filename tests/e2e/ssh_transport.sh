#!/bin/bash
# SSH in the window program up to the accepted "ssh-userauth" service:
# OpenSSH's sshd (and paramiko for what sshd lacks) on loopback with host
# keys made for the run; the host-key question with its exact text, Yes
# storing the key in the registry cache in its form, a second connection
# asking nothing, a changed key giving the warning and Cancel ending the
# program; a default sshd (no algorithm lines), a password typed at its
# prompt and commands in its shell; a few algorithm runs, old ones (answering their weak-algorithm
# questions) and today's. What happened is read from the session's SSH
# packet log (LogType 3), which holds the event log too.
. "$(dirname "$0")/lib.sh"
registry_clean
K='HKCU\Software\Quenmoor\Ravok\SshHostKeys'
KEYS="$E2E_TMP/keys"
mkdir -p "$KEYS" /run/sshd
for k in rsa rsa_other; do ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f "$KEYS/host_$k"; done
ssh-keygen -q -t dsa -m PEM -N '' -f "$KEYS/host_dsa"
ssh-keygen -q -t ed25519 -N '' -f "$KEYS/host_ed25519"
ssh-keygen -q -t ecdsa -b 256 -N '' -f "$KEYS/host_ecdsa"
LOG="$E2E_TMP/packets.log"
set_default LogType REG_DWORD 3
set_default LogFileName REG_SZ "$(winepath -w "$LOG")"
set_default LogFileClash REG_DWORD 1
set_default WarnOnClose REG_DWORD 0

free_port() { $PY -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# sshd_start NAME PORT HOSTKEY [sshd_config lines...]: one sshd in a process group of its own,
# with the legacy algorithms added, or none of its defaults changed when HOSTKEY is "default"
# (then it has the RSA, ECDSA and Ed25519 keys a default installation has).
sshd_start() {
    local name="$1" port="$2" key="$3"; shift 3
    local cfg="$E2E_TMP/$name.conf" l
    { echo "Port $port"; echo "ListenAddress 127.0.0.1"
      if [ "$key" = default ]; then
          echo "HostKey $KEYS/host_rsa"; echo "HostKey $KEYS/host_ecdsa"; echo "HostKey $KEYS/host_ed25519"
      else
          echo "HostKey $key"
      fi
      for l in "$@"; do echo "$l"; done
      if [ "$key" != default ]; then
          echo "KexAlgorithms +diffie-hellman-group1-sha1,diffie-hellman-group-exchange-sha1"
          echo "HostKeyAlgorithms +ssh-rsa,ssh-dss"
          echo "Ciphers +aes256-cbc,aes192-cbc,aes128-cbc,3des-cbc"
          echo "MACs +hmac-sha1,hmac-md5"
      fi
      echo "PidFile none"; echo "UsePAM no"; echo "LogLevel DEBUG2"; } > "$cfg"
    setsid /usr/sbin/sshd -D -e -f "$cfg" >"$E2E_TMP/$name.log" 2>&1 &
    E2E_GROUPS+=($!)
    eval "PID_$name=$!"
    local i
    for i in $(seq 100); do
        grep -q "Server listening" "$E2E_TMP/$name.log" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}
sshd_stop() { local v="PID_$1"; kill -- "-${!v}" 2>/dev/null; sleep 0.3; }
# The host-key cache's text of an RSA key and the fingerprint the question shows.
key_text() { $PY - "$1" <<'PY'
import sys
sys.path.insert(0, '/usr/lib/python3/dist-packages')
from cryptography.hazmat.primitives import serialization
k = serialization.load_pem_private_key(open(sys.argv[1], 'rb').read(), None).public_key().public_numbers()
print('0x%x,0x%x' % (k.e, k.n))
PY
}
# The fingerprint lines the question shows: the SHA-256 form, then the MD5 one
# (with the "\n" between them that box_has reads as a line end).
fingerprint() {
    local t="${2:-ssh-rsa}"
    printf '%s\\n%s' "$(ssh-keygen -l -f "$1.pub" | awk -v t="$t" '{print t " " $1 " " $2}')" \
        "$(ssh-keygen -l -E md5 -f "$1.pub" | awk -v t="$t" '{sub("MD5:","",$2); print t " " $1 " " $2}')"
}
# answer_questions: answers the boxes of one connection until none comes for
# a while: Yes to a weak-algorithm question, No to the host-key one. How
# many weak-algorithm questions came is left in $E2E_TMP/weak.count.
answer_questions() {
    local box n weak=0
    echo 0 > "$E2E_TMP/weak.count"
    for n in 1 2 3 4 5 6; do
        box=$(window_wait '^Ravokyn Security Alert$' "${1:-30}")
        [ -n "$box" ] || return 0
        sleep 0.5
        if wintext text "Ravokyn Security Alert" | grep -q "below the configured"; then
            weak=$((weak + 1)); echo "$weak" > "$E2E_TMP/weak.count"
            wintext click "Ravokyn Security Alert" Yes >/dev/null
        else
            wintext click "Ravokyn Security Alert" No >/dev/null
        fi
        window_gone '^Ravokyn Security Alert$' 5
        set -- 5
    done
}
# box_has CAPTION TEXT: the box shows exactly this text (one of its controls).
box_has() {
    wintext text "$1" > "$E2E_TMP/box.txt"
    $PY - "$E2E_TMP/box.txt" "$2" <<'PY' || { echo "  the box shows: $(cat "$E2E_TMP/box.txt")" >&2; return 1; }
import sys
shown = open(sys.argv[1], encoding='latin-1').read()
want = sys.argv[2].encode().decode('unicode_escape')
sys.exit(0 if want.rstrip('\n') in shown else 1)
PY
}
accepted() { wait_for_text "$LOG" 'Event Log: Server accepted the "ssh-userauth" service' "${1:-30}"; }

ABSENT_TEXT() {
    echo "The server's host key is not cached in the registry. You\nhave no guarantee that the server is the computer you\nthink it is.\nThe server's rsa2 key fingerprint is:\n$1\nIf you trust this host, hit Yes to add the key to\nRavokyn's cache and carry on connecting.\nIf you want to carry on connecting just once, without\nadding the key to the cache, hit No.\nIf you do not trust this host, hit Cancel to abandon the\nconnection.\n"
}
CHANGED_TEXT() {
    echo "WARNING - POTENTIAL SECURITY BREACH!\n\nThe server's host key does not match the one Ravokyn has\ncached in the registry. This means that either the\nserver administrator has changed the host key, or you\nhave actually connected to another computer pretending\nto be the server.\nThe new rsa2 key fingerprint is:\n$1\nIf you were expecting this change and trust the new key,\nhit Yes to update Ravokyn's cache and continue connecting.\nIf you want to carry on connecting but without updating\nthe cache, hit No.\nIf you want to abandon the connection completely, hit\nCancel. Hitting Cancel is the ONLY guaranteed safe\nchoice.\n"
}

PORT=$(free_port)
sshd_start main "$PORT" "$KEYS/host_rsa" "HostKeyAlgorithms rsa-sha2-512" \
    "KexAlgorithms diffie-hellman-group-exchange-sha256" || fail "sshd started"

# --- first connection: the question, Yes, the accepted service ---------------
rm -f "$LOG"
ravok_start -ssh 127.0.0.1 -P "$PORT"
BOX=$(window_wait '^Ravokyn Security Alert$' 30)
check "the first connection asks about the host key" test -n "$BOX"
if [ -n "$BOX" ]; then
    sleep 0.5
    check "the question has the exact text with the key's fingerprint" \
        box_has "Ravokyn Security Alert" "$(ABSENT_TEXT "$(fingerprint "$KEYS/host_rsa")")"
    wintext click "Ravokyn Security Alert" Yes >/dev/null
fi
check "the server accepted the \"ssh-userauth\" service" accepted
for p in "Outgoing packet type 20 / 0x14 (SSH2_MSG_KEXINIT)" "Incoming packet type 20 / 0x14 (SSH2_MSG_KEXINIT)" \
         "Outgoing packet type 34 / 0x22 (SSH2_MSG_KEX_DH_GEX_REQUEST)" \
         "Incoming packet type 33 / 0x21 (SSH2_MSG_KEX_DH_GEX_REPLY)" "Outgoing packet type 21 / 0x15 (SSH2_MSG_NEWKEYS)" \
         "Outgoing packet type 5 / 0x05 (SSH2_MSG_SERVICE_REQUEST)" "Incoming packet type 6 / 0x06 (SSH2_MSG_SERVICE_ACCEPT)" \
         "Event Log: Host key fingerprint is:"; do
    check "the packet log shows '$p'" grep -qF "$p" "$LOG"
done
STORED=$(wine reg query "$K" /v "rsa2@$PORT:127.0.0.1" 2>/dev/null | tr -d '\r' | awk '/REG_SZ/ {print $3}')
check "Yes stored the key as rsa2@$PORT:127.0.0.1 = 0x<e>,0x<n>" test "$STORED" = "$(key_text "$KEYS/host_rsa")"
ravok_kill

# --- second connection: nothing asked ----------------------------------------
rm -f "$LOG"
ravok_start -ssh 127.0.0.1 -P "$PORT"
check "the second connection reaches the service" accepted
check "the second connection asked nothing" sh -c "! xdotool search --name '^Ravokyn Security Alert$' >/dev/null 2>&1"
ravok_kill

# --- a changed key: the warning, Cancel ends the program ---------------------
sshd_stop main
sshd_start other "$PORT" "$KEYS/host_rsa_other" "HostKeyAlgorithms rsa-sha2-512" \
    "KexAlgorithms diffie-hellman-group-exchange-sha256" || fail "the second sshd started"
rm -f "$LOG"
ravok_start -ssh 127.0.0.1 -P "$PORT"
BOX=$(window_wait '^Ravokyn Security Alert$' 30)
check "a changed key gives the warning" test -n "$BOX"
if [ -n "$BOX" ]; then
    sleep 0.5
    check "the warning has the exact text with the new fingerprint" \
        box_has "Ravokyn Security Alert" "$(CHANGED_TEXT "$(fingerprint "$KEYS/host_rsa_other")")"
    wintext click "Ravokyn Security Alert" Cancel >/dev/null
fi
check "Cancel ends the program with code 0" test "$(ravok_wait_exit 20)" = 0
check "after Cancel the service was never asked for" sh -c "! grep -q SSH2_MSG_SERVICE_REQUEST '$LOG'"
STORED=$(wine reg query "$K" /v "rsa2@$PORT:127.0.0.1" 2>/dev/null | tr -d '\r' | awk '/REG_SZ/ {print $3}')
check "Cancel kept the cached key" test "$STORED" = "$(key_text "$KEYS/host_rsa")"
sshd_stop other

# --- a default sshd: its own choices, no question but the host key's ---------
PORT=$(free_port)
sshd_start plain "$PORT" default || fail "the default sshd started"
rm -f "$LOG"
ravok_start -ssh 127.0.0.1 -P "$PORT"
BOX=$(window_wait '^Ravokyn Security Alert$' 30)
check "a default sshd: the host-key question comes first" test -n "$BOX"
if [ -n "$BOX" ]; then
    sleep 0.5
    check "a default sshd: its Ed25519 key, both fingerprints" \
        box_has "Ravokyn Security Alert" "The server's ssh-ed25519 key fingerprint is:\n$(fingerprint "$KEYS/host_ed25519" ssh-ed25519)\n"
    wintext click "Ravokyn Security Alert" Yes >/dev/null
fi
check "a default sshd: the service is accepted" accepted
for l in "Agreed key exchange algorithm: curve25519-sha256" "Agreed host key algorithm: ssh-ed25519" \
         "Using strict key exchange" "Initialised ChaCha20-Poly1305 client->server encryption" \
         "Initialised ChaCha20-Poly1305 server->client encryption"; do
    check "a default sshd: the log says '$l'" grep -qF "Event Log: $l" "$LOG"
done
check "a default sshd: no other question was asked" sh -c "! xdotool search --name '^Ravokyn Security Alert$' >/dev/null 2>&1"
ravok_kill

# --- a password login against it, typed in the window (its key is cached now) --
if [ "$(id -u)" -eq 0 ]; then
    id peertest >/dev/null 2>&1 || useradd -m -s /bin/bash peertest
    echo "peertest:peertest-pw" | chpasswd
    S='HKCU\Software\Quenmoor\Ravok\Sessions\plainlogin'
    wine reg add "$S" /v LogType /t REG_DWORD /d 2 /f >/dev/null
    wine reg add "$S" /v LogFileName /d "$(winepath -w "$E2E_TMP/plainlogin.log")" /f >/dev/null
    wine reg add "$S" /v UserName /d peertest /f >/dev/null
    mark=$(wc -l < "$E2E_TMP/plain.log")
    ravok_start -load plainlogin -ssh 127.0.0.1 -P "$PORT"
    WID=$(window_wait '127.0.0.1 - Ravokyn' 20)
    check "a default sshd: the window opens for the login" test -n "$WID"
    check "a default sshd: the password is asked for" \
        wait_for_text "$E2E_TMP/plainlogin.log" "peertest@127.0.0.1's password: " 30
    sleep 0.3
    type_line peertest-pw
    logged_in() { tail -n +$((mark + 1)) "$E2E_TMP/plain.log" | grep -qF "Accepted password for peertest"; }
    for i in $(seq 100); do logged_in && break; sleep 0.1; done
    check "a default sshd: it let peertest in with the password" logged_in
    check "a default sshd: the password was not echoed" sh -c "! grep -qaF peertest-pw '$E2E_TMP/plainlogin.log'"
    # Commands in its shell: the typed line holds the sums, only the answers
    # hold their values.
    # (what is typed before the shell runs is kept for it)
    sleep 0.5
    type_line 'echo first-$((6*7)); echo "second-$(( 0x10 + 1 ))"'
    check "a default sshd: a command's output in the window" wait_for_text "$E2E_TMP/plainlogin.log" "first-42" 20
    check "a default sshd: the next command's too" wait_for_text "$E2E_TMP/plainlogin.log" "second-17" 10
    type_line 'exit'
    check "a default sshd: exit ends the program cleanly" test "$(ravok_wait_exit 20)" = 0
    ravok_kill
else
    skip "a default sshd: password login" "needs root: the test user peertest"
fi
sshd_stop plain

# --- a few algorithms, one run each ------------------------------------------
# run_algs NAME KEX HOSTKEY HOSTKEYALG CIPHER MAC CIPHER_TEXT WEAK: the older ones
# ask their WEAK weak-algorithm questions, which are answered Yes.
run_algs() {
    local port; port=$(free_port)
    sshd_start "alg_$1" "$port" "$KEYS/host_$3" "KexAlgorithms $2" "HostKeyAlgorithms $4" "Ciphers $5" "MACs $6" ||
        { fail "sshd for $1"; return; }
    rm -f "$LOG"
    ravok_start -ssh 127.0.0.1 -P "$port"
    answer_questions
    check "$1: $2 with $4, $5 and $6 reaches the service" accepted
    check "$1: the event log names $2" grep -qF "Event Log: Agreed key exchange algorithm: $2" "$LOG"
    check "$1: the event log names $4" grep -qF "Event Log: Agreed host key algorithm: $4" "$LOG"
    check "$1: the event log names $7" grep -qF "Event Log: Initialised $7 client->server encryption" "$LOG"
    check "$1: $8 weak-algorithm questions" test "$(cat "$E2E_TMP/weak.count")" = "$8"
    ravok_kill
    sshd_stop "alg_$1"
}
run_algs g1_3des diffie-hellman-group1-sha1 rsa ssh-rsa 3des-cbc hmac-md5 triple-DES 2
run_algs gex_aes192 diffie-hellman-group-exchange-sha1 dsa ssh-dss aes192-cbc hmac-sha1 AES-192 2
run_algs x25519_chacha curve25519-sha256 ed25519 ssh-ed25519 chacha20-poly1305@openssh.com hmac-sha2-256 ChaCha20-Poly1305 0
run_algs p256_gcm ecdh-sha2-nistp256 ecdsa ecdsa-sha2-nistp256 aes256-gcm@openssh.com hmac-sha2-256 AES-256-GCM 0
run_algs g16_ctr_etm diffie-hellman-group16-sha512 rsa rsa-sha2-256 aes128-ctr hmac-sha2-256-etm@openssh.com AES-128-CTR 0

# --- what sshd cannot offer: Blowfish and single DES, from paramiko ----------
# paramiko_run CIPHER CIPHER_TEXT [extra defaults...]
paramiko_run() {
    local pf="$E2E_TMP/paramiko.$1.port"
    setsid $PY "$E2E_DIR/../ssh/peers/paramiko_server.py" --port-file "$pf" --hostkey-rsa "$KEYS/host_rsa" \
        --hostkey-dss "$KEYS/host_dsa" --kex diffie-hellman-group-exchange-sha1 --ciphers "$1" --macs hmac-md5 \
        --lifetime 120 >"$E2E_TMP/paramiko.$1.log" 2>&1 &
    E2E_GROUPS+=($!)
    local i; for i in $(seq 100); do [ -s "$pf" ] && break; sleep 0.1; done
    rm -f "$LOG"
    ravok_start -ssh 127.0.0.1 -P "$(cat "$pf")"
    answer_questions
    check "paramiko: $1 reaches the service" accepted
    check "paramiko: the event log names $2" grep -qF "Event Log: Initialised $2 server->client encryption" "$LOG"
    ravok_kill
}
paramiko_run blowfish-cbc Blowfish
registry_clean

#!/bin/bash
# SSH in the window program up to the accepted "ssh-userauth" service:
# OpenSSH's sshd (and paramiko for what sshd lacks) on loopback with host
# keys made for the run; the host-key question with its exact text, Yes
# storing the key in the registry cache in its form, a second connection
# asking nothing, a changed key giving the warning and Cancel ending the
# program; a few algorithm runs. What happened is read from the session's
# SSH packet log (LogType 3), which holds the event log too.
. "$(dirname "$0")/lib.sh"
registry_clean
K='HKCU\Software\Quenmoor\Ravok\SshHostKeys'
KEYS="$E2E_TMP/keys"
mkdir -p "$KEYS" /run/sshd
for k in rsa rsa_other; do ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f "$KEYS/host_$k"; done
ssh-keygen -q -t dsa -m PEM -N '' -f "$KEYS/host_dsa"
LOG="$E2E_TMP/packets.log"
set_default LogType REG_DWORD 3
set_default LogFileName REG_SZ "$(winepath -w "$LOG")"
set_default LogFileClash REG_DWORD 1
set_default WarnOnClose REG_DWORD 0

free_port() { $PY -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# sshd_start NAME PORT HOSTKEY [sshd_config lines...]: one sshd in a process group of its own.
sshd_start() {
    local name="$1" port="$2" key="$3"; shift 3
    local cfg="$E2E_TMP/$name.conf" l
    { echo "Port $port"; echo "ListenAddress 127.0.0.1"; echo "HostKey $key"
      for l in "$@"; do echo "$l"; done
      echo "KexAlgorithms +diffie-hellman-group1-sha1,diffie-hellman-group-exchange-sha1"
      echo "HostKeyAlgorithms +ssh-rsa,ssh-dss"
      echo "Ciphers +aes256-cbc,aes192-cbc,aes128-cbc,3des-cbc"
      echo "MACs +hmac-sha1,hmac-md5"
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
fingerprint() { ssh-keygen -l -E md5 -f "$1.pub" | awk '{sub("MD5:","",$2); print "ssh-rsa " $1 " " $2}'; }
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
sshd_start main "$PORT" "$KEYS/host_rsa" "HostKeyAlgorithms ssh-rsa" || fail "sshd started"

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
sshd_start other "$PORT" "$KEYS/host_rsa_other" "HostKeyAlgorithms ssh-rsa" || fail "the second sshd started"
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

# --- a few algorithms, one run each ------------------------------------------
# run_algs NAME KEX HOSTKEY CIPHER MAC CIPHER_TEXT
run_algs() {
    local port; port=$(free_port)
    sshd_start "alg_$1" "$port" "$KEYS/host_$3" "KexAlgorithms $2" "Ciphers $4" "MACs $5" || { fail "sshd for $1"; return; }
    rm -f "$LOG"
    ravok_start -ssh 127.0.0.1 -P "$port"
    local box; box=$(window_wait '^Ravokyn Security Alert$' 30)
    [ -n "$box" ] && { sleep 0.5; wintext click "Ravokyn Security Alert" No >/dev/null; }
    check "$1: $2 with $3, $4 and $5 reaches the service" accepted
    check "$1: the event log names $6" grep -qF "Event Log: Initialised $6 client->server encryption" "$LOG"
    ravok_kill
    sshd_stop "alg_$1"
}
run_algs g1_3des diffie-hellman-group1-sha1 rsa 3des-cbc hmac-md5 triple-DES
run_algs gex_aes192 diffie-hellman-group-exchange-sha1 dsa aes192-cbc hmac-sha1 AES-192
run_algs g1_aes128 diffie-hellman-group1-sha1 dsa aes128-cbc hmac-md5 AES-128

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
    local box; box=$(window_wait '^Ravokyn Security Alert$' 30)
    [ -n "$box" ] && { sleep 0.5; wintext click "Ravokyn Security Alert" No >/dev/null; }
    check "paramiko: $1 reaches the service" accepted
    check "paramiko: the event log names $2" grep -qF "Event Log: Initialised $2 server->client encryption" "$LOG"
    ravok_kill
}
paramiko_run blowfish-cbc Blowfish
registry_clean

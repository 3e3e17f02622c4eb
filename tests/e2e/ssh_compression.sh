#!/bin/bash
# SSH-2 compression in the window program (-C): against paramiko offering
# plain "zlib" it is on from the first NEWKEYS, so the service request and
# its answer go compressed, and the packet log gives their sizes; OpenSSH's
# sshd with "Compression yes" offers only "zlib@openssh.com", agreed but
# started only after a login. What happened is read from the session's SSH
# packet log (LogType 3), which holds the event log too.
. "$(dirname "$0")/lib.sh"
registry_clean
KEYS="$E2E_TMP/keys"
mkdir -p "$KEYS" /run/sshd
ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f "$KEYS/host_rsa"
ssh-keygen -q -t dsa -m PEM -N '' -f "$KEYS/host_dsa"
LOG="$E2E_TMP/packets.log"
set_default LogType REG_DWORD 3
set_default LogFileName REG_SZ "$(winepath -w "$LOG")"
set_default LogFileClash REG_DWORD 1
set_default WarnOnClose REG_DWORD 0

free_port() { $PY -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
accepted() { wait_for_text "$LOG" 'Event Log: Server accepted the "ssh-userauth" service' "${1:-30}"; }
answer_host_key() {
    local box; box=$(window_wait '^Ravokyn Security Alert$' 30)
    [ -n "$box" ] && { sleep 0.5; wintext click "Ravokyn Security Alert" No >/dev/null; }
}
# The note after the first dump of this packet: "(N bytes compressed to M)".
note_after() { $PY - "$LOG" "$1" <<'PY'
import sys
text = open(sys.argv[1], encoding='latin-1').read()
at = text.find(sys.argv[2])
if at < 0: sys.exit(1)
for line in text[at:].splitlines()[1:]:
    if line.startswith('  ('): print(line.strip()); break
    if not line.startswith('  '): break
PY
}

# --- paramiko with plain zlib: compressed from the first NEWKEYS -------------
PF="$E2E_TMP/paramiko.port"
setsid $PY "$E2E_DIR/../ssh/peers/paramiko_server.py" --port-file "$PF" --hostkey-rsa "$KEYS/host_rsa" \
    --hostkey-dss "$KEYS/host_dsa" --kex diffie-hellman-group1-sha1 --ciphers aes128-cbc --compress zlib,none \
    --lifetime 120 >"$E2E_TMP/paramiko.log" 2>&1 &
E2E_GROUPS+=($!)
for i in $(seq 100); do [ -s "$PF" ] && break; sleep 0.1; done
rm -f "$LOG"
ravok_start -ssh -C 127.0.0.1 -P "$(cat "$PF")"
answer_host_key
check "paramiko: -C reaches the service" accepted
check "paramiko: zlib compression initialised" grep -qF "Event Log: Initialised zlib (RFC1950) compression" "$LOG"
check "paramiko: zlib decompression initialised" grep -qF "Event Log: Initialised zlib (RFC1950) decompression" "$LOG"
REQ=$(note_after "Outgoing packet type 5 / 0x05 (SSH2_MSG_SERVICE_REQUEST)")
check "paramiko: the service request went compressed" sh -c "echo '$REQ' | grep -Eq '^\(17 bytes compressed to [0-9]+\)$'"
ACC=$(note_after "Incoming packet type 6 / 0x06 (SSH2_MSG_SERVICE_ACCEPT)")
check "paramiko: its answer came compressed" sh -c "echo '$ACC' | grep -Eq '^\([0-9]+ bytes decompressed to 17\)$'"
check "paramiko: nothing before NEWKEYS was compressed" sh -c \
    "sed -n '1,/Outgoing packet type 21 /p' '$LOG' | grep -q 'compressed to' && exit 1 || exit 0"
ravok_kill

# --- sshd: the delayed form, agreed and waiting ------------------------------
PORT=$(free_port)
{ echo "Port $PORT"; echo "ListenAddress 127.0.0.1"; echo "HostKey $KEYS/host_rsa"
  echo "Compression yes"; echo "HostKeyAlgorithms +ssh-rsa"; echo "KexAlgorithms +diffie-hellman-group-exchange-sha1"
  echo "PidFile none"; echo "UsePAM no"; echo "LogLevel DEBUG2"; } > "$E2E_TMP/sshd.conf"
setsid /usr/sbin/sshd -D -e -f "$E2E_TMP/sshd.conf" >"$E2E_TMP/sshd.log" 2>&1 &
E2E_GROUPS+=($!)
for i in $(seq 100); do grep -q "Server listening" "$E2E_TMP/sshd.log" 2>/dev/null && break; sleep 0.1; done
rm -f "$LOG"
ravok_start -ssh -C 127.0.0.1 -P "$PORT"
answer_host_key
check "sshd: -C reaches the service" accepted
check "sshd: the delayed form is agreed to wait for authentication" \
    grep -qF "Event Log: Agreed zlib@openssh.com compression, to start after authentication" "$LOG"
check "sshd: nothing is compressed before a login" sh -c "! grep -q 'compressed to' '$LOG'"
check "sshd agreed zlib@openssh.com" grep -q "compression: zlib@openssh.com" "$E2E_TMP/sshd.log"
ravok_kill
registry_clean

#!/bin/bash
# SSH-2 compression in the window program (-C): against paramiko offering
# plain "zlib" it is on from the first NEWKEYS, so the service request and
# its answer go compressed, and the packet log gives their sizes; OpenSSH's
# sshd with "Compression yes" offers only "zlib@openssh.com", agreed but
# started only after a login. What happened is read from the session's SSH
# packet log (LogType 3), which holds the event log too. Then whole sessions
# against sshd with the password login of the test user: a shell with lines
# typed into it, every packet compressed from USERAUTH_SUCCESS on, and 64 MB
# of source text from the server compared byte for byte with the raw session
# log, sshd's own figures showing what compression saved.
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
    --hostkey-dss "$KEYS/host_dsa" --kex diffie-hellman-group14-sha256 --hostkeys rsa-sha2-512 --ciphers aes128-cbc --compress zlib,none \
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
  echo "PasswordAuthentication yes"; echo "AllowUsers peertest"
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

# --- whole sessions with sshd: the login, a shell, 64 MB -----------------------
if [ "$(id -u)" -ne 0 ]; then
    skip "compressed ssh sessions" "needs root: sshd's privilege separation and the test user"
    registry_clean
    exit 0
fi
USER_NAME=peertest USER_PW=peertest-pw
id "$USER_NAME" >/dev/null 2>&1 || useradd -m -s /bin/bash "$USER_NAME"
echo "$USER_NAME:$USER_PW" | chpasswd
chmod 755 "$E2E_TMP"
WTMP=$(winepath -w "$E2E_TMP")
set_default TerminalType REG_SZ xterm
ssh_start() {
    window_gone '127.0.0.1 - Ravokyn' 10
    rm -f "$LOG"
    ravok_start -ssh -C -l "$USER_NAME" -pw "$USER_PW" "$@" 127.0.0.1 -P "$PORT"
    answer_host_key
}
# The packets of the log, each with the sizes of its note: "out|in TYPE [PLAIN WIRE]".
packets() { $PY - "$LOG" <<'PY'
import re, sys
for line in open(sys.argv[1], encoding='latin-1').read().splitlines():
    m = re.match(r'(Outgoing|Incoming) packet type (\d+) ', line)
    if m:
        print(); print('out' if m.group(1) == 'Outgoing' else 'in', m.group(2), end='')
        continue
    m = re.match(r'  \((\d+) bytes compressed to (\d+)\)', line)
    if m: print('', m.group(1), m.group(2), end='')
    m = re.match(r'  \((\d+) bytes decompressed to (\d+)\)', line)
    if m: print('', m.group(2), m.group(1), end='')
print()
PY
}

# A shell, the session data left out of the packet log: what was typed
# reaches the shell (it writes a file), and from the server's
# USERAUTH_SUCCESS on every packet either way is compressed, none before.
set_default SSHLogOmitData REG_DWORD 1
TYPED="$E2E_TMP/typed"
: > "$TYPED"; chown "$USER_NAME" "$TYPED"
ssh_start
WID=$(window_wait '127.0.0.1 - Ravokyn' 30)
if [ -n "$WID" ] && wait_for_text "$LOG" "Event Log: Started a shell/command" 30; then
    sleep 1
    type_line "echo TYPED-\$((6*7)) > $TYPED"
    check "sshd: a line typed into the compressed shell runs" wait_for_text "$TYPED" TYPED-42 20
    type_line exit
    check "sshd: exit ends the compressed session cleanly" test "$(ravok_wait_exit 20)" = 0
    check "sshd: compression initialised with the login's success" sh -c \
        "sed -n '/Incoming packet type 52 /,\$p' '$LOG' | grep -qF 'Event Log: Initialised zlib (RFC1950) compression'"
    check "sshd: decompression initialised with the login's success" sh -c \
        "sed -n '/Incoming packet type 52 /,\$p' '$LOG' | grep -qF 'Event Log: Initialised zlib (RFC1950) decompression'"
    packets > "$E2E_TMP/packets.txt"
    check "sshd: every packet from USERAUTH_SUCCESS on is compressed each way, none before" $PY - "$E2E_TMP/packets.txt" <<'PY'
import sys
on, data, bad = False, {'out': 0, 'in': 0}, []
for p in (l.split() for l in open(sys.argv[1]) if l.strip()):
    compressed = len(p) == 4
    if compressed != on: bad.append(' '.join(p))
    if compressed and p[1] == '94': data[p[0]] += 1
    if p[:2] == ['in', '52']: on = True
if bad or not on or not data['out'] or not data['in']:
    print('wrongly (un)compressed:', bad[:5], 'channel data', data, file=sys.stderr); sys.exit(1)
PY
else
    fail "sshd: no compressed shell"
fi
ravok_kill
set_default SSHLogOmitData REG_DWORD 0

# 64 MB of C headers from the server, no pseudo-terminal (the bytes as they
# are): the raw session log holds them byte for byte, and sshd says what
# compression made of them.
BULK="$E2E_TMP/bulk.txt"
$PY - "$BULK" <<'PY'
import os, sys
out, total = open(sys.argv[1], 'wb'), 64 << 20
names = sorted(os.path.join(d, f) for d, _, fs in os.walk('/usr/include') for f in fs if f.endswith('.h'))
while total > 0:
    for n in names:
        b = open(n, 'rb').read()[:total]
        out.write(b); total -= len(b)
        if total <= 0: break
PY
chmod 644 "$BULK"
printf 'cat %s\n' "$BULK" > "$E2E_TMP/bulk-command.txt"
set_default LogType REG_DWORD 2
set_default NoPTY REG_DWORD 1
SSHD_FROM=$(wc -l < "$E2E_TMP/sshd.log")
t0=$(date +%s.%N)
ssh_start -m "$(winepath -w "$E2E_TMP/bulk-command.txt")"
rc=$(ravok_wait_exit 240)
took=$($PY -c "print(round($(date +%s.%N) - $t0, 1))")
check "sshd: 64 MB through the compressed session end cleanly (${took}s)" test "$rc" = 0
check "sshd: the 64 MB arrive whole: the raw log holds them byte for byte" $PY - "$LOG" "$BULK" <<'PY'
import sys
log, want = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
start = log.find(want[:4096])
body = log[start:] if start >= 0 else b''
if body != want:
    n = next((i for i in range(min(len(body), len(want))) if body[i] != want[i]), min(len(body), len(want)))
    print("log %d bytes, file %d, first difference at %d" % (len(body), len(want), n), file=sys.stderr)
    sys.exit(1)
PY
# "compress outgoing: raw data N, compressed M, factor F", written when the
# connection closes.
for i in $(seq 50); do tail -n +"$SSHD_FROM" "$E2E_TMP/sshd.log" | grep -q "compress outgoing" && break; sleep 0.1; done
FIGURES=$(tail -n +"$SSHD_FROM" "$E2E_TMP/sshd.log" | grep -o "compress outgoing: raw data [0-9]*, compressed [0-9]*" | tail -1)
check "sshd compressed the 64 MB to under a third ($FIGURES)" $PY -c "
import re, sys
m = re.search(r'raw data (\d+), compressed (\d+)', '''$FIGURES''')
sys.exit(0 if m and int(m.group(1)) >= 64 << 20 and int(m.group(2)) * 3 < int(m.group(1)) else 1)"
ravok_kill
rm -f "$BULK"
registry_clean

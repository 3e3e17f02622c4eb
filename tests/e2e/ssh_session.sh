#!/bin/bash
# SSH sessions in the window against OpenSSH's sshd on a loopback port, with
# the password login of the test user: commands in a shell on a
# pseudo-terminal, the terminal type and a resize reaching the server, vim
# drawing and leaving, Ctrl-C, the break and signal specials from the menu
# caught by a trap in the remote shell, the exit code with CloseOnExit (an
# exit code other than 0 is no clean end), a remote command from -m instead
# of the shell; 256 MB from the server
# compared byte for byte with the raw session log, 16 MB pasted arriving
# whole, and a key typed during a flood reaching the server quickly.
. "$(dirname "$0")/lib.sh"
registry_clean

if [ "$(id -u)" -ne 0 ]; then
    skip "ssh session e2e" "needs root: sshd's privilege separation and the test user"
    exit 0
fi
if [ ! -x /usr/sbin/sshd ]; then
    skip "ssh session e2e" "peer missing: openssh-server"
    exit 0
fi
USER_NAME=peertest USER_PW=peertest-pw
id "$USER_NAME" >/dev/null 2>&1 || useradd -m -s /bin/bash "$USER_NAME"
echo "$USER_NAME:$USER_PW" | chpasswd
chmod 755 "$E2E_TMP"

KEYS="$E2E_TMP/keys"
mkdir -p "$KEYS" /run/sshd
ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f "$KEYS/host_rsa"
PORT=$($PY -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
{ echo "Port $PORT"; echo "ListenAddress 127.0.0.1"; echo "HostKey $KEYS/host_rsa"
  echo "AllowUsers $USER_NAME"
  echo "KexAlgorithms +diffie-hellman-group1-sha1,diffie-hellman-group-exchange-sha1"
  echo "HostKeyAlgorithms +ssh-rsa"; echo "Ciphers +aes128-cbc"; echo "MACs +hmac-sha1"
  echo "PasswordAuthentication yes"; echo "PidFile none"; echo "UsePAM no"; echo "LogLevel DEBUG2"; } \
    > "$E2E_TMP/sshd.conf"
SSHD_LOG="$E2E_TMP/sshd.log"
setsid /usr/sbin/sshd -D -e -f "$E2E_TMP/sshd.conf" >"$SSHD_LOG" 2>&1 &
E2E_GROUPS+=($!)
for i in $(seq 100); do grep -q "Server listening" "$SSHD_LOG" 2>/dev/null && break; sleep 0.1; done

# The host key is known already: no question to answer.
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
set_default LogType REG_DWORD 2
set_default LogFileName REG_SZ "$WTMP\\session.log"
set_default LogFileClash REG_DWORD 1
set_default WarnOnClose REG_DWORD 0
set_default TerminalType REG_SZ xterm
set_default TermWidth REG_DWORD 80
set_default TermHeight REG_DWORD 24

# Each start begins once the last one's window has gone.
ssh_start() {
    window_gone '127.0.0.1 - Ravokyn' 10
    rm -f "$LOG"
    ravok_start -ssh -l "$USER_NAME" -pw "$USER_PW" "$@" 127.0.0.1 -P "$PORT"
}
prompt() { wait_for_text "$LOG" "$USER_NAME@" "${1:-30}"; }
# special DOWNS [MORE]: an entry of the Special Command submenu of the context
# menu (Ctrl and the right button; its second item). DOWNS steps from the
# first entry; with MORE, the More signals submenu opens and MORE steps more.
special() {
    window_focus "$WID"
    xdotool mousemove --window "$WID" 60 60 keydown ctrl click 3 keyup ctrl
    sleep 0.7
    xdotool key Down Down Right
    sleep 0.4
    local i
    for i in $(seq "$1"); do xdotool key Down; done
    if [ -n "${2-}" ]; then
        xdotool key Right; sleep 0.3
        for i in $(seq "$2"); do xdotool key Down; done
    fi
    xdotool key Return
    sleep 0.3
}
# box_says CAPTION TEXT: the program's box with this caption shows TEXT.
box_says() { window_wait "^$1\$" 10 >/dev/null && wintext text "$1" | grep -qxF "$2"; }
# Seconds since the epoch, with a fraction.
now() { date +%s.%N; }

# --- an interactive shell -----------------------------------------------------
ssh_start
WID=$(window_wait '127.0.0.1 - Ravokyn' 30)
check "the window opens for the SSH session" test -n "$WID"
if [ -n "$WID" ] && prompt; then
    pass "the password login gives a shell on a pseudo-terminal"
    sleep 0.5
    type_line 'echo T=$TERM.'
    check "echo \$TERM shows TerminalType" wait_for_text "$LOG" "T=xterm." 10
    type_line 'echo S$((1)); stty size; echo E$((1))'
    wait_for_text "$LOG" E1 10
    check "stty size shows the window's size (got '$(between S1 E1)')" test "$(between S1 E1)" = "24 80"
    type_line "printf '\\033[8;30;100t'"
    sleep 1.5
    type_line 'echo S$((2)); stty size; echo E$((2))'
    wait_for_text "$LOG" E2 10
    check "stty size follows a window resize (got '$(between S2 E2)')" test "$(between S2 E2)" = "30 100"

    type_line 'vim -u NONE -N'
    check "vim switches to the alternate screen" wait_for_text "$LOG" $'\033[?1049h' 10
    sleep 1
    window_focus "$WID"
    xdotool type --delay 30 ':q'
    xdotool key Return
    check "vim leaves the alternate screen" wait_for_text "$LOG" $'\033[?1049l' 10
    type_line 'echo BACK$((2+3))'
    check "the shell is back after vim" wait_for_text "$LOG" BACK5 10

    type_line 'sleep 100'
    sleep 0.7
    window_focus "$WID"
    t0=$(now)
    xdotool key ctrl+c
    type_line 'echo AFTER$((6*7))'
    wait_for_text "$LOG" AFTER42 10
    took=$($PY -c "print(round($(now) - $t0, 2))")
    check "Ctrl-C interrupts sleep 100 (the next command ran after ${took}s)" \
        $PY -c "import sys; sys.exit(0 if $took < 5 else 1)"

    # A shell in the session's own process group, where sshd signals.
    type_line "exec bash -c 'for s in INT TERM USR1 HUP; do trap \"echo GOT-\"\$s \$s; done; echo READY-\$((1+1)); while :; do sleep 0.1; done'"
    wait_for_text "$LOG" READY-2 10
    special 3
    check "SIGTERM from the menu reaches the remote trap" wait_for_text "$LOG" GOT-TERM 10
    special 6
    check "SIGHUP from the menu reaches the remote trap" wait_for_text "$LOG" GOT-HUP 10
    special 2
    check "SIGINT from the menu reaches the remote trap" wait_for_text "$LOG" GOT-INT 10
    special 7 6
    check "SIGUSR1 from More signals reaches the remote trap" wait_for_text "$LOG" GOT-USR1 10
    # A Linux pseudo-terminal carries no break: sshd taking it is what shows.
    special 1
    check "Break from the menu reaches sshd" wait_for_text "$SSHD_LOG" "req break" 10
    special 4
    check "SIGKILL from the menu ends the session, and the program (code 0)" test "$(ravok_wait_exit 20)" = 0
else
    fail "no shell prompt over SSH"
    cat "$SSHD_LOG" | tail -20 >&2
    ravok_kill
fi

# --- exit 3 with CloseOnExit never: not a clean end, the window stays ------------
set_default CloseOnExit REG_DWORD 0
set_default LogType REG_DWORD 3
ssh_start
WID=$(window_wait '127.0.0.1 - Ravokyn' 30)
if [ -n "$WID" ] && wait_for_text "$LOG" "Event Log: Started a shell/command" 30; then
    sleep 1
    type_line 'exit 3'
    check "the exit code comes in the event log" wait_for_text "$LOG" "Event Log: Server sent command exit status 3" 10
    check "the end of the channel ends the connection" wait_for_text "$LOG" "Event Log: All channels closed. Disconnecting" 10
    check "an exit code other than 0 is shown as the end of the session" \
        box_says 'Ravokyn Fatal Error' "Session ended with exit code 3"
    wintext click 'Ravokyn Fatal Error' OK >/dev/null
    check "and the window stays, inactive" window_wait '^Ravokyn \(inactive\)$' 10
else
    fail "no session for the exit code"
fi
ravok_kill
set_default LogType REG_DWORD 2

# --- -m: a remote command instead of the shell; CloseOnExit always -------------
set_default CloseOnExit REG_DWORD 2
printf 'echo FROM-M-$((40+2)); tty || true; exit 3\n' > "$E2E_TMP/command.txt"
ssh_start -m "$(winepath -w "$E2E_TMP/command.txt")"
check "a remote command from -m ending with exit 3 says so" box_says 'Ravokyn Fatal Error' "Session ended with exit code 3"
wintext click 'Ravokyn Fatal Error' OK >/dev/null
check "and ends the program with code 1 (CloseOnExit always)" test "$(ravok_wait_exit 30)" = 1
check "the command from -m ran" wait_for_text "$LOG" FROM-M-42 5
check "no shell ran, and no pseudo-terminal was asked for" sh -c "grep -aq 'not a tty' '$LOG' && ! grep -aq '$USER_NAME@' '$LOG'"
set_default CloseOnExit REG_DWORD 1

# --- bulk: 256 MB from the server, byte for byte ------------------------------
# Random, as base64 text: the window takes text at its full speed (random
# bytes would measure the terminal's handling of binary junk instead).
BULK="$E2E_TMP/bulk.txt"
head -c 192M /dev/urandom | base64 > "$BULK"; chmod 644 "$BULK"
printf 'cat %s\n' "$BULK" > "$E2E_TMP/bulk-command.txt"
t0=$(now)
ssh_start -m "$(winepath -w "$E2E_TMP/bulk-command.txt")"
rc=$(ravok_wait_exit 300)
took=$($PY -c "print(round($(now) - $t0, 1))")
check "256 MB from the server: the session ends cleanly (${took}s)" test "$rc" = 0
check "256 MB from the server arrive whole: the raw log holds them byte for byte" $PY - "$LOG" "$BULK" <<'PY'
import sys
log = open(sys.argv[1], 'rb').read()
want = open(sys.argv[2], 'rb').read()
# The log's header and what the login wrote come first.
start = log.find(want[:4096])
body = log[start:] if start >= 0 else b''
if body != want:
    n = next((i for i in range(min(len(body), len(want))) if body[i] != want[i]), min(len(body), len(want)))
    print("log %d bytes, file %d, first difference at %d" % (len(body), len(want), n), file=sys.stderr)
    sys.exit(1)
PY
rm -f "$BULK"

# --- 16 MB pasted into the remote side ----------------------------------------
PASTED="$E2E_TMP/pasted.txt"
PASTE_SRC="$E2E_TMP/paste-src.txt"
$PY -c "
import random, string, sys
r = random.Random(7)
sys.stdout.write(''.join(r.choice(string.ascii_letters + string.digits) for _ in range(16 << 20)))" > "$PASTE_SRC"
ssh_start
WID=$(window_wait '127.0.0.1 - Ravokyn' 30)
if [ -n "$WID" ] && prompt; then
    touch "$PASTED"; chown "$USER_NAME" "$PASTED"
    sleep 0.5
    type_line "stty raw -echo; head -c 16777216 > $PASTED; stty sane; echo PASTED-\$((1+1))"
    sleep 0.5
    xclip -i -selection clipboard < "$PASTE_SRC" &
    CLIP=$!
    sleep 1
    window_focus "$WID"
    xdotool mousemove --window "$WID" 100 100 click 3
    check "16 MB pasted arrive at the remote command" wait_for_text "$LOG" PASTED-2 240
    kill "$CLIP" 2>/dev/null
    check "the pasted 16 MB arrive whole" cmp -s "$PASTE_SRC" "$PASTED"
    type_line exit
    ravok_wait_exit 20 >/dev/null
else
    fail "no shell for the paste"
fi
ravok_kill
rm -f "$PASTE_SRC" "$PASTED"

# --- a key typed during a flood -------------------------------------------------
GOT="$E2E_TMP/got-key"
: > "$GOT"; chown "$USER_NAME" "$GOT"
printf 'yes 0123456789abcdefghijklmnopqrstuvwxyz | head -c 4000000000 & read -r -d $%s\\r%s line; date +%%s.%%N > %s; kill $!\n' "'" "'" "$GOT" \
    > "$E2E_TMP/flood.txt"
ssh_start -m "$(winepath -w "$E2E_TMP/flood.txt")"
WID=$(window_wait '127.0.0.1 - Ravokyn' 30)
if [ -n "$WID" ] && wait_for_text "$LOG" "0123456789abcdef" 30; then
    sleep 2
    window_focus "$WID"
    t0=$(now)
    xdotool type k
    xdotool key Return
    for i in $(seq 100); do [ -s "$GOT" ] && break; sleep 0.1; done
    if [ -s "$GOT" ]; then
        took=$($PY -c "print(round($(cat "$GOT") - $t0, 3))")
        check "a key typed during a flood reaches the server within half a second (${took}s)" \
            $PY -c "import sys; sys.exit(0 if $took < 0.5 else 1)"
    else
        fail "a key typed during a flood reaches the server"
    fi
else
    fail "no flood"
fi
ravok_kill

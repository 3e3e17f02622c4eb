#!/bin/bash
# Proves the protocol-1 test server right with a real client before any of our
# own code is tested against it: Debian's ssh1 (openssh-client-ssh1, OpenSSH
# 7.5) logs in by password, RSA key and TIS challenge with each cipher it can
# use, runs commands (output, exit status, stdin and EOF, compression, a pty
# with its size and a resize), forwards ports both ways, forwards X11 to a
# private Xvfb and the agent, and meets each hostile mode. ssh1client.py covers
# what ssh1 cannot drive: CryptoCard, Blowfish and the "none" cipher, a short
# RSA challenge, and the declines. Prints PASS/FAIL lines and ends with
# "N passed, N failed"; exits non-zero on any failure. Needs root (the test user).
set -u
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
export OPENSSL_CONF=$here/openssl-legacy.cnf
unset SSH_AUTH_SOCK SSH_AGENT_PID

passed=0
failed=0
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1${2:+ ($2)}"; failed=$((failed + 1)); }
check() {
    local name=$1; shift
    if "$@"; then
        pass "$name"
    else
        fail "$name" "rc=${rc:-}; last client stderr: $(tail -n 2 "$work/err" 2>/dev/null | tr -d '\r' | tr '\n' '|')"
    fi
}

work=$(mktemp -d /tmp/ssh1prove.XXXXXX)
chmod 755 "$work"
pids=()
servers=()
cleanup() {
    for s in "${servers[@]}"; do "$here/stop.sh" "$s"; done
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# ---- prerequisites: the peers come from scripts/lib/packages.txt, so a missing one fails
for prog in ssh1 ssh-keygen1 expect Xvfb xauth xdpyinfo mcookie ssh-agent ssh-add setsid; do
    command -v "$prog" >/dev/null || fail "prerequisite $prog" "not installed"
done
$py -c 'import Cryptodome' 2>/dev/null || fail "prerequisite python3-pycryptodome" "not importable"
if [ "$(id -u)" != 0 ]; then
    # ctest counts exit code 77 as a skip, with this line as its reason.
    echo "needs root: to create the test user and run shells as it"
    exit 77
fi
[ "$failed" = 0 ] || { echo "$passed passed, $failed failed"; exit 1; }
id peertest >/dev/null 2>&1 || useradd -m -s /bin/bash peertest
echo 'peertest:peertest-pw' | chpasswd

# ---- client material
ssh-keygen1 -q -t rsa1 -N '' -C prove-rsa1 -f "$work/id_rsa1" >/dev/null 2>&1
ssh-keygen1 -q -t rsa1 -N '' -C other-rsa1 -f "$work/other_rsa1" >/dev/null 2>&1
cat >"$work/askpass" <<EOF
#!/bin/sh
# Answers ssh1's prompts; WRONG_FIRST=N gives N wrong passwords first.
echo "\$*" >>"$work/askpass.log"
case "\$*" in
*Response:*) echo tis-answer; exit 0;;
esac
n=\$(cat "$work/askpass.count" 2>/dev/null || echo 0)
echo \$((n + 1)) >"$work/askpass.count"
if [ "\$n" -lt "\${WRONG_FIRST:-0}" ]; then echo wrong-pw; else echo peertest-pw; fi
EOF
chmod +x "$work/askpass"
head -c 1500000 /dev/urandom >"$work/blob"
chmod 644 "$work/blob"
blob_md5=$(md5sum <"$work/blob" | cut -d' ' -f1)

start_server() {  # start_server NAME [options...]: sets $port, log path in $log
    local name=$1; shift
    servers+=("$work/$name")
    port=$("$here/start.sh" "$work/$name" "$@") || { fail "start server $name"; return 1; }
    log=$work/$name/server.log
}

# ssh1 with the options that make it non-interactive and private to this run
ssh1_run() {  # ssh1_run PORT [ssh1 options...] -- COMMAND; stdout/err in $work/out, $work/err; rc in $rc
    local p=$1; shift
    rm -f "$work/askpass.count"
    env DISPLAY="${DISPLAY_FOR_SSH:-:0}" SSH_ASKPASS="$work/askpass" WRONG_FIRST="${WRONG_FIRST:-0}" \
        ${XAUTHORITY:+XAUTHORITY="$XAUTHORITY"} timeout 60 setsid -w \
        ssh1 -1 -F /dev/null -o StrictHostKeyChecking=no -o UserKnownHostsFile="$work/known_hosts" \
        -o GlobalKnownHostsFile=/dev/null -o BatchMode=no -o ConnectTimeout=10 -p "$p" \
        "$@" >"$work/out" 2>"$work/err" <"${SSH1_STDIN:-/dev/null}"
    rc=$?
}
has() { grep -qF -- "$2" "$1"; }
out_is() { [ "$(tr -d '\r' <"$work/out")" = "$1" ]; }
pw_only=(-o RSAAuthentication=no -o ChallengeResponseAuthentication=no)

start_server main --authorized-keys "$work/id_rsa1.pub" --ciphers 3des,blowfish,des,none \
    --probe-x11 --probe-agent v2 || exit 1
main_port=$port
main_log=$log

# ---- logins and commands, each cipher ssh1 can use
for c in 3des des; do
    : >"$main_log"
    ssh1_run "$main_port" -c "$c" "${pw_only[@]}" peertest@127.0.0.1 'echo out-$USER; echo err-line >&2; exit 3'
    check "ssh1 $c password login: command output, stderr and exit status 3" \
        eval 'out_is out-peertest && has "$work/err" err-line && [ $rc = 3 ] && has "$main_log" "] cipher $c " && has "$main_log" "auth password ok"'
    check "ssh1 $c: exit status sent, confirmation awaited" \
        eval 'grep -A1 "exit-status 3" "$main_log" | grep -q exit-confirmation'
    : >"$main_log"
    ssh1_run "$main_port" -c "$c" -i "$work/id_rsa1" -o PasswordAuthentication=no \
        -o ChallengeResponseAuthentication=no peertest@127.0.0.1 'echo rsa-login; exit 4'
    check "ssh1 $c RSA key login (ssh-keygen1 -t rsa1)" \
        eval 'out_is rsa-login && [ $rc = 4 ] && has "$main_log" "auth rsa response ok"'
done

: >"$main_log"
{ ssh1_run "$main_port" -c blowfish "${pw_only[@]}" peertest@127.0.0.1 'echo out-bf'; } 2>/dev/null
if [ "$rc" = 139 ] || grep -q 'error in libcrypto' "$work/err"; then
    echo "INFO ssh1 cannot run SSH-1 Blowfish on this OpenSSL (rc $rc, it crashes in BF_set_key); ssh1client.py covers Blowfish below"
else
    check "ssh1 blowfish password login" eval 'out_is out-bf && [ $rc = 0 ] && has "$main_log" "] cipher blowfish "'
fi

: >"$main_log"
ssh1_run "$main_port" -o RSAAuthentication=no -o PasswordAuthentication=no peertest@127.0.0.1 'echo tis-login'
check "ssh1 TIS challenge login (ChallengeResponseAuthentication)" \
    eval 'out_is tis-login && has "$work/askpass.log" "TIS challenge 4711" && has "$main_log" "auth tis response \"tis-answer\" ok"'

: >"$main_log"
WRONG_FIRST=2 ssh1_run "$main_port" "${pw_only[@]}" peertest@127.0.0.1 'echo third-time'
check "ssh1 password retries: two wrong, then right" \
    eval 'out_is third-time && [ $(grep -c "auth password wrong" "$main_log") = 2 ] && has "$main_log" "auth password ok"'

: >"$main_log"
ssh1_run "$main_port" -i "$work/other_rsa1" -o ChallengeResponseAuthentication=no peertest@127.0.0.1 'echo fallback'
check "ssh1 unknown RSA key refused, password accepted after it" \
    eval 'out_is fallback && has "$main_log" "auth rsa key-refused" && has "$main_log" "auth password ok"'

: >"$main_log"
SSH1_STDIN=$work/blob ssh1_run "$main_port" -C "${pw_only[@]}" peertest@127.0.0.1 "md5sum | cut -d' ' -f1; cat $work/blob"
check "ssh1 compression: 1.5 MB stdin up (EOF ends it) and 1.5 MB down" \
    eval '[ "$(head -n1 "$work/out")" = "$blob_md5" ] && [ "$(tail -c +34 "$work/out" | md5sum | cut -d" " -f1)" = "$blob_md5" ] && has "$main_log" "compression level=6" && has "$main_log" "] eof"'

# ---- pty, window size, exit status of a shell
cat >"$work/pty.exp" <<EOF
set timeout 20
spawn -noecho env TERM=xterm-256color DISPLAY=:0 SSH_ASKPASS=$work/askpass ssh1 -1 -F /dev/null \
    -o StrictHostKeyChecking=no -o UserKnownHostsFile=$work/known_hosts -o GlobalKnownHostsFile=/dev/null \
    -o RSAAuthentication=no -o ChallengeResponseAuthentication=no -p $main_port peertest@127.0.0.1
stty rows 30 columns 100 < \$spawn_out(slave,name)
expect "password: " { send "peertest-pw\r" } timeout { exit 2 }
expect "\\\$ " {} timeout { exit 3 }
send "echo T=\\\$TERM; stty size\r"
expect -re "T=xterm-256color\r\n30 100" { puts "\nGOT-INITIAL" } timeout { exit 4 }
stty rows 40 columns 120 < \$spawn_out(slave,name)
sleep 0.5
send "stty size\r"
expect -re "\r40 120\r" { puts "\nGOT-RESIZE" } timeout { exit 5 }
send "exit 7\r"
expect eof
catch wait result
puts "EXIT [lindex \$result 3]"
EOF
: >"$main_log"
expect "$work/pty.exp" >"$work/pty.out" 2>&1
check "ssh1 pty: terminal type, size and modes received" \
    eval 'has "$work/pty.out" GOT-INITIAL && grep -q "pty term=\"xterm-256color\" rows=30 cols=100 .*ISPEED=38400.*VINTR=3" "$main_log"'
check "ssh1 pty: window-size change reaches the shell" \
    eval 'has "$work/pty.out" GOT-RESIZE && has "$main_log" "window-size rows=40 cols=120"'
check "ssh1 shell on a pty: exit status 7" eval 'has "$work/pty.out" "EXIT 7" && has "$main_log" "exit-status 7"'

# ---- port forwarding both ways, 4 MB each through an echo server
$py "$here/tcpcheck.py" echo "$work/echo.port" &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/echo.port" ] && break; sleep 0.1; done
echo_port=$(cat "$work/echo.port")
free_port() { $py -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
lport=$(free_port)
rport=$(free_port)
: >"$main_log"
rm -f "$work/fwd-done"
ssh1_run "$main_port" "${pw_only[@]}" -v -L "127.0.0.1:$lport:127.0.0.1:$echo_port" \
    -R "$rport:127.0.0.1:$echo_port" peertest@127.0.0.1 \
    "for i in \$(seq 300); do [ -e $work/fwd-done ] && break; sleep 0.1; done; echo fwd-end" &
fwd_pid=$!
for _ in $(seq 100); do has "$main_log" "] exec " && break; sleep 0.1; done
sleep 0.5
check "ssh1 -L: 4 MB echoed through a local forwarding" \
    eval '$py "$here/tcpcheck.py" send "$lport" 4000000 >"$work/tcp.out"'
check "ssh1 -R: 4 MB echoed through a remote forwarding" \
    eval '$py "$here/tcpcheck.py" send "$rport" 4000000 >"$work/tcp.out"'
touch "$work/fwd-done"
wait "$fwd_pid"
# Both ends must see each channel closed: the server logs it, and ssh1 -v frees
# the channel before the session ends (not only in its clean-up at exit).
freed_early() { awk '/^Transferred:/ { exit } /channel [0-9]+: free: / && !/port listener/ { n++ } END { print n + 0 }' "$work/err"; }
check "forwarding: port-open, remote-forward, both channels closed by the handshake on both ends" \
    eval 'has "$main_log" "port-open 127.0.0.1:$echo_port ok" && has "$main_log" "remote-forward 127.0.0.1:$rport -> 127.0.0.1:$echo_port ok" && [ $(grep -c "closed in=4000000 out=4000000" "$main_log") = 2 ] && [ "$(freed_early)" = 2 ] && out_is fwd-end'

# ---- X11 forwarding to a private Xvfb
disp=47
while [ -e "/tmp/.X11-unix/X$disp" ] || [ -e "/tmp/.X$disp-lock" ]; do disp=$((disp + 1)); done
xauth -q -f "$work/xauth" add ":$disp" MIT-MAGIC-COOKIE-1 "$(mcookie)" 2>/dev/null
Xvfb ":$disp" -nolisten tcp -auth "$work/xauth" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$disp" ] && break; sleep 0.1; done
: >"$main_log"
DISPLAY_FOR_SSH=:$disp XAUTHORITY=$work/xauth ssh1_run "$main_port" "${pw_only[@]}" -X peertest@127.0.0.1 \
    'xdpyinfo | grep -m1 "vendor string"; sleep 1'
check "ssh1 -X: xdpyinfo in the session reaches the client's X server" \
    eval 'has "$work/out" "The X.Org Foundation" && has "$main_log" "x11-request proto=\"MIT-MAGIC-COOKIE-1\""'
check "server-opened X11 channel (--probe-x11) is answered by the X server" \
    has "$main_log" 'x11-probe reply success vendor="The X.Org Foundation"'

# ---- agent forwarding
eval "$(ssh-agent -a "$work/agent.sock")" >/dev/null
pids+=("$SSH_AGENT_PID")
ssh-keygen -q -t ed25519 -N '' -C prove-agent-key -f "$work/agent_key"
ssh-add -q "$work/agent_key" 2>/dev/null
: >"$main_log"
ssh1_run "$main_port" "${pw_only[@]}" -A peertest@127.0.0.1 'ssh-add -l; sleep 1'
unset SSH_AUTH_SOCK
check "ssh1 -A: ssh-add in the session lists the client's agent key" \
    eval 'has "$work/out" prove-agent-key && has "$main_log" "agent-request" && has "$main_log" "agent-open channel"'
check "server-opened agent channel (--probe-agent v2) gets the key list" \
    has "$main_log" 'agent-probe reply code=12 keys=1 comments="prove-agent-key"'

# ---- version 1.99 (offers both); ssh1 -1 stays on protocol 1
start_server v199 --proto 1.99 || exit 1
ssh1_run "$port" "${pw_only[@]}" peertest@127.0.0.1 'echo via-199'
check "SSH-1.99 server: ssh1 -1 logs in on protocol 1" eval 'out_is via-199 && has "$log" "cipher 3des"'

# ---- hostile modes against ssh1
hostile() {  # hostile NAME MODE AT EXPECT-IN-LOG EXPECT-IN-SSH1-STDERR
    local want_log=$4 want_err=$5
    start_server "h-$2-$3" --hostile "$2" --hostile-at "$3" --hostile-delay 0.3 || return
    ssh1_run "$port" "${pw_only[@]}" peertest@127.0.0.1 'sleep 3; echo not-reached'
    check "$1" eval '[ $rc = 255 ] && ! has "$work/out" not-reached && has "$log" "$want_log" && has "$work/err" "$want_err"'
}
hostile "ssh1 detects the crafted CRC compensation attack packet after login" crc-attack auth \
    'hostile answer: client disconnected: "crc32 compensation attack detected"' "crc32 compensation attack detected"
hostile "ssh1 detects the crafted CRC compensation attack packet in the session" crc-attack session \
    'hostile answer: client disconnected: "crc32 compensation attack detected"' "crc32 compensation attack detected"
hostile "ssh1 refuses a packet length of 262145" oversized session \
    'hostile answer: client disconnected: "Bad packet length 262145"' ""
hostile "ssh1 shows the server's DISCONNECT message" disconnect session \
    'disconnect "Test server says goodbye"' "Test server says goodbye"
# (ssh1 reports a close or a reset, depending on whether its next packet was already sent)
hostile "ssh1 sees the abrupt close" close auth "closed abruptly" ""

# ---- ssh1client.py: what ssh1 cannot drive
client() { $py "$here/ssh1client.py" --port "$1" "${@:2}" >"$work/out" 2>"$work/err"; rc=$?; }
for c in blowfish none 3des des; do
    : >"$main_log"
    client "$main_port" --cipher "$c" --compress 9 --stdin-file "$work/blob" --command 'md5sum | cut -d" " -f1; exit 6'
    check "ssh1client $c with compression 9: stdin, EOF and exit status 6" \
        eval 'out_is "$blob_md5" && [ $rc = 6 ] && has "$main_log" "] cipher $c " && has "$main_log" "compression level=9"'
done
: >"$main_log"
client "$main_port" --auth ccard --wrong-first 2 --command 'echo ccard-login'
check "ssh1client CryptoCard challenge: two wrong answers, then right" \
    eval 'out_is ccard-login && [ $(grep -c "auth ccard response \"wrong-ccard-answer\" wrong" "$main_log") = 2 ] && has "$main_log" "auth ccard response \"ccard-answer\" ok"'
: >"$main_log"
client "$main_port" --auth tis --wrong-first 1 --command 'echo tis-login'
check "ssh1client TIS challenge: one wrong answer, then right" \
    eval 'out_is tis-login && has "$main_log" "auth tis response \"wrong-tis-answer\" wrong" && has "$main_log" "auth tis response \"tis-answer\" ok"'
: >"$main_log"
client "$main_port" --pty vt100 --size 25x90 --resize 50x132 --command 'stty size; sleep 0.8; stty size'
check "ssh1client pty request and window size" \
    eval '[ "$(tr -d "\r" <"$work/out")" = "$(printf "25 90\n50 132")" ] && has "$main_log" "window-size rows=50 cols=132"'

start_server short --authorized-keys "$work/id_rsa1.pub" --rsa-challenge-short || exit 1
client "$port" --auth rsa --key "$work/id_rsa1" --command 'echo short-challenge'
check "RSA challenge with a leading zero byte arrives as 31 bytes and still verifies" \
    eval 'out_is short-challenge && has "$work/err" "challenge of 31 bytes" && has "$log" "auth rsa response ok"'

start_server refuse --auth-methods password,tis,ccard --refuse tis,pty,compression --max-auth-tries 3 || exit 1
client "$port" --auth tis --wrong-first 5 --command true
check "refused method: TIS in the mask but declined; too many failures disconnect" \
    eval 'has "$work/err" "auth tis declined by server" && has "$work/err" "Too many authentication failures" && [ $rc = 255 ]'
client "$port" --auth password --pty vt100 --compress 6 --command 'echo refused-ok'
check "refused pty and compression: the session goes on without them" \
    eval 'out_is refused-ok && has "$work/err" "pty refused" && has "$work/err" "compression refused"'
ssh1_run "$port" -i "$work/id_rsa1" -o ChallengeResponseAuthentication=no peertest@127.0.0.1 'echo no-rsa'
check "RSA left out of the mask: ssh1 goes straight to the password" \
    eval 'out_is no-rsa && ! has "$log" "auth rsa"'

for expected in "crc-attack:crc32 compensation attack detected" "oversized:bad packet length 262145" \
            "disconnect:server disconnected: Test server says goodbye" "close:connection closed by server"; do
    mode=${expected%%:*}
    start_server "pc-$mode" --hostile "$mode" --hostile-at session --hostile-delay 0.2 || continue
    client "$port" --command 'sleep 3'
    check "ssh1client sees hostile mode $mode" eval '[ $rc = 255 ] && has "$work/err" "error: ${expected#*:}"'
done

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]

#!/bin/bash
# SSH protocol 1 in the window program against the protocol-1 test server
# (tests/ssh1, proven against Debian's ssh1 by its prove_server.sh): a
# password login under each cipher with a command's exit status, the RSA key
# file with its passphrase, an agent key from zintrel.exe (staged beside
# ravok.exe) with agent forwarding, TIS and CryptoCard challenges answered
# wrongly and then rightly, a shell on a pty resized by the terminal, a
# crafted CRC compensation attack and an oversized packet length ending the
# session with their errors, and a local and a remote forwarding each
# carrying 16 MB both ways, hashed at both ends. What the terminal showed is
# read from the session's raw log, what the server saw from its own log.
# Needs root (the server runs the shells as the test user).
. "$(dirname "$0")/lib.sh"
registry_clean

S1="$ROOT/tests/ssh1"
FIX="$ROOT/tests/keys/fixtures"
if [ "$(id -u)" -ne 0 ]; then
    skip "ssh1 e2e" "needs root: the test server runs the shells as the test user"
    exit 0
fi
if ! $PY -c 'import Cryptodome' 2>/dev/null; then
    skip "ssh1 e2e" "peer missing: python3-pycryptodome"
    exit 0
fi
id peertest >/dev/null 2>&1 || useradd -m -s /bin/bash peertest
echo 'peertest:peertest-pw' | chpasswd

LOG="$E2E_TMP/session.log"
set_default LogType REG_DWORD 2
set_default LogFileName REG_SZ "$(winepath -w "$LOG")"
set_default LogFileClash REG_DWORD 1
set_default WarnOnClose REG_DWORD 0
set_default UserName REG_SZ peertest
set_default SshProt REG_DWORD 0
set_default TermWidth REG_DWORD 80
set_default TermHeight REG_DWORD 24
set_default TerminalType REG_SZ xterm

cat "$FIX/rsa1-enc.key.pub" "$FIX/rsa1.key.pub" >"$E2E_TMP/authorized_keys"
# server_start NAME [options...]: the test server in the background; sets PORT and SLOG.
server_start() {
    local name="$1"; shift
    PORT=$("$S1/start.sh" "$E2E_TMP/$name" "$@") || { fail "the ssh1 test server $name started"; return 1; }
    E2E_PIDS+=("$(cat "$E2E_TMP/$name/pid")")
    SLOG="$E2E_TMP/$name/server.log"
}
# connect [ravok options...]: starts the program on the current server and
# says yes to the host key when it is asked (once per server port), until
# the server has the session key; sets WID.
connect() {
    rm -f "$LOG"
    : >"$SLOG"
    ravok_start -ssh 127.0.0.1 -P "$PORT" "$@"
    local i
    for i in $(seq 300); do
        in_log "] cipher " && break
        if xdotool search --name '^Ravokyn Security Alert$' >/dev/null 2>&1; then
            sleep 0.5
            wintext click "Ravokyn Security Alert" Yes >/dev/null
        fi
        sleep 0.1
    done
    WID=$(window_wait '127.0.0.1 - Ravokyn' 20)
}
# answer PROMPT TEXT: waits for the prompt in the session log and types the answer.
answer() {
    wait_for_text "$LOG" "$1" 20 || return 1
    type_line "$2"
}
in_log() { grep -qaF -- "$1" "$SLOG"; }
# fatal_box TEXT: the session's end is reported in the error box with TEXT;
# after OK the window stays inactive, and closing it ends the program with
# code 1.
fatal_box() {
    window_wait '^Ravokyn Fatal Error$' 20 >/dev/null || { echo "  no box: $(window_titles | tr '\n' '|')" >&2; return 1; }
    local got; got=$(wintext text 'Ravokyn Fatal Error' | tr '\n' ' ')
    wintext click 'Ravokyn Fatal Error' OK >/dev/null
    window_wait '^Ravokyn \(inactive\)$' 10 >/dev/null && wintext close 'Ravokyn (inactive)'
    echo "$got" | grep -qF -- "$1" || { echo "  the box says: $got" >&2; return 1; }
    test "$(ravok_wait_exit 15)" = 1
}
# exit_box CODE: the same for the end with the remote command's exit code.
exit_box() { fatal_box "Session ended with exit code $1"; }
# shown TEXT [seconds]: the terminal has shown TEXT.
shown() { wait_for_text "$LOG" "$1" "${2:-20}"; }

server_start main --authorized-keys "$E2E_TMP/authorized_keys" --ciphers 3des,blowfish,des || exit 0

# --- each cipher: password login, output, exit status ------------------------
set_default RemoteCommand REG_SZ 'echo cipher-$((6*7)); exit 3'
for c in 3des blowfish des; do
    case $c in
        3des) order="3des,blowfish,aes,WARN,des" ;;
        blowfish) order="blowfish,3des,aes,WARN,des" ;;
        des) order="des,3des,blowfish,aes,WARN" ;;
    esac
    set_default Cipher REG_SZ "$order"
    connect
    check "$c: the window opens" test -n "$WID"
    check "$c: the password is asked" answer "peertest@127.0.0.1's password: " peertest-pw
    check "$c: the command's output arrives" shown "cipher-42"
    check "$c: the exit status 3 is reported, then the program ends (code 1)" exit_box 3
    check "$c: the server used $c" in_log "] cipher $c client-flags=1"
    check "$c: the server sent exit status 3 and had it confirmed" sh -c "grep -A1 'exit-status 3' '$SLOG' | grep -q exit-confirmation"
    ravok_kill
done
set_default Cipher REG_SZ "aes,blowfish,3des,WARN,des"

# --- the RSA key file with its passphrase ------------------------------------
set_default RemoteCommand REG_SZ 'echo key-login-$((2+2))'
connect -i "$(winepath -w "$FIX/rsa1-enc.key")"
check "key file: the passphrase is asked" answer 'Passphrase for key "' fixture-pass
check "key file: the login succeeds" shown "key-login-4"
check "key file: the server checked our RSA response" in_log "auth rsa response ok"
ravok_kill

# --- an agent key from zintrel.exe, and agent forwarding ---------------------
setsid sh -c 'cd "$1" && exec timeout 300 wine ./zintrel.exe "$2"' zintrel "$PROGRAM_DIR" \
    "$(winepath -w "$FIX/rsa1.key")" >"$E2E_TMP/zintrel.out" 2>&1 &
ZPID=$!
E2E_GROUPS+=("$ZPID")
for i in $(seq 100); do
    [ "$(cd "$PROGRAM_DIR" && timeout 10 wine ./agentprobe.exe present 2>/dev/null | tr -d '\r')" = present ] && break
    sleep 0.2
done
server_start agent --authorized-keys "$E2E_TMP/authorized_keys" --probe-agent v1 --probe-delay 0.3 || exit 0
set_default RemoteCommand REG_SZ 'sleep 2; echo agent-login-$((3+3))'
connect -A
check "agent: logged in with the agent's key" shown 'from agent'
check "agent: the login names the key" grep -qaF 'Authenticated using RSA key "' "$LOG"
check "agent: the session runs" shown "agent-login-6"
check "agent: the server checked the agent's RSA response" in_log "auth rsa response ok"
check "agent: the server's request through the forwarded agent got the key list" in_log "agent-probe reply code=2 keys=1"
ravok_kill
kill -- "-$ZPID" 2>/dev/null

# --- TIS and CryptoCard challenges -------------------------------------------
set_default AuthTIS REG_DWORD 1
set_default RemoteCommand REG_SZ 'echo challenged-$((4+4))'
for m in tis ccard; do
    case $m in
        tis) challenge="TIS challenge 4711"; right=tis-answer ;;
        ccard) challenge="CryptoCard challenge 0815"; right=ccard-answer ;;
    esac
    server_start "$m" --auth-methods "$m,password" || continue
    connect
    check "$m: the challenge is shown as the prompt" answer "$challenge" "wrong-answer"
    check "$m: a wrong answer is refused" shown "Access denied"
    sleep 0.5
    type_line "$right"
    check "$m: the right answer logs in" shown "challenged-8"
    check "$m: the server saw both answers" sh -c "grep -q 'auth $m response \"wrong-answer\" wrong' '$SLOG' && grep -q 'auth $m response \"$right\" ok' '$SLOG'"
    ravok_kill
done
set_default AuthTIS REG_DWORD 0

# --- a shell on a pty: resize and exit status --------------------------------
server_start shell || exit 0
set_default RemoteCommand REG_SZ ''
connect
check "shell: the password is asked" answer "password: " peertest-pw
check "shell: the shell prompts" shown 'peertest@'
sleep 0.5
type_line 'echo S$((1)); stty size; echo E$((1))'
shown E1 10
check "shell: the pty has the terminal's size (got '$(between S1 E1)')" test "$(between S1 E1)" = "24 80"
type_line "printf '\\033[8;30;100t'"
sleep 1.5
type_line 'echo S$((2)); stty size; echo E$((2))'
shown E2 10
check "shell: a resize of the terminal reaches the server (got '$(between S2 E2)')" test "$(between S2 E2)" = "30 100"
check "shell: the server logged the new size" in_log "window-size rows=30 cols=100"
type_line 'exit 7'
check "shell: the exit status 7 is reported, then the program ends (code 1)" exit_box 7
check "shell: exit status 7 sent and confirmed" sh -c "grep -A1 'exit-status 7' '$SLOG' | grep -q exit-confirmation"
ravok_kill

# --- hostile servers: the attack detector and the length bound in the path --
set_default RemoteCommand REG_SZ 'sleep 5; echo not-reached'
for h in "crc-attack:Network attack (CRC compensation) detected!" \
         "oversized:Extremely large packet length from server suggests data stream corruption"; do
    mode=${h%%:*}
    server_start "h-$mode" --hostile "$mode" --hostile-at session --hostile-delay 0.5 || continue
    connect
    check "$mode: the password is asked" answer "password: " peertest-pw
    check "$mode: the session ends with \"${h#*:}\"" fatal_box "${h#*:}"
    check "$mode: the server's packet was sent, nothing after it shown" \
        sh -c "grep -q 'hostile $mode at session' '$SLOG' && ! grep -qa not-reached '$LOG'"
    ravok_kill
done

# --- local and remote forwarding, 16 MB each way -----------------------------
SIZE=16777216
free_port() { $PY -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
$PY "$S1/tcpcheck.py" sink "$E2E_TMP/sink.port" >"$E2E_TMP/sink.out" 2>&1 &
E2E_PIDS+=($!)
$PY "$S1/tcpcheck.py" source "$E2E_TMP/source.port" "$SIZE" >"$E2E_TMP/source.out" 2>&1 &
E2E_PIDS+=($!)
for i in $(seq 50); do [ -s "$E2E_TMP/sink.port" ] && [ -s "$E2E_TMP/source.port" ] && break; sleep 0.1; done
SINK=$(cat "$E2E_TMP/sink.port")
SOURCE=$(cat "$E2E_TMP/source.port")
L_UP=$(free_port); L_DOWN=$(free_port); R_UP=$(free_port); R_DOWN=$(free_port)
server_start fwd || exit 0
set_default RemoteCommand REG_SZ 'sleep 300'
connect -L "$L_UP:127.0.0.1:$SINK" -L "$L_DOWN:127.0.0.1:$SOURCE" -R "$R_UP:127.0.0.1:$SINK" -R "$R_DOWN:127.0.0.1:$SOURCE"
check "forwarding: the password is asked" answer "password: " peertest-pw
check "forwarding: the session runs" wait_for_text "$SLOG" '] exec "sleep 300"' 20
check "forwarding: both remote forwardings were granted" sh -c "[ \$(grep -c 'remote-forward .* ok' '$SLOG') = 2 ]"
# transfer NAME MODE PORT: one stream through a forwarding, hashed at both ends.
transfer() {
    local out="$E2E_TMP/$1.out" want peer
    if [ "$2" = upload ]; then
        timeout 120 $PY "$S1/tcpcheck.py" upload "$3" "$SIZE" >"$out" 2>&1
        peer="$E2E_TMP/sink.out"
    else
        timeout 120 $PY "$S1/tcpcheck.py" download "$3" >"$out" 2>&1
        peer="$E2E_TMP/source.out"
    fi
    want=$(awk '{print $2, $3}' "$out")
    [ "${want%% *}" = "$SIZE" ] || { echo "  $1: $(cat "$out")" >&2; return 1; }
    local i
    # The sender is done when its last byte left; the other end still reads
    # what the forwarding carries, which on a busy machine takes a while.
    for i in $(seq 600); do grep -qF -- "$want" "$peer" && return 0; sleep 0.1; done
    echo "  $1: sent/got $want; the other end: $(tr '\n' '|' <"$peer")" >&2
    return 1
}
check "forwarding: 16 MB up through the local forwarding arrive intact" transfer l-up upload "$L_UP"
check "forwarding: 16 MB down through the local forwarding arrive intact" transfer l-down download "$L_DOWN"
check "forwarding: 16 MB up through the remote forwarding arrive intact" transfer r-up upload "$R_UP"
check "forwarding: 16 MB down through the remote forwarding arrive intact" transfer r-down download "$R_DOWN"
check "forwarding: the server saw four channels closed by the handshake" \
    sh -c "for i in \$(seq 50); do [ \$(grep -c 'closed in=' '$SLOG') = 4 ] && exit 0; sleep 0.1; done; exit 1"
ravok_kill
registry_clean

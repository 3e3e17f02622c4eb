#!/bin/bash
# zintrel.exe under Wine, asked by the program's own agent client
# (agentprobe.exe): keys from the command line with one passphrase asked
# once for three encrypted files (after a wrong one), the old-format notice,
# both protocol versions' key lists, signatures checked here with Python's
# cryptography, an SSH-1 challenge, the key list from the tray menu with a
# control-laden comment made visible, Add Key and Remove Key there, and Exit
# from the tray menu.
. "$(dirname "$0")/lib.sh"

FIX="$ROOT/tests/keys/fixtures"
wfix() { echo "Z:$FIX/$1"; }
probe() { (cd "$PROGRAM_DIR" && timeout 30 wine ./agentprobe.exe "$@" 2>/dev/null | tr -d '\r'); }

ZRC="$E2E_TMP/zintrel.rc"
(cd "$PROGRAM_DIR" && timeout 300 wine ./zintrel.exe "$(wfix rsa2048-enc.rvk)" "$(wfix rsa2048b-enc.rvk)" \
    "$(wfix dsa1024-ctrl.rvk)" "$(wfix rsa1-enc.key)" "$(wfix rsa2048-v1.rvk)" >"$E2E_TMP/zintrel.out" 2>&1
 echo $? >"$ZRC") &
E2E_PIDS+=($!)

# The passphrase is asked for the first encrypted key; a wrong one is asked again.
PP=$(window_wait '^Zintrel: Enter Passphrase$' 30)
check "the passphrase is asked for" test -n "$PP"
check "the question names the key" grep -qx 'rsa2048 fixture' <(wintext text 'Zintrel: Enter Passphrase')
window_focus "$PP"; sleep 0.3
xdotool type --delay 30 'not it'; xdotool key Return
sleep 1
check "a wrong passphrase is asked again" grep -q '^Wrong passphrase' <(wintext text 'Zintrel: Enter Passphrase')
PP=$(window_wait '^Zintrel: Enter Passphrase$' 10)
window_focus "$PP"; sleep 0.3
xdotool type --delay 30 'fixture-pass'; xdotool key Return

# The old-format file's notice; loading goes on after OK.
OLD=$(window_wait '^Zintrel Key File Warning$' 30)
check "the old-format notice is shown" test -n "$OLD"
check "the notice names Zintrel" grep -q 'Future versions of' <(wintext text 'Zintrel Key File Warning')
wintext click 'Zintrel Key File Warning' OK >/dev/null
window_gone '^Zintrel Key File Warning$' 10
sleep 0.5
check "the shared passphrase opened the other encrypted files without asking" \
    window_gone '^Zintrel: Enter Passphrase$' 2

check "the agent is found" test "$(probe present)" = present
LIST2=$(probe list2)
echo "$LIST2" | cut -c1-100 >&2
pub_blob() { awk '{print $2}' "$FIX/$1"; }
check "three SSH-2 keys, in the order loaded" test "$(echo "$LIST2" | awk '{print $2}' | tr '\n' ' ')" = \
    "$(pub_blob rsa2048.pem.pub) $(pub_blob rsa2048b.pem.pub) $(pub_blob dsa1024.pem.pub) "
check "the control-laden comment arrives as it is, shown visibly" \
    grep -qxF 'ssh-dss '"$(pub_blob dsa1024.pem.pub)"' k ^[]0;x^G^[[2J' <<<"$LIST2"

# Signatures by each key over the same data, verified outside the program.
for n in 0 1 2; do
    SIG=$(probe sign2 $n 'e2e data to sign')
    BLOB=$(echo "$LIST2" | sed -n "$((n + 1))p" | awk '{print $2}')
    check "key $n signs, and the signature verifies" $PY - "$BLOB" "$SIG" 'e2e data to sign' <<'PY'
import base64, struct, sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import dsa, padding, rsa
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature
def strings(b):
    out = []
    while b:
        n = struct.unpack('>I', b[:4])[0]; out.append(b[4:4 + n]); b = b[4 + n:]
    return out
blob = strings(base64.b64decode(sys.argv[1])); sig = strings(bytes.fromhex(sys.argv[2])); data = sys.argv[3].encode()
num = lambda b: int.from_bytes(b, 'big')
assert blob[0] == sig[0], (blob[0], sig[0])
if blob[0] == b'ssh-rsa':
    key = rsa.RSAPublicNumbers(num(blob[1]), num(blob[2])).public_key()
    key.verify(sig[1], data, padding.PKCS1v15(), hashes.SHA1())
else:
    p, q, g, y = map(num, blob[1:5])
    key = dsa.DSAPublicNumbers(y, dsa.DSAParameterNumbers(p, q, g)).public_key()
    key.verify(encode_dss_signature(num(sig[1][:20]), num(sig[1][20:])), data, hashes.SHA1())
PY
done

LIST1=$(probe list1)
MOD=$(awk '{print $3}' "$FIX/rsa1-enc.key.pub")
check "one SSH-1 key, the one ssh-keygen1 made" $PY -c "import sys; f = sys.argv[1].split(); assert int(f[2], 16) == int(sys.argv[2]) and ' '.join(f[3:]) == 'rsa1 encrypted fixture'" "$LIST1" "$MOD"
check "the SSH-1 key answers a challenge" test "$(probe challenge1 0)" = "response ok"

# The tray menu: View Keys shows the keys with fingerprints and visible comments.
# Under Wine the menu gets no keyboard focus (the window that owns it is
# hidden), so its items are clicked: Add Key, View Keys, a separator, Exit.
tray_pick() {  # tray_pick add|view|exit
    local tray menu i w h y last=
    tray=$(window_wait '^Wine System Tray$' 10) || return 1
    xdotool mousemove --window "$tray" 10 10 click 3
    # The icon's tooltip is a visible zintrel window too: the menu is the
    # tallest one, taken once its size stays the same for a tenth of a second.
    for i in $(seq 50); do
        menu= h=0
        for w in $(xdotool search --onlyvisible --class zintrel 2>/dev/null); do
            y=$(xdotool getwindowgeometry "$w" 2>/dev/null | awk '/Geometry/ {split($2, g, "x"); print g[2]}')
            [ "${y:-0}" -gt "$h" ] && { h=$y; menu=$w; }
        done
        [ -n "$menu" ] && [ "$h" -gt 40 ] && [ "$menu:$h" = "$last" ] && break
        last=$menu:$h
        sleep 0.1
    done
    [ -n "$menu" ] && [ "$h" -gt 40 ] || return 1
    case "$1" in add) y=12 ;; view) y=29 ;; exit) y=$((h - 11)) ;; esac
    xdotool mousemove --window "$menu" 40 "$y"
    sleep 0.1
    xdotool click 1
}
tray_pick view
KL=$(window_wait '^Zintrel Key List$' 10)
check "View Keys opens the key list" test -n "$KL"
KEYS=$(wintext items 'Zintrel Key List')
echo "$KEYS" >&2
check "the list has the SSH-1 key" grep -q '^ssh1 1024 [0-9a-f:]*'$'\t''rsa1 encrypted fixture$' <<<"$KEYS"
check "the list has the RSA keys" test "$(grep -c '^ssh-rsa 2048 [0-9a-f:]*'$'\t''rsa2048 ' <<<"$KEYS")" = 2
check "the comment's control characters are made visible" grep -qF $'\t''k ^[]0;x^G^[[2J' <<<"$KEYS"
MD5=$(ssh-keygen -l -E md5 -f "$FIX/rsa2048.pem.pub" | awk '{print $2}' | sed 's/^MD5://')
check "the fingerprint is the one ssh-keygen gives" grep -qF "ssh-rsa 2048 $MD5"$'\t''rsa2048 fixture' <<<"$KEYS"

# Add Key from the list: the file chooser, then the key in the list and
# offered to clients.
wintext click 'Zintrel Key List' 'Add Key' >/dev/null
CHOOSER=$(window_wait '^Select Private Key File$' 10)
check "Add Key asks for a file" test -n "$CHOOSER"
window_focus "$CHOOSER"; sleep 0.5
# The chooser wants the Windows form of the path (backslashes).
xdotool type --delay 20 "$(winepath -w "$FIX/rsa1.key" 2>/dev/null)"; xdotool key Return
window_gone '^Select Private Key File$' 10
sleep 0.5
KEYS=$(wintext items 'Zintrel Key List')
check "the added key is listed" grep -q $'\t''rsa1 fixture$' <<<"$KEYS"
check "and offered" test "$(probe list1 | wc -l)" = 2

# Remove Key takes the selected one (the first: an SSH-1 key) away.
xdotool mousemove --window "$KL" 40 20 click 1; sleep 0.3
wintext click 'Zintrel Key List' 'Remove Key' >/dev/null; sleep 0.5
check "Remove Key leaves one SSH-1 key" test "$(probe list1 | wc -l)" = 1
check "and the list shows four keys" test "$(wintext items 'Zintrel Key List' | wc -l)" = 4

wintext click 'Zintrel Key List' Close >/dev/null
check "the key list closes" window_gone '^Zintrel Key List$' 10

# Exit from the tray menu ends the agent; it is then gone for clients.
tray_pick exit
for i in $(seq 100); do [ -s "$ZRC" ] && break; sleep 0.1; done
check "Exit ends zintrel.exe" test "$(cat "$ZRC" 2>/dev/null)" = 0
check "and clients find no agent" test "$(probe present)" = absent

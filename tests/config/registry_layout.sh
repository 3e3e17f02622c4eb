#!/bin/bash
# Runs the store probe under Wine, then reads what it stored from outside the
# program with "wine reg query": key paths, value names, kinds and escaping.
set -u
probe="$1"
out=$(wine "$probe" 2>&1 | tr -d '\r')
echo "$out"
rc=0
echo "$out" | grep -q '^FAIL' && rc=1

query() { wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v n="$2" '$1 == n { $1 = ""; sub(/^ +/, ""); print }'; }
expect() {  # expect KEY VALUE-NAME "KIND DATA"
    local got; got=$(query "$1" "$2")
    if [ "$got" = "$3" ]; then echo "PASS $2 = $3"; else echo "FAIL $1 $2: got [$got], want [$3]"; rc=1; fi
}
S='HKCU\Software\Quenmoor\Ravok\Sessions\%2Ex%20y'
expect "$S" Present "REG_DWORD 0x1"
expect "$S" HostName "REG_SZ example.host"
expect "$S" Protocol "REG_SZ ssh"
expect "$S" PortNumber "REG_DWORD 0x8ae"
expect "$S" TermWidth "REG_DWORD 0x84"
expect "$S" CloseOnExit "REG_DWORD 0x0"
expect "$S" FontHeight "REG_DWORD 0xa"
expect "$S" Font "REG_SZ Courier New"
expect "$S" Environment 'REG_SZ A=1,B=2\=x,'
expect "$S" Colour5 "REG_SZ 0,255,0"
expect 'HKCU\Software\Quenmoor\Ravok\SshHostKeys' 'ssh-rsa@22:my.host' "REG_SZ 0x23,0xabc"
kind=$(query "$S" ProxyPassword | awk '{print $1}')
if [ "$kind" = REG_BINARY ]; then echo "PASS ProxyPassword is protected"; else echo "FAIL ProxyPassword kind [$kind]"; rc=1; fi
# The stored bytes themselves (reg prints a binary value as hex), not its text,
# must hold something and not the password, in ANSI or in UTF-16.
if /usr/bin/python3 - "$(query "$S" ProxyPassword | awk '{print $2}')" <<'PY'; then
import sys
stored = bytes.fromhex(sys.argv[1])
plain = b"secret-pw"
sys.exit(0 if stored and plain not in stored and plain.decode().encode("utf-16-le") not in stored else 1)
PY
    echo "PASS ProxyPassword holds no clear password"
else
    echo "FAIL ProxyPassword is empty or holds the password in the clear"; rc=1
fi
wine "$probe" >/dev/null 2>&1  # leaves the same state; then clean it away
exit $rc

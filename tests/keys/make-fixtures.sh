#!/bin/bash
# Makes the key-file fixtures in tests/keys/fixtures once: fresh keys from
# ssh-keygen (PEM) and ssh-keygen1 (SSH-1 files), turned into this program's
# formats by keytool. The tests only read what this wrote; run it again to
# replace every key.
set -eu
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
OUT="$HERE/fixtures"
PASS=fixture-pass
export OPENSSL_CONF="$HERE/openssl-legacy.cnf"

cmake -S "$ROOT" -B "$ROOT/build/native" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$ROOT/build/native" keytool >/dev/null
KEYTOOL="$ROOT/build/native/tests/keys/keytool"

rm -rf "$OUT"
mkdir -p "$OUT"
cd "$OUT"

# The PEM keys and their OpenSSH public lines (the tests' independent view
# of each key).
ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -C 'rsa2048 fixture' -f rsa2048.pem
ssh-keygen -q -t dsa -b 1024 -m PEM -N '' -C 'dsa1024 fixture' -f dsa1024.pem
ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -C 'rsa2048 second' -f rsa2048b.pem

# SSH-2 files: both algorithms, clear and encrypted, and the old version.
"$KEYTOOL" ssh2 rsa2048.pem rsa2048.rvk -c 'rsa2048 fixture'
"$KEYTOOL" ssh2 rsa2048.pem rsa2048-enc.rvk -c 'rsa2048 fixture' -p "$PASS"
"$KEYTOOL" ssh2 dsa1024.pem dsa1024.rvk -c 'dsa1024 fixture'
"$KEYTOOL" ssh2 dsa1024.pem dsa1024-enc.rvk -c 'dsa1024 fixture' -p "$PASS"
"$KEYTOOL" ssh2 rsa2048b.pem rsa2048b-enc.rvk -c 'rsa2048 second' -p "$PASS"
"$KEYTOOL" ssh2 rsa2048.pem rsa2048-v1.rvk -c 'rsa2048 fixture' -v 1
"$KEYTOOL" ssh2 rsa2048.pem rsa2048-v1-hash.rvk -c 'rsa2048 fixture' -v 1 --hash
"$KEYTOOL" ssh2 dsa1024.pem dsa1024-v1-enc.rvk -c 'dsa1024 fixture' -p "$PASS" -v 1
# A comment that would retitle and clear a terminal shown raw.
"$KEYTOOL" ssh2 dsa1024.pem dsa1024-ctrl.rvk -c $'k \033]0;x\007\033[2J'

# SSH-1 files: two from ssh-keygen1 itself, one written by keytool (which
# ssh-keygen1 must read back).
ssh-keygen1 -q -t rsa1 -b 1024 -N '' -C 'rsa1 fixture' -f rsa1.key
ssh-keygen1 -q -t rsa1 -b 1024 -N "$PASS" -C 'rsa1 encrypted fixture' -f rsa1-enc.key
"$KEYTOOL" ssh1 rsa2048.pem rsa2048-ssh1-enc.key -c 'rsa2048 as ssh1' -p "$PASS"
ssh-keygen1 -y -P "$PASS" -f rsa2048-ssh1-enc.key > rsa2048-ssh1-enc.key.pub
ssh-keygen1 -y -P "$PASS" -f rsa1-enc.key >/dev/null

chmod 644 ./*
ls -l

#!/bin/bash
# Makes the key-file fixtures in tests/keys/fixtures once: fresh keys from
# ssh-keygen (PEM, PKCS #8 and OpenSSH's own format), OpenSSL (the old
# encrypted PEM form, PKCS #8 under other ciphers) and ssh-keygen1 (SSH-1
# files), turned into this program's formats by keytool. The tests only
# read what this wrote; run it again to replace every key.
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

# --- Other programs' formats. Every key is written in several forms; the
# OpenSSH public line (KEY.pub, from ssh-keygen -y) is the tests' view of it.

# A copy of a key file rewritten by ssh-keygen in another format, with
# another passphrase (ssh-keygen -p rewrites in place).
convert() { # FROM FROM-PASS TO TO-PASS FORMAT...
    cp "$1" "$3"
    chmod 600 "$3"
    ssh-keygen -q -p -P "$2" -N "$4" "${@:5}" -f "$3" >/dev/null
}

# RSA and DSA: the PEM keys above in OpenSSH's format, in PKCS #8, and
# encrypted PEM (ssh-keygen: AES-128-CBC; OpenSSL: triple DES, AES-256).
for k in rsa2048 dsa1024; do
    convert $k.pem '' $k-openssh.key ''
    convert $k.pem '' $k-openssh-enc.key "$PASS"
    # PEM has no comment; OpenSSH's format keeps one.
    ssh-keygen -q -c -C "$k fixture" -P '' -f $k-openssh.key >/dev/null
    ssh-keygen -q -c -C "$k fixture" -P "$PASS" -f $k-openssh-enc.key >/dev/null
    convert $k.pem '' $k.p8 '' -m PKCS8
    convert $k.pem '' $k-enc.p8 "$PASS" -m PKCS8
    convert $k.pem '' $k-enc.pem "$PASS" -m PEM
done
openssl rsa -traditional -des3 -passout pass:"$PASS" -in rsa2048.pem -out rsa2048-des3.pem 2>/dev/null
openssl dsa -aes256 -passout pass:"$PASS" -in dsa1024.pem -out dsa1024-aes256.pem 2>/dev/null

# ECDSA on the three curves and Ed25519: made in OpenSSH's format (the
# default), clear and encrypted; ECDSA also as PEM and PKCS #8.
for b in 256 384 521; do
    ssh-keygen -q -t ecdsa -b $b -N '' -C "ecdsa$b fixture" -f ecdsa$b.key
    convert ecdsa$b.key '' ecdsa$b-enc.key "$PASS"
    convert ecdsa$b.key '' ecdsa$b.pem '' -m PEM
    convert ecdsa$b.key '' ecdsa$b-enc.pem "$PASS" -m PEM
    convert ecdsa$b.key '' ecdsa$b.p8 '' -m PKCS8
    convert ecdsa$b.key '' ecdsa$b-enc.p8 "$PASS" -m PKCS8
done
ssh-keygen -q -t ed25519 -N '' -C 'ed25519 fixture' -f ed25519.key
convert ed25519.key '' ed25519-enc.key "$PASS"
# OpenSSL's old encrypted EC keys; an EC key behind the curve's parameters
# block, and one without its public point.
openssl ec -aes256 -passout pass:"$PASS" -in ecdsa384.pem -out ecdsa384-aes256.pem 2>/dev/null
openssl ec -des3 -passout pass:"$PASS" -in ecdsa521.pem -out ecdsa521-des3.pem 2>/dev/null
{ openssl ecparam -name prime256v1; cat ecdsa256.pem; } > ecdsa256-params.pem
openssl ec -no_public -in ecdsa256.pem -out ecdsa256-nopub.pem 2>/dev/null
# Ed25519 in PKCS #8 (which ssh-keygen does not write), clear and under
# PBES2 with AES-256 and HMAC-SHA-512; ECDSA under triple DES and HMAC-SHA-1.
/usr/bin/python3 - ed25519.key ed25519.p8 <<'PY'
import sys
from cryptography.hazmat.primitives import serialization as s
key = s.load_ssh_private_key(open(sys.argv[1], 'rb').read(), None)
open(sys.argv[2], 'wb').write(key.private_bytes(s.Encoding.PEM, s.PrivateFormat.PKCS8, s.NoEncryption()))
PY
openssl pkcs8 -topk8 -v2 aes-256-cbc -v2prf hmacWithSHA512 -passout pass:"$PASS" -in ed25519.p8 \
    -out ed25519-enc.p8
openssl pkcs8 -topk8 -v2 des3 -v2prf hmacWithSHA1 -passout pass:"$PASS" -in ecdsa384.p8 -out ecdsa384-des3.p8

# The public lines of the new keys.
for k in ecdsa256 ecdsa384 ecdsa521 ed25519; do
    mv $k.key.pub $k.pub
done
rm -f ./*-openssh.key.pub ./*-openssh-enc.key.pub
for k in rsa2048 dsa1024; do
    cp $k.pem.pub $k.pub
done

# Public lines beside key files whose comment cannot be read without the
# passphrase (an encrypted OpenSSH key; PEM keys, which have none), and one
# that names another key than its file holds.
cp ed25519.pub ed25519-enc.key.pub
cp ecdsa256.pub ecdsa256-enc.pem.pub
cp rsa2048.pub rsa2048-enc.p8.pub
cp ed25519.pub ecdsa521.pem.pub

# The new algorithms in this program's format, clear and encrypted.
for k in ed25519 ecdsa256 ecdsa384 ecdsa521; do
    "$KEYTOOL" ssh2 $k.key $k.rvk -c "$k fixture"
    "$KEYTOOL" ssh2 $k-enc.key $k-enc.rvk -c "$k fixture" -P "$PASS" -p "$PASS"
done

chmod 644 ./*
ls -l

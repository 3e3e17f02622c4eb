#!/bin/bash
# Runs the spooler test program against a printer in a private CUPS daemon:
#   cups_spooler.sh EMULATOR... TEST_EXE
# The daemon listens only on a socket in a fresh directory; its one printer
# hands each job's bytes unchanged to a small backend that writes them to a
# file, which the test reads back. Exit 77 (skipped) when CUPS or the 32-bit
# libcups that Wine needs is missing.
set -u

args=("$@")
exe=${args[-1]}
unset 'args[-1]'
emulator=("${args[@]}")

for tool in cupsd lpadmin; do
    command -v $tool >/dev/null || PATH=$PATH:/usr/sbin
    command -v $tool >/dev/null || { echo "SKIP: no $tool (Debian: cups)"; exit 77; }
done
if ! ls /usr/lib/i386-linux-gnu/libcups.so.2 >/dev/null 2>&1; then
    echo "SKIP: Wine's 32-bit spooler needs libcups.so.2 (Debian: libcups2:i386)"
    exit 77
fi

dir=$(mktemp -d /tmp/ravok-cups.XXXXXX)
pid=
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi
    rm -rf "$dir"
}
trap cleanup EXIT
chmod 755 "$dir"
mkdir -p "$dir"/{etc,spool,cache,state,tmp,log,out,bin/backend}
chmod 1777 "$dir/tmp" "$dir/out"
for d in filter daemon cgi-bin notifier monitor driver; do
    [ -e /usr/lib/cups/$d ] && ln -s /usr/lib/cups/$d "$dir/bin/$d"
done

cat > "$dir/bin/backend/ravokfile" <<'BACKEND'
#!/bin/sh
# Each job's bytes, unchanged, to <directory>/job-<id>.prn.
if [ $# -eq 0 ]; then echo 'direct ravokfile "Unknown" "Ravokyn test file printer"'; exit 0; fi
out="${DEVICE_URI#ravokfile:}/job-$1.prn"
if [ $# -ge 6 ]; then cat "$6" > "$out.part"; else cat > "$out.part"; fi
mv "$out.part" "$out"
BACKEND
chmod 755 "$dir/bin/backend/ravokfile"

cat > "$dir/etc/cupsd.conf" <<CONF
Listen $dir/cups.sock
LogLevel info
WebInterface No
Browsing No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Location /admin>
  Order allow,deny
  Allow all
</Location>
CONF
{
    echo "ServerRoot $dir/etc"
    echo "RequestRoot $dir/spool"
    echo "CacheDir $dir/cache"
    echo "StateDir $dir/state"
    echo "TempDir $dir/tmp"
    echo "AccessLog $dir/log/access_log"
    echo "ErrorLog $dir/log/error_log"
    echo "PageLog $dir/log/page_log"
    echo "ServerBin $dir/bin"
    echo "DataDir /usr/share/cups"
    if [ "$(id -u)" = 0 ]; then
        echo "SystemGroup root"
        echo "User lp"
        echo "Group lp"
    else
        echo "SystemGroup $(id -gn)"
    fi
} > "$dir/etc/cups-files.conf"

cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" >"$dir/log/stdout" 2>&1 &
pid=$!
for _ in $(seq 100); do
    [ -S "$dir/cups.sock" ] && break
    sleep 0.1
done
if [ ! -S "$dir/cups.sock" ]; then
    echo "cupsd did not start:"; cat "$dir/log/stdout" "$dir/log/error_log" 2>/dev/null
    exit 1
fi

export CUPS_SERVER="$dir/cups.sock"
printer=RavokynTestPrinter
if ! lpadmin -p $printer -E -v "ravokfile:$dir/out" 2>"$dir/log/lpadmin"; then
    cat "$dir/log/lpadmin"; exit 1
fi

export RAVOK_TEST_PRINTER=$printer
export RAVOK_TEST_PRINTER_OUTPUT=$(winepath -w "$dir/out" 2>/dev/null || echo "Z:$dir/out")
output=$("${emulator[@]}" "$exe" --gtest_filter='Spooler.*' 2>&1)
rc=$?
echo "$output"
if grep -q '\[  SKIPPED \]' <<<"$output"; then
    echo "FAIL: the test skipped although the printer was set up"
    rc=1
fi
if [ $rc -ne 0 ]; then
    echo "--- cupsd error log"; tail -n 30 "$dir/log/error_log"
fi
exit $rc

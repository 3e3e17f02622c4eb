# A printer in a private CUPS daemon, for the spooler tests under Wine.
# Source this file, then:
#   cups_printer_start || exit $?   # 77: CUPS or Wine's 32-bit libcups missing (a SKIP line says which)
#   ... print to $RAVOK_TEST_PRINTER; jobs land in $CUPS_OUT as job-<id>.prn
#   cups_printer_stop
# The daemon listens only on a socket in a fresh directory (exported as
# CUPS_SERVER, which the libcups inside Wine reads too); its one printer
# hands each job's bytes unchanged to a small backend that writes a file.

CUPS_DIR=
CUPS_PID=

cups_printer_start() {
    local tool
    for tool in cupsd lpadmin; do
        command -v $tool >/dev/null || PATH=$PATH:/usr/sbin
        command -v $tool >/dev/null || { echo "SKIP printing through CUPS: peer missing: cups (no $tool)"; return 77; }
    done
    if ! ls /usr/lib/i386-linux-gnu/libcups.so.2 >/dev/null 2>&1; then
        echo "SKIP printing through CUPS: peer missing: libcups2:i386 (Wine's 32-bit spooler needs libcups.so.2)"
        return 77
    fi

    CUPS_DIR=$(mktemp -d /tmp/ravok-cups.XXXXXX)
    local dir=$CUPS_DIR d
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
            # cupsd refuses to run its backends as root.
            echo "SystemGroup root"
            echo "User lp"
            echo "Group lp"
        else
            echo "SystemGroup $(id -gn)"
        fi
    } > "$dir/etc/cups-files.conf"

    cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" >"$dir/log/stdout" 2>&1 &
    CUPS_PID=$!
    local i
    for i in $(seq 100); do
        [ -S "$dir/cups.sock" ] && break
        sleep 0.1
    done
    if [ ! -S "$dir/cups.sock" ]; then
        echo "cupsd did not start:"; cat "$dir/log/stdout" "$dir/log/error_log" 2>/dev/null
        return 1
    fi

    export CUPS_SERVER="$dir/cups.sock"
    export RAVOK_TEST_PRINTER=RavokynTestPrinter
    if ! lpadmin -p $RAVOK_TEST_PRINTER -E -v "ravokfile:$dir/out" 2>"$dir/log/lpadmin"; then
        cat "$dir/log/lpadmin"; return 1
    fi
    CUPS_OUT="$dir/out"
    export RAVOK_TEST_PRINTER_OUTPUT=$(winepath -w "$dir/out" 2>/dev/null || echo "Z:$dir/out")
}

# The last lines of the daemon's log, for a failure report.
cups_printer_log() { [ -n "$CUPS_DIR" ] && tail -n 30 "$CUPS_DIR/log/error_log"; }

cups_printer_stop() {
    if [ -n "$CUPS_PID" ]; then kill "$CUPS_PID" 2>/dev/null; wait "$CUPS_PID" 2>/dev/null; fi
    CUPS_PID=
    [ -n "$CUPS_DIR" ] && rm -rf "$CUPS_DIR"
    CUPS_DIR=
}

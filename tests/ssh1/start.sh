#!/bin/bash
# Start the protocol-1 test server in the background and print its port.
#   tests/ssh1/start.sh STATE-DIR [server options...]
# STATE-DIR receives: port, pid (stop it with stop.sh STATE-DIR), server.log
# (the event log), server.err, and host_key.pem / server_key.pem, made on the
# first start and reused afterwards so a known-hosts entry stays valid.
# The server ends by itself after SSH1_SERVER_LIFETIME seconds (default 1800).
set -u
here=$(cd "$(dirname "$0")" && pwd)
state=${1:?usage: start.sh STATE-DIR [server options...]}
shift
mkdir -p "$state"
state=$(cd "$state" && pwd)
rm -f "$state/port" "$state/pid"
timeout -k 5 "${SSH1_SERVER_LIFETIME:-1800}" /usr/bin/python3 "$here/ssh1server.py" \
    --port-file "$state/port" --log "$state/server.log" \
    --host-key "$state/host_key.pem" --server-key "$state/server_key.pem" \
    "$@" </dev/null >>"$state/server.err" 2>&1 &
pid=$!
echo "$pid" >"$state/pid"
for _ in $(seq 1 200); do
    if [ -s "$state/port" ]; then
        cat "$state/port"
        exit 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
        break
    fi
    sleep 0.1
done
echo "ssh1 test server did not start; see $state/server.err" >&2
tail -5 "$state/server.err" >&2
kill "$pid" 2>/dev/null
exit 1

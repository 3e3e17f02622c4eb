#!/bin/bash
# Stop the protocol-1 test server started by start.sh STATE-DIR, by its PID.
set -u
state=${1:?usage: stop.sh STATE-DIR}
[ -s "$state/pid" ] || exit 0
pid=$(cat "$state/pid")
kill "$pid" 2>/dev/null
for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || { rm -f "$state/pid"; exit 0; }
    sleep 0.1
done
kill -9 "$pid" 2>/dev/null
rm -f "$state/pid"

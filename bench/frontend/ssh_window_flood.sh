#!/bin/bash
# What SSH costs the window against a raw session (see ssh_window_flood.py).
# Runs on the display and Wine prefix that scripts/test's e2e layer prepares,
# or prepares them itself when run alone.
set -u
HERE="$(cd "$(dirname "$0")" && pwd)"
if [ -z "${PROGRAM_DIR-}" ]; then
    . "$HERE/../../scripts/lib/common.sh"
    . "$ROOT/scripts/lib/wine.sh"
    build_win32 >/dev/null
    PROGRAM_DIR=$(stage_program)
    export PROGRAM_DIR ROOT BUILD
    saved="${DISPLAY-}"; unset DISPLAY; wine_prefix_ready; [ -n "$saved" ] && export DISPLAY="$saved"
    display_start
    wine_server_start
    trap 'wine_server_stop; display_stop' EXIT
fi
/usr/bin/python3 "$HERE/ssh_window_flood.py" "$@"

#!/bin/bash
# Reply-flood benchmark of the terminal window against xterm (see
# reply_flood.py). Runs on the display and Wine prefix that scripts/test's
# e2e layer prepares, or prepares them itself when run alone.
set -u
HERE="$(cd "$(dirname "$0")" && pwd)"
if [ -z "${PROGRAM_DIR-}" ]; then
    . "$HERE/../../scripts/lib/common.sh"
    . "$ROOT/scripts/lib/wine.sh"
    wine_run_alone
fi
/usr/bin/python3 "$HERE/reply_flood.py" "$@"

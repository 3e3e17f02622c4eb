#!/bin/bash
# Keys typed with xdotool reach a raw peer as the bytes the settings ask for.
# Run alone, lib.sh prepares the build, the Wine prefix and a display first.
. "$(dirname "$0")/lib.sh"
/usr/bin/python3 "$E2E_DIR/window_keys.py"

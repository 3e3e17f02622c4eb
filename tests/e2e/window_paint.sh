#!/bin/bash
# Screenshots of the terminal window sampled at cell positions, and against a reference.
# Run alone, lib.sh prepares the build, the Wine prefix and a display first.
. "$(dirname "$0")/lib.sh"
/usr/bin/python3 "$E2E_DIR/window_paint.py"

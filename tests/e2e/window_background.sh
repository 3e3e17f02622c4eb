#!/bin/bash
# The background picture beside the program, and the Background command.
# Run alone, lib.sh prepares the build, the Wine prefix and a display first.
. "$(dirname "$0")/lib.sh"
/usr/bin/python3 "$E2E_DIR/window_background.py"

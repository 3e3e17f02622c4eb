#!/bin/bash
# Maximise, restore and frame drags change the terminal's size; the size tip; LockSize 1.
# Run alone, lib.sh prepares the build, the Wine prefix and a display first.
. "$(dirname "$0")/lib.sh"
/usr/bin/python3 "$E2E_DIR/window_resize.py"

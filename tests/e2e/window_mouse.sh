#!/bin/bash
# Selection into the X clipboard, paced paste, and mouse reports.
# Run alone, lib.sh prepares the build, the Wine prefix and a display first.
. "$(dirname "$0")/lib.sh"
/usr/bin/python3 "$E2E_DIR/window_mouse.py"

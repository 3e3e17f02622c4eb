#!/bin/bash
# Alternate scroll, bracketed paste, a burst of titles, and the find bar.
# Run alone, lib.sh prepares the build, the Wine prefix and a display first.
. "$(dirname "$0")/lib.sh"
/usr/bin/python3 "$E2E_DIR/window_modes.py"

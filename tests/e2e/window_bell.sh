#!/bin/bash
# Bell rate limit, overload and the visual bell.
# Run alone, lib.sh prepares the build, the Wine prefix and a display first.
. "$(dirname "$0")/lib.sh"
/usr/bin/python3 "$E2E_DIR/window_bell.py"

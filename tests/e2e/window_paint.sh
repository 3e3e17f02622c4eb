#!/bin/bash
# Screenshots of the terminal window sampled at cell positions, and against a reference.
exec /usr/bin/python3 "$(dirname "$0")/window_paint.py"

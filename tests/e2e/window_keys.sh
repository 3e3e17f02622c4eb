#!/bin/bash
# Keys typed with xdotool reach a raw peer as the bytes the settings ask for.
exec /usr/bin/python3 "$(dirname "$0")/window_keys.py"

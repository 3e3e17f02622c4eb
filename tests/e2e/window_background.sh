#!/bin/bash
# The background picture beside the program, and the Background command.
exec /usr/bin/python3 "$(dirname "$0")/window_background.py"

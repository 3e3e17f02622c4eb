#!/bin/bash
# Maximise, restore and frame drags change the terminal's size; the size tip; LockSize 1.
exec /usr/bin/python3 "$(dirname "$0")/window_resize.py"

#!/bin/bash
# Selection into the X clipboard, paced paste, and mouse reports.
exec /usr/bin/python3 "$(dirname "$0")/window_mouse.py"

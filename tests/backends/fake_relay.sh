#!/bin/sh
# Stands in for the local shell's relay in test_vashel_token: started as
# "ptyshim.exe PORT TYPE SETTINGS FILE", it keeps the control stream in FILE
# until the backend closes it, and never connects.
exec cat >"$4"

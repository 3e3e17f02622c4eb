#!/bin/bash
# Runs the spooler test program against a printer in a private CUPS daemon
# (cups_printer.sh):   cups_spooler.sh EMULATOR... TEST_EXE
# Exit 77 (skipped) when CUPS or the 32-bit libcups that Wine needs is missing.
set -u
. "$(dirname "$0")/cups_printer.sh"

args=("$@")
exe=${args[-1]}
unset 'args[-1]'
emulator=("${args[@]}")

trap cups_printer_stop EXIT
cups_printer_start || exit $?

output=$("${emulator[@]}" "$exe" --gtest_filter='Spooler.*' 2>&1)
rc=$?
echo "$output"
if grep -q '\[  SKIPPED \]' <<<"$output"; then
    echo "FAIL: the test skipped although the printer was set up"
    rc=1
fi
if [ $rc -ne 0 ]; then
    echo "--- cupsd error log"; cups_printer_log
fi
exit $rc

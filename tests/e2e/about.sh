#!/bin/bash
# The About box names the version and the commit the program was built from
# (as the build noted it), not an unidentified build.
. "$(dirname "$0")/lib.sh"
registry_clean
ravok_start
if window_wait '^Ravokyn Configuration$' 20 >/dev/null; then
    sleep 0.5
    wintext click 'Ravokyn Configuration' About >/dev/null
    if window_wait '^About Ravokyn$' 10 >/dev/null; then
        text=$(wintext text 'About Ravokyn' | tr '\n' '|')
        check "About shows the version and a commit (got '$text')" \
            sh -c 'printf "%s\n" "$0" | grep -qE "\|Version [0-9]+\.[0-9]+\.[0-9]+, commit ([0-9a-f]{7,}|.+-g[0-9a-f]{7,})(-dirty)?\|"' "$text"
        check "About no longer says 'Unidentified build'" sh -c '! printf "%s\n" "$0" | grep -q "Unidentified build"' "$text"
        noted=$(sed -n 's/^#define RAVOK_COMMIT "\(.*\)"$/\1/p' "$BUILD/win32/generated/ravok_build.h" 2>/dev/null)
        if [ -n "$noted" ] && [ "$PROGRAM_DIR" = "$BUILD/program" ]; then
            check "the commit is the one this build noted ($noted)" \
                sh -c 'printf "%s\n" "$0" | grep -qF "commit $1|"' "$text" "$noted"
        fi
        check "About says when it was built" sh -c 'printf "%s\n" "$0" | grep -qE "\|Built [A-Z][a-z]{2} [ 0-9]{2} [0-9]{4} "' "$text"
        wintext click 'About Ravokyn' Close >/dev/null
    else
        fail "the About box did not open"
    fi
else
    fail "no configuration dialog"
fi
ravok_kill
registry_clean

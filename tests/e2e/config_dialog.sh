#!/bin/bash
# The start-up configuration dialog: every panel shown from the tree, each
# control reachable by Tab and by its shortcut letter, Open with a typed
# host and protocol, Save, Load and Delete in the registry, Enter and
# Escape; then ravok.exe started with nothing.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/dialog_common.bash"
registry_clean
S='HKCU\Software\Quenmoor\Ravok\Sessions'

# --- every panel: shown, Tab order, shortcut letters ------------------------
demo_start config
WID=$(demo_window '^Ravokyn Configuration$')
check "the configuration dialog opens" test -n "$WID"
if [ -n "$WID" ]; then
    window_focus "$WID"
    sleep 0.5
    check "the first panel starts with the focus on the host name" focus_is 1044
    shot "$WID" panel-01
    panels_seen=1 tab_misses="" key_misses=""
    for n in $(seq 1 22); do
        focus_after alt+g
        if [ "$n" -gt 1 ]; then
            before=$(panel_count)
            xdotool key Down
            for i in $(seq 40); do [ "$(panel_count)" -gt "$before" ] && break; sleep 0.05; done
            [ "$(panel_count)" -gt "$before" ] && panels_seen=$((panels_seen + 1))
        fi
        sleep 0.2
        shot "$WID" "panel-$(printf %02d "$n")"
        block=$(panel_block)
        # Tab from the tree through every control and round to the tree again.
        stops=$(printf '%s' "$block" | sed -n 's/^tabstop=\([0-9]*\) .*/\1/p')
        nstops=$(printf '%s\n' "$stops" | grep -c .)
        mark=$(grep -c '^focus=' "$DEMO_OUT")
        for i in $(seq $((nstops + 1))); do focus_after Tab; done
        reached=$(tail -n +$((mark + 1)) "$DEMO_OUT" | sed -n 's/^focus=\([0-9]*\) .*/\1/p' | sort -u)
        for s in $stops; do
            printf '%s\n' "$reached" | grep -qx "$s" || tab_misses="$tab_misses panel$n:$s"
        done
        # Alt + letter: check boxes and radio buttons take the focus, a
        # label gives it to its control. Push buttons would act, so they are
        # left to the checks below.
        while read -r id cls style text; do
            [ -z "$id" ] && continue
            letter=$(printf '%s' "$text" | sed 's/&&//g' | sed -n 's/.*&\(.\).*/\1/p' | tr 'A-Z' 'a-z')
            [ -z "$letter" ] && continue
            kind=$(( 0x$style & 0xF ))
            if [ "$cls" = Button ] && { [ $kind -eq 0 ] || [ $kind -eq 1 ]; }; then continue; fi
            [ "$cls" = Static ] && [ $(( 0x$style & 0x80 )) -ne 0 ] && continue
            [ "$id" = 1007 ] && continue
            focus_after alt+"$letter"
            got=$(focus_id)
            if [ "$cls" = Static ]; then
                [ "$got" -gt "$id" ] && [ "$got" -le $((id + 7)) ] || key_misses="$key_misses panel$n:$letter"
            else
                [ "$got" = "$id" ] || key_misses="$key_misses panel$n:$letter"
            fi
        done < <(printf '%s' "$block" | sed -n 's/^label=//p')
    done
    check "moving through the tree shows all 22 panels (got $panels_seen)" test "$panels_seen" = 22
    check "Tab reaches every control of every panel${tab_misses:+ (missed:$tab_misses)}" test -z "$tab_misses"
    check "every shortcut letter reaches its control${key_misses:+ (missed:$key_misses)}" test -z "$key_misses"
    focus_after alt+g
    check "Alt+G reaches the panel tree" focus_is 1008
    xdotool key Escape
fi
check "Escape cancels the dialog with exit code 0" test "$(demo_wait_exit 15)" = 0
check "a cancelled dialog reports no Open" test "$(demo_value result)" = 0

# --- typing a host, choosing a protocol, Enter opens ------------------------
demo_start config
WID=$(demo_window '^Ravokyn Configuration$')
if [ -n "$WID" ]; then
    window_focus "$WID"
    sleep 0.5
    xdotool type --delay 20 'host.example'
    xdotool key alt+s
    sleep 0.2
    shot "$WID" open-ssh
    xdotool key Return
fi
check "Enter opens the session" test "$(demo_wait_exit 15)" = 10
check "the typed host is kept" test "$(demo_value host)" = host.example
check "choosing SSH selects protocol 3" test "$(demo_value protocol)" = 3
check "choosing SSH sets port 22" test "$(demo_value port)" = 22

# --- Open with no host beeps and stays, except for the local shell ----------
demo_start config
WID=$(demo_window '^Ravokyn Configuration$')
if [ -n "$WID" ]; then
    window_focus "$WID"
    sleep 0.5
    xdotool key alt+t  # Telnet: a network protocol needs a host
    sleep 0.2
    xdotool key alt+o
    sleep 0.5
    check "Open without a host leaves the dialog open" test ! -s "$E2E_TMP/demo.rc"
    xdotool key alt+c
fi
check "Cancel ends with code 0" test "$(demo_wait_exit 15)" = 0

demo_start config
WID=$(demo_window '^Ravokyn Configuration$')
if [ -n "$WID" ]; then
    window_focus "$WID"
    sleep 0.5
    xdotool key alt+o  # the local shell, the protocol a new session starts with
fi
check "Open without a host opens the local shell's login shell" test "$(demo_wait_exit 15)" = 10
check "the local shell is the protocol (4)" test "$(demo_value protocol)" = 4
check "its host is empty" test -z "$(demo_value host)"

# --- Save, Load, Delete ------------------------------------------------------
demo_start config
WID=$(demo_window '^Ravokyn Configuration$')
if [ -n "$WID" ]; then
    window_focus "$WID"
    sleep 0.5
    xdotool type --delay 20 'saved.example'
    xdotool key alt+t
    focus_after alt+e
    xdotool type --delay 20 'mysession'
    xdotool key alt+v
    sleep 1
    shot "$WID" saved
    xdotool key Escape
fi
demo_wait_exit 15 >/dev/null
demo_close
check "Save puts the session in the registry" \
    sh -c "wine reg query '$S\\mysession' /v HostName 2>/dev/null | tr -d '\r' | grep -q saved.example"
check "the saved session holds its protocol" \
    sh -c "wine reg query '$S\\mysession' /v Protocol 2>/dev/null | tr -d '\r' | grep -q telnet"

demo_start config
WID=$(demo_window '^Ravokyn Configuration$')
if [ -n "$WID" ]; then
    window_focus "$WID"
    sleep 0.5
    focus_after alt+e
    focus_after Tab          # the session list
    sleep 0.3; xdotool key --delay 100 Down End   # "mysession", after "Default Settings"
    sleep 0.2
    focus_after alt+l
    sleep 0.3
    xdotool key alt+o
fi
check "Load then Open opens the saved session" test "$(demo_wait_exit 15)" = 10
check "the loaded session's host" test "$(demo_value host)" = saved.example
check "the loaded session's port" test "$(demo_value port)" = 23
demo_close

demo_start config
WID=$(demo_window '^Ravokyn Configuration$')
if [ -n "$WID" ]; then
    window_focus "$WID"
    sleep 0.5
    focus_after alt+e
    focus_after Tab
    sleep 0.3; xdotool key --delay 100 Down End
    sleep 0.2
    xdotool key alt+d
    sleep 0.5
    xdotool key Escape
fi
demo_wait_exit 15 >/dev/null
demo_close
check "Delete removes the session from the registry" \
    sh -c "! wine reg query '$S\\mysession' >/dev/null 2>&1"

# --- the program itself starts with the dialog ------------------------------
if [ -f "$PROGRAM_DIR/ravok.exe" ]; then
    PORT=$(rawserver_start cfg)
    ravok_start
    WID=$(window_wait '^Ravokyn Configuration$' 30)
    check "ravok.exe with no arguments shows the configuration dialog" test -n "$WID"
    if [ -n "$WID" ]; then
        window_focus "$WID"
        sleep 0.5
        shot "$WID" ravok-startup
        xdotool type --delay 20 '127.0.0.1'
        xdotool key alt+r
        focus_after alt+p
        xdotool key ctrl+a
        xdotool type --delay 20 "$PORT"
        xdotool key Return
        check "Open starts the chosen raw session" test -n "$(window_wait '127.0.0.1 - Ravokyn' 15)"
        ravok_kill
    fi
    ravok_start
    WID=$(window_wait '^Ravokyn Configuration$' 30)
    if [ -n "$WID" ]; then
        window_focus "$WID"
        sleep 0.5
        xdotool key Escape
    fi
    check "cancelling the start-up dialog ends ravok.exe with code 0" test "$(ravok_wait_exit 15)" = 0
fi
demo_close

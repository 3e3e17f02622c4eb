# The project's own Wine prefix and an X display for GUI runs. Source it after
# common.sh.
export WINEPREFIX="${RAVOK_WINEPREFIX:-$BUILD/wineprefix}"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# Creates the prefix on first use, without any prompt: fonts that Debian's
# Wine does not find by itself, "Courier New" as a monospace face, and no
# crash dialog (a fault must fail a test, not hang it).
wine_prefix_ready() {
    [ -f "$WINEPREFIX/.ravok-ready" ] && return 0
    say "creating the Wine prefix $WINEPREFIX"
    rm -rf "$WINEPREFIX"
    local display_saved="${DISPLAY-}"
    unset DISPLAY
    wineboot -i >/dev/null 2>&1
    wineserver -w
    mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
    cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null
    local reg="$WINEPREFIX/ravok-setup.reg"
    cat > "$reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Courier New"="Liberation Mono"
"Arial"="Liberation Sans"
"Times New Roman"="Liberation Serif"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_CURRENT_USER\Software\Wine\DllOverrides]
"winemenubuilder.exe"=""
REG
    wine reg import "$(winepath -w "$reg")" >/dev/null 2>&1
    wineserver -k 2>/dev/null; wineserver -w
    [ -n "$display_saved" ] && export DISPLAY="$display_saved"
    wine_query_ok 'HKCU\Software\Wine\WineDbg' ShowCrashDialog || die "the Wine prefix could not be set up"
    touch "$WINEPREFIX/.ravok-ready"
}

wine_query_ok() {
    wine reg query "$1" /v "$2" >/dev/null 2>&1
}

# A persistent wineserver with its services started, so that each wine
# command takes milliseconds instead of seconds.
wine_server_start() {
    wineserver -k 2>/dev/null; wineserver -w
    wineserver -p
    wine cmd /c exit >/dev/null 2>&1 </dev/null
}
wine_server_stop() { wineserver -k 2>/dev/null; wineserver -w 2>/dev/null; }

XVFB_PID=""
WM_PID=""
# Starts a virtual display (and a quiet window manager) when none is set.
display_start() {
    if [ -n "${DISPLAY-}" ] && xdpyinfo >/dev/null 2>&1; then return 0; fi
    local n
    for n in $(seq 70 99); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
        XVFB_PID=$!
        export DISPLAY=":$n"
        local i
        for i in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
        if xdpyinfo >/dev/null 2>&1; then
            jwm -f "$ROOT/scripts/lib/jwmrc.xml" >/dev/null 2>&1 &
            WM_PID=$!
            sleep 0.3
            return 0
        fi
        kill "$XVFB_PID" 2>/dev/null; XVFB_PID=""
    done
    die "could not start a virtual X display"
}
display_stop() {
    [ -n "$WM_PID" ] && kill "$WM_PID" 2>/dev/null
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
    WM_PID="" XVFB_PID=""
}

# wine_run_alone: for a script run by hand rather than from scripts/test:
# builds and stages the program, prepares the prefix, a display and the wine
# server, and stops them when the script exits.
wine_run_alone() {
    build_native >/dev/null
    build_win32 >/dev/null
    PROGRAM_DIR=$(stage_program)
    export PROGRAM_DIR ROOT BUILD
    local saved="${DISPLAY-}"
    unset DISPLAY
    wine_prefix_ready
    [ -n "$saved" ] && export DISPLAY="$saved"
    display_start
    wine_server_start
    trap 'wine_server_stop; display_stop' EXIT
}

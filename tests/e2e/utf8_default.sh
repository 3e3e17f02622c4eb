#!/bin/bash
# A new session decodes what it receives as UTF-8, which is what current
# hosts send; a stored session that says otherwise keeps its character set.
# What the window shows is read back through "Copy All to Clipboard".
. "$(dirname "$0")/lib.sh"
registry_clean
set_default WarnOnClose REG_DWORD 0
set_default MouseIsXterm REG_DWORD 2   # the right button opens the menu

# The greeting: "café 10€ ü" in UTF-8.
PORT=$(rawserver_start utf --greeting 'caf\xc3\xa9 10\xe2\x82\xac \xc3\xbc\r\n')

# shown_text TITLE: the window's text, through its own menu and the clipboard.
shown_text() {
    local w; w=$(window_wait "$1" 20) || return 1
    sleep 1
    window_focus "$w"
    xdotool mousemove --window "$w" 60 60 click 3
    sleep 0.7
    xdotool key o
    sleep 0.7
    timeout 5 xclip -o -selection clipboard 2>/dev/null | head -1
}

ravok_start -raw 127.0.0.1 -P "$PORT"
got=$(shown_text '^127\.0\.0\.1 - Ravokyn$')
check "a new session shows UTF-8 as UTF-8 (got '$got')" test "$got" = "café 10€ ü"
ravok_kill

K='HKCU\Software\Quenmoor\Ravok\Sessions\latin1'
wine reg add "$K" /v HostName /d 127.0.0.1 /f >/dev/null
wine reg add "$K" /v Protocol /d raw /f >/dev/null
wine reg add "$K" /v PortNumber /t REG_DWORD /d "$PORT" /f >/dev/null
wine reg add "$K" /v LineCodePage /d "" /f >/dev/null
wine reg add "$K" /v WarnOnClose /t REG_DWORD /d 0 /f >/dev/null
wine reg add "$K" /v MouseIsXterm /t REG_DWORD /d 2 /f >/dev/null
ravok_start @latin1
got=$(shown_text '^127\.0\.0\.1 - Ravokyn$')
check "a stored session keeps its character set (Latin-1: got '$got')" test "$got" = "cafÃ© 10â¬ Ã¼"
ravok_kill
registry_clean

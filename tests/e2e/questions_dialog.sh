#!/bin/bash
# The questions put to the user, answered with each button: the host-key
# checks (absent and changed, with both fingerprints), the weak cipher, key
# exchange and host-key type, the log-file clash and the old key file. Abandoning a connection ends the program with code 0.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/dialog_common.bash"
registry_clean
K='HKCU\Software\Quenmoor\Ravok\SshHostKeys'
FP='ssh-rsa 1024 SHA256:dGhpcyBpcyBub3QgYSByZWFsIGZpbmdlcnByaW50IQ\nssh-rsa 1024 7b:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff'

ABSENT="The server's host key is not cached in the registry. You\nhave no guarantee that the server is the computer you\nthink it is.\nThe server's rsa2 key fingerprint is:\n$FP\nIf you trust this host, hit Yes to add the key to\nRavokyn's cache and carry on connecting.\nIf you want to carry on connecting just once, without\nadding the key to the cache, hit No.\nIf you do not trust this host, hit Cancel to abandon the\nconnection.\n"
CHANGED="WARNING - POTENTIAL SECURITY BREACH!\n\nThe server's host key does not match the one Ravokyn has\ncached in the registry. This means that either the\nserver administrator has changed the host key, or you\nhave actually connected to another computer pretending\nto be the server.\nThe new rsa2 key fingerprint is:\n$FP\nIf you were expecting this change and trust the new key,\nhit Yes to update Ravokyn's cache and continue connecting.\nIf you want to carry on connecting but without updating\nthe cache, hit No.\nIf you want to abandon the connection completely, hit\nCancel. Hitting Cancel is the ONLY guaranteed safe\nchoice.\n"
CIPHER="The first client-to-server cipher supported by the server\nis single-DES, which is below the configured\nwarning threshold.\nDo you want to continue with this connection?\n"
KEX="The first key-exchange algorithm supported by the server\nis diffie-hellman-group1-sha1, which is below the configured\nwarning threshold.\nDo you want to continue with this connection?\n"
HOSTKEY="The first host key type supported by the server\nis ssh-dss, which is below the configured\nwarning threshold.\nDo you want to continue with this connection?\n"
CLASH='The session log file "C:\logs\ravok.log" already exists.\nYou can overwrite it with a new session log,\nappend your session log to the end of it,\nor disable session logging for this session.\nHit Yes to wipe the file, No to append to it,\nor Cancel to disable logging.'
OLDKEY="You are loading an SSH 2 private key which has an\nold version of the file format. This means your key\nfile is not fully tamperproof. Future versions of\nRavokyn may stop supporting this private key format,\nso we recommend you convert your key to the new\nformat.\n\nYou can perform this conversion by loading the key\ninto Vorlane and then saving it again."

# ask MODE ARG CAPTION KEYS: runs a question, answers it with the keys, and
# prints the exit code; the box as the demo saw it is in box.txt.
ask() {
    demo_start "$1" "$2"
    local w
    w=$(demo_window "^Ravokyn $3\$" 20)
    if [ -n "$w" ]; then
        window_focus "$w"
        sleep 0.4
        grep '^box=' "$DEMO_OUT" | tail -1 > "$E2E_TMP/box.txt"
        # "button:LABEL" presses the box's button from inside Wine; anything
        # else is typed. A box still settling can miss a typed key: while it
        # stays open, the answer is given once more.
        local try
        for try in 1 2; do
            case "$4" in
                button:*) wintext click "Ravokyn $3" "${4#button:}" ;;
                *) window_focus "$w"; xdotool key $4 ;;
            esac
            window_gone "^Ravokyn $3\$" 5 && break
        done
    else
        echo "no box" > "$E2E_TMP/box.txt"
    fi
    demo_wait_exit 15
}
box_is() {  # box_is CAPTION TEXT BUTTONS ICON
    [ "$(cat "$E2E_TMP/box.txt")" = "box=$1|$2|$3|$4" ] ||
        { echo "  box was: $(cat "$E2E_TMP/box.txt")" >&2; return 1; }
}
stored() { wine reg query "$K" /v "rsa2@22:$1" 2>/dev/null | tr -d '\r' | grep -q "$2"; }

# --- unknown host key --------------------------------------------------------
check "an unknown host key: Yes carries on" test "$(ask hostkey yes.example 'Security Alert' alt+y)" = 10
check "the unknown-key question has its text, buttons and warning icon" \
    box_is "Ravokyn Security Alert" "$ABSENT" "&Yes,&No,Cancel" icon
check "Yes stores the key in the cache" stored yes.example 0x23,0x9f0d
demo_start hostkey yes.example
check "a cached key connects without a question" test "$(demo_wait_exit 15)" = 10
check "no box was shown for the cached key" sh -c "! grep -q '^box=' '$DEMO_OUT'"

check "an unknown host key: No carries on" test "$(ask hostkey no.example 'Security Alert' alt+n)" = 10
check "No leaves the cache alone" sh -c "! wine reg query '$K' /v 'rsa2@22:no.example' >/dev/null 2>&1"
check "an unknown host key: Cancel ends the program with code 0" \
    test "$(ask hostkey cancel.example 'Security Alert' button:Cancel)" = 0
check "Cancel abandons before the connection goes on" sh -c "! grep -q '^returned' '$DEMO_OUT'"

# --- changed host key --------------------------------------------------------
wine reg add "$K" /v 'rsa2@22:changed.example' /d '0x23,0x1111' /f >/dev/null 2>&1
check "a changed host key: No carries on" test "$(ask hostkey changed.example 'Security Alert' alt+n)" = 10
check "the changed-key warning has its text" box_is "Ravokyn Security Alert" "$CHANGED" "&Yes,&No,Cancel" icon
check "No keeps the old key" stored changed.example 0x23,0x1111
check "a changed host key is asked about again next time" \
    test "$(ask hostkey changed.example 'Security Alert' Escape)" = 0
check "a changed host key: Yes updates the cache" \
    test "$(ask hostkey changed.example 'Security Alert' alt+y)" = 10
check "the cache holds the new key" stored changed.example 0x23,0x9f0d

# --- weak cipher -------------------------------------------------------------
check "a weak cipher: Yes carries on" test "$(ask cipher - 'Security Alert' alt+y)" = 10
check "the weak-cipher question has its text" box_is "Ravokyn Security Alert" "$CIPHER" "&Yes,&No" icon
check "a weak cipher: No ends the program with code 0" test "$(ask cipher - 'Security Alert' alt+n)" = 0

# --- weak key exchange and host-key type --------------------------------------
check "a weak key exchange: Yes carries on" test "$(ask kex - 'Security Alert' alt+y)" = 10
check "the weak key-exchange question has its text" box_is "Ravokyn Security Alert" "$KEX" "&Yes,&No" icon
check "a weak key exchange: No ends the program with code 0" test "$(ask kex - 'Security Alert' alt+n)" = 0
check "a weak host-key type: Yes carries on" test "$(ask hostkeytype - 'Security Alert' alt+y)" = 10
check "the weak host-key question has its text" box_is "Ravokyn Security Alert" "$HOSTKEY" "&Yes,&No" icon
check "a weak host-key type: No ends the program with code 0" test "$(ask hostkeytype - 'Security Alert' alt+n)" = 0

# --- log file clash ----------------------------------------------------------
check "log clash: Yes overwrites (2)" test "$(ask logclash - 'Log to File' alt+y)" = 12
check "the log-clash question has its text" box_is "Ravokyn Log to File" "$CLASH" "&Yes,&No,Cancel" icon
check "log clash: No appends (1)" test "$(ask logclash - 'Log to File' alt+n)" = 11
check "log clash: Cancel disables logging (0)" test "$(ask logclash - 'Log to File' Escape)" = 10

# --- old key file ------------------------------------------------------------
check "the old-key-file notice goes on after OK" test "$(ask oldkey - 'Key File Warning' Return)" = 10
check "the old-key-file notice has its text and no icon" box_is "Ravokyn Key File Warning" "$OLDKEY" "OK" ""
demo_close

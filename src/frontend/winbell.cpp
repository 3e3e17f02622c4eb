// The bell in its five modes and the caption flashing.
#include "frontend/winwindow.h"

#include <mmsystem.h>

#include <string>
#include "terminal/terminal.h"

// Carries out one bell in the given mode. A bell refused by the rate check returns at once and so
// does not flash the caption either, while the silent modes still reach the flash.
void window_bell(int mode) {
    WindowState &w = wstate();
    Config &cfg = wcfg();
    uint32_t now = GetTickCount();
    switch (mode) {
    case BELL_DEFAULT:
        if (!bell_rate_ok(w.last_beep, w.beep_ever, now))
            return;
        MessageBeep(MB_OK);
        break;
    case BELL_WAVEFILE:
        if (!PlaySoundA(filename_text(cfg.BellWaveFile), nullptr, SND_ASYNC | SND_FILENAME)) {
            std::string msg = str_format("Unable to play sound file\n%s\nUsing default sound instead",
                                         filename_text(cfg.BellWaveFile));
            std::string caption = str_format("%.70s Sound Error", appname);
            MessageBoxA(w.hwnd, msg.c_str(), caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
            // After a failed sound file the setting itself is changed, not just this one bell.
            cfg.Beep = BELL_DEFAULT;
        }
        break;
    case BELL_PCSPEAKER: {
        // The speaker has its own time stamp, apart from that of the default beep.
        if (!bell_rate_ok(w.last_speaker, w.speaker_ever, now))
            return;
        OSVERSIONINFOA ver{};
        ver.dwOSVersionInfoSize = sizeof ver;
        // Beep honours its pitch and length only on the NT family; elsewhere the simple beep is
        // used.
        if (GetVersionExA(&ver) && ver.dwPlatformId == VER_PLATFORM_WIN32_NT)
            Beep(800, 100);
        else
            MessageBeep(0xFFFFFFFF);
        break;
    }
    default:
        break;  // none, or the terminal's own visual bell
    }
    if (!w.has_focus)
        bell_flash(2);
}

void bell_flash(int mode) {
    WindowState &w = wstate();
    if (!w.hwnd)
        return;
    // bell_flash_step decides from the kept flash state; TRUE inverts the caption and FALSE puts
    // it back to normal.
    switch (bell_flash_step(w.flash, wcfg().BeepInd, mode, GetTickCount())) {
    case FLASH_RESTORE: FlashWindow(w.hwnd, FALSE); break;
    case FLASH_TOGGLE: FlashWindow(w.hwnd, TRUE); break;
    case FLASH_NOTHING: break;
    }
}

// Noise from Windows: the Windows directory, times, counters, window and
// memory state. Each source that is missing simply adds nothing.
#include <windows.h>

#include <cstring>

#include "crypto/sshrand.h"

namespace {

template <class T> void add(noise_consumer consume, T &value) { consume(&value, int(sizeof(value))); }

// The system's own generator (RtlGenRandom), looked up at run time; the
// other sources are all guessable in part, this one is not.
void os_random(noise_consumer consume) {
    using GenRandom = BOOLEAN(WINAPI *)(PVOID, ULONG);
    HMODULE lib = LoadLibraryA("advapi32.dll");
    if (!lib)
        return;
    auto fn = reinterpret_cast<GenRandom>(reinterpret_cast<void *>(GetProcAddress(lib, "SystemFunction036")));
    unsigned char buf[64];
    if (fn && fn(buf, sizeof(buf)))
        consume(buf, sizeof(buf));
    SecureZeroMemory(buf, sizeof(buf));
    FreeLibrary(lib);
}

}  // namespace

void platform_heavy_noise(noise_consumer consume) {
    char dir[MAX_PATH + 3];
    UINT n = GetWindowsDirectoryA(dir, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        std::strcat(dir, "\\*");
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA(dir, &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                add(consume, fd);
            } while (FindNextFileA(h, &fd));
            FindClose(h);
        }
    }
    os_random(consume);
}

void platform_light_noise(noise_consumer consume) {
    SYSTEMTIME st;
    GetSystemTime(&st);
    add(consume, st);
    DWORD adjust[2];
    BOOL disabled;
    if (GetSystemTimeAdjustment(&adjust[0], &adjust[1], &disabled))
        add(consume, adjust);
}

void platform_periodic_noise(noise_consumer consume) {
    HWND w = GetForegroundWindow();
    add(consume, w);
    w = GetCapture();
    add(consume, w);
    w = GetClipboardOwner();
    add(consume, w);
    DWORD status = GetQueueStatus(QS_ALLEVENTS);
    add(consume, status);
    // Where the cursor was at the last message, as two 32-bit coordinates:
    // GetCursorPos would ask the X server under Wine and wait behind all
    // the drawing queued there, a millisecond or more per tick in a flood.
    DWORD pos = GetMessagePos();
    POINT pt{.x = LONG(short(LOWORD(pos))), .y = LONG(short(HIWORD(pos)))};
    add(consume, pt);
    MEMORYSTATUS mem;
    mem.dwLength = sizeof(mem);
    GlobalMemoryStatus(&mem);
    add(consume, mem);
    FILETIME times[4];
    if (GetThreadTimes(GetCurrentThread(), &times[0], &times[1], &times[2], &times[3]))
        add(consume, times);
    if (GetProcessTimes(GetCurrentProcess(), &times[0], &times[1], &times[2], &times[3]))
        add(consume, times);
}

void platform_event_noise(uint32_t value, noise_consumer consume) {
    add(consume, value);
    DWORD ticks = GetTickCount();
    add(consume, ticks);
    LARGE_INTEGER counter;
    if (QueryPerformanceCounter(&counter))
        add(consume, counter);
}

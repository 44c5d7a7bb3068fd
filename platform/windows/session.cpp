#include <windows.h>

#include "platform/platform.h"

// Windows needs no set-up before a run, and the port-I/O library stays
// loaded until the process ends.
int platform_begin() { return 0; }

void platform_end() {}

namespace {

volatile LONG interrupted = 0;

// Runs on a thread of its own. Ctrl-C and Ctrl-Break are handled the first
// time; the second, and closing the console, go to the default handler,
// which ends the process.
BOOL WINAPI note_interrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  return InterlockedExchange(&interrupted, 1) == 0 ? TRUE : FALSE;
}

}  // namespace

void platform_catch_interrupts() { SetConsoleCtrlHandler(note_interrupt, TRUE); }

int platform_interrupted() { return InterlockedCompareExchange(&interrupted, 0, 0) != 0 ? 1 : 0; }

// The high-resolution counter, and the system's family for the UART question, on Windows.
#include <windows.h>

#include "platform/platform.h"

// A failed query gives 0, which turns a wait computed from it into no wait.
int64_t counter_frequency() {
  LARGE_INTEGER frequency;
  if (!QueryPerformanceFrequency(&frequency)) return 0;
  return frequency.QuadPart;
}

int64_t counter_read() {
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  return count.QuadPart;
}

// The NT family powers a UART only while its serial driver holds the port
// open; the older family leaves the registers to whoever reaches them.
int serial_registers_need_open(int *needed) {
  OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExA(&version)) return 0;
  *needed = version.dwPlatformId == VER_PLATFORM_WIN32_NT ? 1 : 0;
  return 1;
}

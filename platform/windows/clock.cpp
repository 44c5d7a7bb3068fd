// The high-resolution counter and the version query on Windows.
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

int version_query(VersionInfo &info) {
  OSVERSIONINFOA version = {};
  // GetVersionExA refuses a structure size it does not know, so a wrong info.size ends in 0.
  version.dwOSVersionInfoSize = info.size;
  if (!GetVersionExA(&version)) return 0;
  info.platform_id = version.dwPlatformId;
  return 1;
}

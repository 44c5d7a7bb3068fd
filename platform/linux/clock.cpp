// The high-resolution counter and the version query on Linux.
#include <ctime>

#include "platform/platform.h"

namespace {
constexpr int64_t NS_PER_SECOND = 1000000000;
}

int64_t counter_frequency() { return NS_PER_SECOND; }

int64_t counter_read() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * NS_PER_SECOND + now.tv_nsec;
}

// Linux powers a UART only while its serial driver holds the device open,
// so the link opens the device before a second probe.
int serial_registers_need_open(int *needed) {
  *needed = 1;
  return 1;
}

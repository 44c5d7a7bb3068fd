// The PC's serial-port driver: devices "\\.\COMn" for the COM numbers the
// bench file lists, each open by one handle at a time.
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr uint32_t SERIAL_DEFAULT_BAUD = 9600;

struct SerialDevice {
  uint8_t open;
  uint32_t access;
  uint32_t baud;
  uint8_t rts_cts;
  SerialTimeouts timeouts;
};

// COM number of an open handle, or 0.
uint16_t serial_handle_com(PlatformHandle handle);
// True while the device of COM `com` is open.
bool serial_is_open(uint16_t com);
// Closes every device still open (end of a run).
void serial_close_all();
void reset_serial();

// The USB transport of a build made without libusb's headers: every open
// fails, and the reason says so.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {
constexpr const char *NO_USB = "no USB support in this build";
}

UsbHandle usb_device_open(const UsbMatch & /*match*/) { return INVALID_USB_HANDLE; }

int usb_device_close(UsbHandle /*handle*/) { return 0; }

int usb_control_in(UsbHandle /*handle*/, uint8_t /*request*/, uint16_t /*value*/,
                   uint16_t /*index*/, uint8_t * /*data*/, uint16_t /*length*/,
                   uint32_t /*timeout_ms*/) {
  return -1;
}

int usb_control_out(UsbHandle /*handle*/, uint8_t /*request*/, uint16_t /*value*/,
                    uint16_t /*index*/, const uint8_t * /*data*/, uint16_t /*length*/,
                    uint32_t /*timeout_ms*/) {
  return -1;
}

int usb_failure_reason(char *text, size_t size) {
  if (size == 0) return 0;
  snprintf(text, size, "%s", NO_USB);
  return static_cast<int>(strlen(text));
}

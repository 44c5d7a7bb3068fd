// The WinUSB transport under Wine, on ids that no device has (FFFF:FFFF),
// so that no USB device of this machine is ever opened: the device search
// through SetupAPI runs and finds nothing, and the reason says so; the
// handles the transport never gave are refused.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace {

constexpr uint16_t NO_VENDOR = 0xFFFF;
constexpr uint16_t NO_PRODUCT = 0xFFFF;

std::string reason() {
  char text[USB_REASON_SIZE] = {};
  const int n = usb_failure_reason(text, sizeof text);
  EXPECT_EQ(n, static_cast<int>(std::string(text).size()));
  return text;
}

TEST(WindowsUsb, ANameNoDeviceHasIsNotFoundAndSaysSo) {
  EXPECT_EQ(usb_device_open(UsbMatch{NO_VENDOR, NO_PRODUCT, "USBasp", 1}), INVALID_USB_HANDLE);
  EXPECT_EQ(reason(), "no USB device FFFF:FFFF is plugged in");
  EXPECT_EQ(usb_device_open(UsbMatch{NO_VENDOR, NO_PRODUCT, nullptr, 1}), INVALID_USB_HANDLE);
  EXPECT_EQ(reason(), "no such USB device");
  EXPECT_EQ(usb_device_open(UsbMatch{NO_VENDOR, NO_PRODUCT, "USBasp", 0}), INVALID_USB_HANDLE);
  EXPECT_EQ(reason(), "no such USB device");
}

TEST(WindowsUsb, HandlesItNeverGaveAreRefused) {
  uint8_t data[4] = {};
  for (UsbHandle h : {INVALID_USB_HANDLE, UsbHandle{0}, UsbHandle{1}, UsbHandle{5}}) {
    EXPECT_EQ(usb_control_in(h, 1, 0, 0, data, 4, 100), -1) << h;
    EXPECT_EQ(usb_control_out(h, 6, 0, 0, data, 4, 100), -1) << h;
    EXPECT_EQ(usb_device_close(h), 0) << h;
  }
}

TEST(WindowsUsb, AReasonIsCutToTheCallersBuffer) {
  usb_device_open(UsbMatch{NO_VENDOR, NO_PRODUCT, "USBasp", 1});
  char small[8] = {};
  EXPECT_EQ(usb_failure_reason(small, sizeof small), 7);
  EXPECT_STREQ(small, "no USB ");
  EXPECT_EQ(usb_failure_reason(small, 0), 0);
}

}  // namespace

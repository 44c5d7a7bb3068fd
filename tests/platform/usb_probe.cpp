// usb_probe PRODUCT NUMBER [read-eeprom | write-eeprom VALUE]: opens the
// NUMBER-th USB device 16C0:05DC named PRODUCT through the platform's USB
// transport, puts the chip on it in programming mode at 187.5 kHz and
// prints its signature, and reads or writes EEPROM byte 0. A failed open
// prints the reason line and exits 3; a chip that does not answer exits 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr uint32_t TIMEOUT_MS = 5000;

int in(UsbHandle h, uint8_t request, uint16_t value, uint16_t index, uint8_t *answer,
       uint16_t length) {
  return usb_control_in(h, request, value, index, answer, length, TIMEOUT_MS);
}

uint8_t transmit(UsbHandle h, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  uint8_t answer[4] = {};
  in(h, 3, static_cast<uint16_t>(b1 << 8 | b0), static_cast<uint16_t>(b3 << 8 | b2), answer, 4);
  return answer[3];
}

int run(UsbHandle h, int argc, char **argv) {
  uint8_t answer[4] = {};
  in(h, 10, 9, 0, answer, 4);  // 187.5 kHz
  in(h, 1, 0, 0, answer, 4);
  answer[0] = 0xFF;
  if (in(h, 5, 0, 0, answer, 1) != 1 || answer[0] != 0) {
    printf("no answer\n");
    return 1;
  }
  printf("signature %02X %02X %02X\n", transmit(h, 0x30, 0, 0, 0), transmit(h, 0x30, 0, 1, 0),
         transmit(h, 0x30, 0, 2, 0));
  if (argc > 3 && strcmp(argv[3], "write-eeprom") == 0 && argc > 4) {
    uint8_t value = static_cast<uint8_t>(strtoul(argv[4], nullptr, 16));
    if (usb_control_out(h, 8, 0, 0, &value, 1, TIMEOUT_MS) != 1) return 1;
  } else if (argc > 3 && strcmp(argv[3], "read-eeprom") == 0) {
    uint8_t value = 0;
    if (in(h, 7, 0, 0, &value, 1) != 1) return 1;
    printf("eeprom %02X\n", value);
  }
  in(h, 2, 0, 0, answer, 4);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  UsbHandle h = usb_device_open(
      UsbMatch{0x16C0, 0x05DC, argv[1], static_cast<uint32_t>(strtoul(argv[2], nullptr, 10))});
  if (h == INVALID_USB_HANDLE) {
    char reason[USB_REASON_SIZE];
    if (usb_failure_reason(reason, sizeof reason) > 0) printf("%s\n", reason);
    return 3;
  }
  int code = run(h, argc, argv);
  if (usb_device_close(h) == 0) code = 4;
  return code;
}

// The platform's USB transport on the bench: the devices of the bench's USB
// (bench/usbasp.h), opened by their ids and product string, each by one
// program at a time.
#include <cstring>

#include "bench/trace.h"
#include "bench/usbasp.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t MAX_HANDLES = BENCH_USB_DEVICES;

struct BenchUsb {
  uint8_t open[MAX_HANDLES];  // by device
};

BenchUsb bench_usb = {};

bool matches(uint32_t device, const UsbMatch &match) {
  const char *product = usb_bench_product(device);
  return match.vendor_id == USBASP_VENDOR_ID && match.product_id == USBASP_PRODUCT_ID &&
         product != nullptr && match.product != nullptr && strcmp(product, match.product) == 0;
}

bool valid(UsbHandle handle) {
  return handle >= 1 && handle <= static_cast<UsbHandle>(usb_bench_device_count()) &&
         bench_usb.open[handle - 1] != 0;
}

uint32_t device_of(UsbHandle handle) { return static_cast<uint32_t>(handle - 1); }

}  // namespace

UsbHandle usb_device_open(const UsbMatch &match) {
  uint32_t seen = 0;
  for (uint32_t device = 0; device < usb_bench_device_count() && device < MAX_HANDLES; ++device) {
    if (!matches(device, match) || ++seen != match.number) continue;
    if (usb_bench_open_result() != USB_ACCESS_OK || bench_usb.open[device] != 0)
      return INVALID_USB_HANDLE;
    bench_usb.open[device] = 1;
    if (trace_enabled()) trace_event("usb open %u", static_cast<unsigned>(device + 1));
    return static_cast<UsbHandle>(device) + 1;
  }
  return INVALID_USB_HANDLE;
}

int usb_device_close(UsbHandle handle) {
  if (!valid(handle)) return 0;
  bench_usb.open[handle - 1] = 0;
  if (trace_enabled()) trace_event("usb close %u", static_cast<unsigned>(handle));
  return 1;
}

int usb_control_in(UsbHandle handle, uint8_t request, uint16_t value, uint16_t index, uint8_t *data,
                   uint16_t length, uint32_t /*timeout_ms*/) {
  if (!valid(handle)) return -1;
  return usbasp_control(device_of(handle), true, request, value, index, data, length);
}

int usb_control_out(UsbHandle handle, uint8_t request, uint16_t value, uint16_t index,
                    const uint8_t *data, uint16_t length, uint32_t /*timeout_ms*/) {
  if (!valid(handle)) return -1;
  // The model takes its data stage through one buffer for both directions.
  uint8_t copy[USBASP_MAX_BLOCK] = {};
  uint16_t n = length < USBASP_MAX_BLOCK ? length : USBASP_MAX_BLOCK;
  if (data != nullptr) memcpy(copy, data, n);
  int moved = usbasp_control(device_of(handle), false, request, value, index, copy, n);
  return moved;
}

// As for the simulated ports: what the programmer prints is all there is.
int usb_failure_reason(char *text, size_t size) {
  if (size > 0) text[0] = '\0';
  return 0;
}

void reset_bench_usb() { bench_usb = BenchUsb{}; }

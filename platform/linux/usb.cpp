// USB devices through libusb-1.0: the n-th device with the given ids and
// product string, claimed for this program, driven with vendor control
// requests. When the open fails, the reason line names the device and what
// the system said, with the fix where one is known.
#include <libusb-1.0/libusb.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr size_t MAX_USB = 4;
constexpr int PRODUCT_SIZE = 128;
// Vendor requests to the device: bmRequestType 0x40 out, 0xC0 in.
constexpr uint8_t REQUEST_VENDOR_DEVICE = static_cast<uint8_t>(LIBUSB_REQUEST_TYPE_VENDOR) |
                                          static_cast<uint8_t>(LIBUSB_RECIPIENT_DEVICE);
constexpr uint8_t REQUEST_OUT = REQUEST_VENDOR_DEVICE | static_cast<uint8_t>(LIBUSB_ENDPOINT_OUT);
constexpr uint8_t REQUEST_IN = REQUEST_VENDOR_DEVICE | static_cast<uint8_t>(LIBUSB_ENDPOINT_IN);

struct UsbSlot {
  libusb_device_handle *handle;  // null: free
};

struct UsbReport {
  char text[USB_REASON_SIZE];
};

struct UsbState {
  libusb_context *context;  // while a device is open
  std::array<UsbSlot, MAX_USB> slots;
  UsbReport reason;
};

UsbState usb_state = {};

// What the search saw, for the reason line of a failed open.
struct Search {
  uint32_t with_ids;  // devices with the vendor and product ids
  uint32_t named;     // ... of which had the product string
  int denied;         // the first device that refused the open: its place and error
  uint8_t denied_bus, denied_address;
};

void set_reason(const char *format, ...) __attribute__((format(printf, 1, 2)));
void set_reason(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(usb_state.reason.text, sizeof usb_state.reason.text, format, args);
  va_end(args);
}

bool open_context() {
  if (usb_state.context != nullptr) return true;
  int result = libusb_init(&usb_state.context);
  if (result == LIBUSB_SUCCESS) return true;
  usb_state.context = nullptr;
  set_reason("the USB could not be searched: %s", libusb_strerror(result));
  return false;
}

bool any_open() {
  for (const UsbSlot &slot : usb_state.slots)
    if (slot.handle != nullptr) return true;
  return false;
}

void close_context_if_idle() {
  if (any_open() || usb_state.context == nullptr) return;
  libusb_exit(usb_state.context);
  usb_state.context = nullptr;
}

UsbSlot *free_slot() {
  for (UsbSlot &slot : usb_state.slots)
    if (slot.handle == nullptr) return &slot;
  return nullptr;
}

UsbSlot *slot_of(UsbHandle handle) {
  if (handle < 1 || handle > static_cast<UsbHandle>(MAX_USB)) return nullptr;
  UsbSlot &slot = usb_state.slots[static_cast<size_t>(handle - 1)];
  return slot.handle != nullptr ? &slot : nullptr;
}

void describe_place(libusb_device *device, char *text, size_t size) {
  unsigned bus = libusb_get_bus_number(device), address = libusb_get_device_address(device);
  snprintf(text, size, "bus %u device %u (/dev/bus/usb/%03u/%03u)", bus, address, bus, address);
}

bool product_matches(libusb_device_handle *handle, const libusb_device_descriptor &d,
                     const char *product) {
  std::array<unsigned char, PRODUCT_SIZE> text = {};
  if (d.iProduct == 0) return false;
  int n = libusb_get_string_descriptor_ascii(handle, d.iProduct, text.data(),
                                             static_cast<int>(text.size()));
  return n >= 0 && strcmp(reinterpret_cast<const char *>(text.data()), product) == 0;
}

// The device is ours once its interface is claimed; another program that
// has it shows here.
UsbHandle claim(libusb_device *device, libusb_device_handle *handle, const UsbMatch &match) {
  libusb_set_auto_detach_kernel_driver(handle, 1);
  int result = libusb_claim_interface(handle, 0);
  UsbSlot *slot = free_slot();
  if (result == LIBUSB_SUCCESS && slot != nullptr) {
    slot->handle = handle;
    return static_cast<UsbHandle>(slot - usb_state.slots.data() + 1);
  }
  char place[96];
  describe_place(device, place, sizeof place);
  if (result == LIBUSB_ERROR_BUSY)
    set_reason("%s on %s: %s (another program is using it)", match.product, place,
               libusb_strerror(result));
  else if (result != LIBUSB_SUCCESS)
    set_reason("%s on %s: %s", match.product, place, libusb_strerror(result));
  else set_reason("%s on %s: too many USB devices open", match.product, place);
  if (result == LIBUSB_SUCCESS) libusb_release_interface(handle, 0);
  libusb_close(handle);
  return INVALID_USB_HANDLE;
}

// Opens one device with the ids; 1 with `*found` set when it is the one
// asked for, 0 to go on searching, -1 to stop with the reason set.
int try_device(libusb_device *device, const UsbMatch &match, Search &search, UsbHandle *found) {
  libusb_device_descriptor d;
  if (libusb_get_device_descriptor(device, &d) != LIBUSB_SUCCESS) return 0;
  if (d.idVendor != match.vendor_id || d.idProduct != match.product_id) return 0;
  ++search.with_ids;
  libusb_device_handle *handle = nullptr;
  int result = libusb_open(device, &handle);
  if (result != LIBUSB_SUCCESS) {
    if (search.denied == LIBUSB_SUCCESS) {
      search.denied = result;
      search.denied_bus = libusb_get_bus_number(device);
      search.denied_address = libusb_get_device_address(device);
    }
    return 0;
  }
  if (!product_matches(handle, d, match.product) || ++search.named != match.number) {
    libusb_close(handle);
    return 0;
  }
  *found = claim(device, handle, match);
  return *found != INVALID_USB_HANDLE ? 1 : -1;
}

void explain_not_found(const UsbMatch &match, const Search &search) {
  const unsigned vendor = match.vendor_id, product = match.product_id;
  if (search.denied == LIBUSB_ERROR_ACCESS) {
    set_reason(
        "USB device %04X:%04X on bus %u device %u (/dev/bus/usb/%03u/%03u): %s "
        "(install the udev rule for %04x:%04x that gives your user access)",
        vendor, product, search.denied_bus, search.denied_address, search.denied_bus,
        search.denied_address, libusb_strerror(search.denied), vendor, product);
  } else if (search.denied != LIBUSB_SUCCESS) {
    set_reason("USB device %04X:%04X on bus %u device %u: %s", vendor, product, search.denied_bus,
               search.denied_address, libusb_strerror(search.denied));
  } else if (search.with_ids == 0) {
    set_reason("no USB device %04X:%04X is plugged in", vendor, product);
  } else if (search.named == 0) {
    set_reason("no USB device %04X:%04X has the product string \"%s\"", vendor, product,
               match.product);
  } else {
    set_reason("only %u USB device%s %04X:%04X with the product string \"%s\"",
               static_cast<unsigned>(search.named), search.named == 1 ? "" : "s", vendor, product,
               match.product);
  }
}

UsbHandle search_devices(const UsbMatch &match) {
  libusb_device **list = nullptr;
  ssize_t count = libusb_get_device_list(usb_state.context, &list);
  if (count < 0) {
    set_reason("the USB could not be searched: %s", libusb_strerror(static_cast<int>(count)));
    return INVALID_USB_HANDLE;
  }
  Search search = {0, 0, LIBUSB_SUCCESS, 0, 0};
  UsbHandle found = INVALID_USB_HANDLE;
  int outcome = 0;
  for (ssize_t i = 0; i < count && outcome == 0; ++i)
    outcome = try_device(list[i], match, search, &found);
  libusb_free_device_list(list, 1);
  if (outcome == 0) explain_not_found(match, search);
  return found;
}

int control(UsbHandle handle, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
            uint8_t *data, uint16_t length, uint32_t timeout_ms) {
  UsbSlot *slot = slot_of(handle);
  if (slot == nullptr) return -1;
  int n =
      libusb_control_transfer(slot->handle, type, request, value, index, data, length, timeout_ms);
  return n >= 0 ? n : -1;
}

}  // namespace

UsbHandle usb_device_open(const UsbMatch &match) {
  usb_state.reason = UsbReport{};
  if (match.product == nullptr || match.number == 0) {
    set_reason("no such USB device");
    return INVALID_USB_HANDLE;
  }
  if (!open_context()) return INVALID_USB_HANDLE;
  UsbHandle handle = search_devices(match);
  close_context_if_idle();
  return handle;
}

int usb_device_close(UsbHandle handle) {
  UsbSlot *slot = slot_of(handle);
  if (slot == nullptr) return 0;
  libusb_release_interface(slot->handle, 0);
  libusb_close(slot->handle);
  slot->handle = nullptr;
  close_context_if_idle();
  return 1;
}

int usb_control_in(UsbHandle handle, uint8_t request, uint16_t value, uint16_t index, uint8_t *data,
                   uint16_t length, uint32_t timeout_ms) {
  return control(handle, REQUEST_IN, request, value, index, data, length, timeout_ms);
}

int usb_control_out(UsbHandle handle, uint8_t request, uint16_t value, uint16_t index,
                    const uint8_t *data, uint16_t length, uint32_t timeout_ms) {
  // libusb takes one buffer for both directions and only reads it for OUT.
  return control(handle, REQUEST_OUT, request, value, index, const_cast<uint8_t *>(data), length,
                 timeout_ms);
}

int usb_failure_reason(char *text, size_t size) {
  if (size == 0) return 0;
  snprintf(text, size, "%s", usb_state.reason.text);
  return static_cast<int>(strlen(text));
}

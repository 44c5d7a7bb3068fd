// USB devices through WinUSB: a device given the WinUSB driver (with a
// driver installer such as Zadig) is found through SetupAPI by its device
// interface, whose path holds "vid_XXXX&pid_XXXX", opened with CreateFile
// and WinUsb_Initialize, and driven with WinUsb_ControlTransfer.
#include <windows.h>
// After windows.h, which they build on.
#include <initguid.h>
#include <setupapi.h>
#include <usbiodef.h>
#include <winusb.h>

#include <array>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr size_t MAX_USB = 4;
constexpr size_t PATH_SIZE = 512;
constexpr size_t PRODUCT_SIZE = 128;
constexpr USHORT LANGUAGE_EN_US = 0x0409;
constexpr UCHAR REQUEST_OUT = 0x40;  // vendor, device, host to device
constexpr UCHAR REQUEST_IN = 0xC0;   // vendor, device, device to host

struct UsbSlot {
  HANDLE file;  // INVALID_HANDLE_VALUE: free
  WINUSB_INTERFACE_HANDLE winusb;
};

struct UsbState {
  std::array<UsbSlot, MAX_USB> slots;
  char reason[USB_REASON_SIZE];
};

UsbState usb_state = {{{{INVALID_HANDLE_VALUE, nullptr},
                        {INVALID_HANDLE_VALUE, nullptr},
                        {INVALID_HANDLE_VALUE, nullptr},
                        {INVALID_HANDLE_VALUE, nullptr}}},
                      {0}};

struct Search {
  uint32_t with_ids;   // interfaces of devices with the ids
  uint32_t named;      // ... with the product string
  uint32_t no_winusb;  // ... that did not take WinUSB (another driver)
  uint32_t in_use;     // ... that another program holds
};

void set_reason(const char *format, ...) __attribute__((format(printf, 1, 2)));
void set_reason(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(usb_state.reason, sizeof usb_state.reason, format, args);
  va_end(args);
}

// "vid_16c0&pid_05dc", as device interface paths spell the ids.
bool path_has_ids(const char *path, const UsbMatch &match) {
  char ids[32];
  snprintf(ids, sizeof ids, "vid_%04x&pid_%04x", static_cast<unsigned>(match.vendor_id),
           static_cast<unsigned>(match.product_id));
  std::array<char, PATH_SIZE> lower = {};
  for (size_t i = 0; i + 1 < lower.size() && path[i] != 0; ++i)
    lower[i] = static_cast<char>(tolower(static_cast<unsigned char>(path[i])));
  return strstr(lower.data(), ids) != nullptr;
}

bool product_matches(WINUSB_INTERFACE_HANDLE winusb, const char *product) {
  USB_DEVICE_DESCRIPTOR device = {};
  ULONG n = 0;
  if (!WinUsb_GetDescriptor(winusb, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0,
                            reinterpret_cast<PUCHAR>(&device), sizeof device, &n) ||
      device.iProduct == 0)
    return false;
  std::array<UCHAR, 2 + 2 *PRODUCT_SIZE> raw = {};
  if (!WinUsb_GetDescriptor(winusb, USB_STRING_DESCRIPTOR_TYPE, device.iProduct, LANGUAGE_EN_US,
                            raw.data(), static_cast<ULONG>(raw.size()), &n) ||
      n < 2)
    return false;
  // UTF-16LE after the two-byte header; the product strings compared are ASCII.
  std::array<char, PRODUCT_SIZE + 1> text = {};
  size_t length = 0;
  for (ULONG i = 2; i + 1 < n && length < PRODUCT_SIZE; i += 2)
    text[length++] = raw[i + 1] == 0 ? static_cast<char>(raw[i]) : '?';
  return strcmp(text.data(), product) == 0;
}

void close_pair(HANDLE file, WINUSB_INTERFACE_HANDLE winusb) {
  if (winusb != nullptr) WinUsb_Free(winusb);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

UsbHandle keep(HANDLE file, WINUSB_INTERFACE_HANDLE winusb) {
  for (size_t i = 0; i < usb_state.slots.size(); ++i) {
    UsbSlot &slot = usb_state.slots[i];
    if (slot.file != INVALID_HANDLE_VALUE) continue;
    slot.file = file;
    slot.winusb = winusb;
    return static_cast<UsbHandle>(i + 1);
  }
  close_pair(file, winusb);
  set_reason("too many USB devices open");
  return INVALID_USB_HANDLE;
}

// One interface path with the ids: 1 with `*found` set when it is the
// device asked for, 0 to go on.
int try_path(const char *path, const UsbMatch &match, Search &search, UsbHandle *found) {
  if (!path_has_ids(path, match)) return 0;
  ++search.with_ids;
  HANDLE file =
      CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // WinUSB lets one program have the device; the next is refused.
    if (GetLastError() == ERROR_ACCESS_DENIED) ++search.in_use;
    else ++search.no_winusb;
    return 0;
  }
  WINUSB_INTERFACE_HANDLE winusb = nullptr;
  if (!WinUsb_Initialize(file, &winusb)) {
    ++search.no_winusb;
    CloseHandle(file);
    return 0;
  }
  if (!product_matches(winusb, match.product) || ++search.named != match.number) {
    close_pair(file, winusb);
    return 0;
  }
  *found = keep(file, winusb);
  return 1;
}

// Every present interface of `guid`, in the system's order.
int search_interfaces(const GUID &guid, const UsbMatch &match, Search &search, UsbHandle *found) {
  HDEVINFO set =
      SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return 0;
  int outcome = 0;
  SP_DEVICE_INTERFACE_DATA data = {};
  data.cbSize = sizeof data;
  for (DWORD i = 0; outcome == 0 && SetupDiEnumDeviceInterfaces(set, nullptr, &guid, i, &data);
       ++i) {
    // The detail record holds the path after its size field.
    union {
      SP_DEVICE_INTERFACE_DETAIL_DATA_A detail;
      char room[sizeof(DWORD) + PATH_SIZE];
    } buffer = {};
    buffer.detail.cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(set, &data, &buffer.detail, sizeof buffer, nullptr,
                                          nullptr))
      continue;
    outcome = try_path(buffer.detail.DevicePath, match, search, found);
  }
  SetupDiDestroyDeviceInfoList(set);
  return outcome;
}

void explain_not_found(const UsbMatch &match, const Search &search) {
  const unsigned vendor = match.vendor_id, product = match.product_id;
  if (search.named == 0 && search.in_use > 0)
    set_reason("USB device %04X:%04X is in use by another program", vendor, product);
  else if (search.named == 0 && search.no_winusb > 0)
    set_reason(
        "USB device %04X:%04X has no WinUSB driver (install it with a driver installer "
        "such as Zadig)",
        vendor, product);
  else if (search.with_ids == 0)
    set_reason("no USB device %04X:%04X is plugged in", vendor, product);
  else if (search.named == 0)
    set_reason("no USB device %04X:%04X has the product string \"%s\"", vendor, product,
               match.product);
  else
    set_reason("only %u USB device%s %04X:%04X with the product string \"%s\"",
               static_cast<unsigned>(search.named), search.named == 1 ? "" : "s", vendor, product,
               match.product);
}

UsbSlot *slot_of(UsbHandle handle) {
  if (handle < 1 || handle > static_cast<UsbHandle>(MAX_USB)) return nullptr;
  UsbSlot &slot = usb_state.slots[static_cast<size_t>(handle - 1)];
  return slot.file != INVALID_HANDLE_VALUE ? &slot : nullptr;
}

int control(UsbHandle handle, UCHAR type, uint8_t request, uint16_t value, uint16_t index,
            uint8_t *data, uint16_t length, uint32_t timeout_ms) {
  UsbSlot *slot = slot_of(handle);
  if (slot == nullptr) return -1;
  ULONG timeout = timeout_ms;
  WinUsb_SetPipePolicy(slot->winusb, 0, PIPE_TRANSFER_TIMEOUT, sizeof timeout, &timeout);
  WINUSB_SETUP_PACKET setup = {type, request, value, index, length};
  ULONG moved = 0;
  if (!WinUsb_ControlTransfer(slot->winusb, setup, data, length, &moved, nullptr)) return -1;
  return static_cast<int>(moved);
}

}  // namespace

UsbHandle usb_device_open(const UsbMatch &match) {
  usb_state.reason[0] = '\0';
  if (match.product == nullptr || match.number == 0) {
    set_reason("no such USB device");
    return INVALID_USB_HANDLE;
  }
  Search search = {};
  UsbHandle found = INVALID_USB_HANDLE;
  // The interface the hub gives every USB device; a WinUSB device opens
  // through it.
  if (search_interfaces(GUID_DEVINTERFACE_USB_DEVICE, match, search, &found) == 0)
    explain_not_found(match, search);
  return found;
}

int usb_device_close(UsbHandle handle) {
  UsbSlot *slot = slot_of(handle);
  if (slot == nullptr) return 0;
  close_pair(slot->file, slot->winusb);
  slot->file = INVALID_HANDLE_VALUE;
  slot->winusb = nullptr;
  return 1;
}

int usb_control_in(UsbHandle handle, uint8_t request, uint16_t value, uint16_t index, uint8_t *data,
                   uint16_t length, uint32_t timeout_ms) {
  return control(handle, REQUEST_IN, request, value, index, data, length, timeout_ms);
}

int usb_control_out(UsbHandle handle, uint8_t request, uint16_t value, uint16_t index,
                    const uint8_t *data, uint16_t length, uint32_t timeout_ms) {
  // WinUSB takes one buffer for both directions and only reads it for OUT.
  return control(handle, REQUEST_OUT, request, value, index, const_cast<uint8_t *>(data), length,
                 timeout_ms);
}

int usb_failure_reason(char *text, size_t size) {
  if (size == 0) return 0;
  snprintf(text, size, "%s", usb_state.reason);
  return static_cast<int>(strlen(text));
}

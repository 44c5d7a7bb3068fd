// qovik-fake-libusb.so: the calls of libusb-1.0 and of the older libusb-0.1
// API that a host program makes to find, open and drive a USBasp, answered
// by the bench's USB (bench/usbasp.h) instead of the machine's. Loaded with
// LD_PRELOAD, it takes the place of both libraries for the program; only the
// functions named by the version script are visible, so the bench inside
// never meets the program's own symbols.
//
// The bench is the one `qovik-bench.ini` in the working directory describes,
// started at the program's first USB call and finished (report, trace, kept
// chip) when the program exits. Without a bench file the bus is empty.
//
// The chip lives in the program's time as well as the bench's: the time the
// program spends between two requests (its own waits for a fuse write or an
// erase among them) passes on the virtual clock too, before the next one.
#include <libusb-1.0/libusb.h>
#include <usb.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bench/bench.h"
#include "bench/clock.h"
#include "bench/config.h"
#include "bench/usbasp.h"

namespace {

constexpr uint32_t MAX_DEVICES = BENCH_USB_DEVICES;
constexpr uint8_t BUS_NUMBER = 1;
constexpr uint8_t FIRST_ADDRESS = 2;  // the root hub is 1
constexpr uint8_t MANUFACTURER_INDEX = 1;
constexpr uint8_t PRODUCT_INDEX = 2;
constexpr uint16_t LANGUAGE_EN_US = 0x0409;
constexpr uint8_t GET_DESCRIPTOR = 6;
constexpr uint8_t STRING_DESCRIPTOR = 3;
constexpr uint8_t DEVICE_DESCRIPTOR = 1;
constexpr uint8_t REQUEST_TYPE_MASK = 0x60;
constexpr uint8_t REQUEST_TYPE_VENDOR = 0x40;
constexpr uint8_t DIRECTION_IN = 0x80;

}  // namespace

// The library's own records, opaque to its callers.
struct libusb_context {
  int users;
};
struct libusb_device {
  uint32_t index;
};
struct libusb_device_handle {
  uint32_t index;
  uint8_t open;
  uint8_t claimed;
};
struct usb_dev_handle {
  uint32_t index;
  uint8_t open;
};

namespace {

struct FakeUsb {
  uint64_t host_ns;  // the program's clock when the last request ended; 0 none yet
  uint8_t started;   // the bench file was read (the bus holds its devices)
  uint8_t bench_running;
  libusb_context context;
  std::array<libusb_device, MAX_DEVICES> devices;
  std::array<libusb_device *, MAX_DEVICES + 1> list;
  std::array<libusb_device_handle, MAX_DEVICES> handles;
  // libusb-0.1's view: one bus with the devices on it.
  usb_bus bus;
  std::array<struct usb_device, MAX_DEVICES> old_devices;
  std::array<usb_dev_handle, MAX_DEVICES> old_handles;
  char old_error[128];
};

FakeUsb fake_usb = {};

void finish_bench() {
  if (fake_usb.bench_running) bench_finish();
  fake_usb.bench_running = 0;
}

// The bench of the working directory, once per process.
void start_bench() {
  if (fake_usb.started) return;
  fake_usb.started = 1;
  BenchConfig config;
  bench_config_defaults(config);
  if (bench_config_load(BENCH_FILE_NAME, config) != 0 || !bench_config_file_read()) return;
  if (bench_start(config) != 0) {
    bench_reset();
    return;
  }
  fake_usb.bench_running = 1;
  atexit(finish_bench);
}

uint32_t device_count() {
  uint32_t count = fake_usb.bench_running ? usb_bench_device_count() : 0;
  return count < MAX_DEVICES ? count : MAX_DEVICES;
}

void fill_descriptor(uint32_t index, libusb_device_descriptor &d) {
  d = libusb_device_descriptor{};
  d.bLength = LIBUSB_DT_DEVICE_SIZE;
  d.bDescriptorType = LIBUSB_DT_DEVICE;
  d.bcdUSB = 0x0110;
  d.bDeviceClass = LIBUSB_CLASS_VENDOR_SPEC;
  d.bMaxPacketSize0 = 8;
  d.idVendor = USBASP_VENDOR_ID;
  d.idProduct = USBASP_PRODUCT_ID;
  d.bcdDevice = 0x0104;
  d.iManufacturer = MANUFACTURER_INDEX;
  d.iProduct = PRODUCT_INDEX;
  d.bNumConfigurations = 1;
  (void)index;
}

const char *string_of(uint32_t index, uint8_t string_index) {
  switch (string_index) {
    case MANUFACTURER_INDEX: return usb_bench_manufacturer(index);
    case PRODUCT_INDEX: return usb_bench_product(index);
    default: return nullptr;
  }
}

// A string descriptor as the device sends it: UTF-16LE after a two-byte
// header; index 0 is the list of languages.
int string_descriptor(uint32_t index, uint8_t string_index, uint8_t *data, int length) {
  std::array<uint8_t, 2 + 2 * 64> d = {};
  size_t size = 0;
  if (string_index == 0) {
    d[2] = LANGUAGE_EN_US & 0xFF;
    d[3] = LANGUAGE_EN_US >> 8;
    size = 4;
  } else {
    const char *text = string_of(index, string_index);
    if (text == nullptr) return LIBUSB_ERROR_PIPE;
    size_t n = strlen(text);
    if (n > 64) n = 64;
    for (size_t i = 0; i < n; ++i) d[2 + 2 * i] = static_cast<uint8_t>(text[i]);
    size = 2 + 2 * n;
  }
  d[0] = static_cast<uint8_t>(size);
  d[1] = STRING_DESCRIPTOR;
  int moved = static_cast<int>(size) < length ? static_cast<int>(size) : length;
  if (moved > 0) memcpy(data, d.data(), static_cast<size_t>(moved));
  return moved;
}

int device_descriptor(uint32_t index, uint8_t *data, int length) {
  libusb_device_descriptor d;
  fill_descriptor(index, d);
  const uint8_t raw[18] = {d.bLength,
                           d.bDescriptorType,
                           static_cast<uint8_t>(d.bcdUSB),
                           static_cast<uint8_t>(d.bcdUSB >> 8),
                           d.bDeviceClass,
                           d.bDeviceSubClass,
                           d.bDeviceProtocol,
                           d.bMaxPacketSize0,
                           static_cast<uint8_t>(d.idVendor),
                           static_cast<uint8_t>(d.idVendor >> 8),
                           static_cast<uint8_t>(d.idProduct),
                           static_cast<uint8_t>(d.idProduct >> 8),
                           static_cast<uint8_t>(d.bcdDevice),
                           static_cast<uint8_t>(d.bcdDevice >> 8),
                           d.iManufacturer,
                           d.iProduct,
                           d.iSerialNumber,
                           d.bNumConfigurations};
  int moved = length < 18 ? length : 18;
  if (moved > 0) memcpy(data, raw, static_cast<size_t>(moved));
  return moved;
}

uint64_t host_now_ns() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// The program's time since the last request, onto the virtual clock.
void catch_up_with_host() {
  const uint64_t now = host_now_ns();
  if (fake_usb.host_ns != 0 && now > fake_usb.host_ns) clock_advance_ns(now - fake_usb.host_ns);
}

void host_resumes() { fake_usb.host_ns = host_now_ns(); }

// One control transfer of either API: the standard descriptor requests the
// hosts make, and the vendor requests, which go to the USBasp's firmware.
int control(uint32_t index, uint8_t type, uint8_t request, uint16_t value, uint16_t windex,
            uint8_t *data, uint16_t length) {
  if (index >= device_count()) return LIBUSB_ERROR_NO_DEVICE;
  if ((type & REQUEST_TYPE_MASK) == REQUEST_TYPE_VENDOR) {
    catch_up_with_host();
    int moved =
        usbasp_control(index, (type & DIRECTION_IN) != 0, request, value, windex, data, length);
    host_resumes();
    return moved < 0 ? LIBUSB_ERROR_PIPE : moved;
  }
  if ((type & REQUEST_TYPE_MASK) == 0 && (type & DIRECTION_IN) != 0 && request == GET_DESCRIPTOR) {
    uint8_t kind = static_cast<uint8_t>(value >> 8);
    if (kind == STRING_DESCRIPTOR)
      return string_descriptor(index, static_cast<uint8_t>(value), data, length);
    if (kind == DEVICE_DESCRIPTOR) return device_descriptor(index, data, length);
  }
  return LIBUSB_ERROR_PIPE;
}

bool handle_ok(const libusb_device_handle *handle) {
  return handle != nullptr && handle->open && handle->index < device_count();
}

bool old_handle_ok(const usb_dev_handle *handle) {
  return handle != nullptr && handle->open && handle->index < device_count();
}

void set_old_error(const char *text) {
  snprintf(fake_usb.old_error, sizeof fake_usb.old_error, "%s", text);
}

// libusb-0.1 reports failures as negative errno values.
int old_result(int result) {
  switch (result) {
    case LIBUSB_ERROR_NO_DEVICE: set_old_error("No such device"); return -ENODEV;
    case LIBUSB_ERROR_PIPE: set_old_error("Broken pipe"); return -EPIPE;
    case LIBUSB_ERROR_ACCESS: set_old_error("Permission denied"); return -EACCES;
    case LIBUSB_ERROR_BUSY: set_old_error("Device or resource busy"); return -EBUSY;
    default: return result;
  }
}

void build_old_bus() {
  FakeUsb &f = fake_usb;
  f.bus = usb_bus{};
  snprintf(f.bus.dirname, sizeof f.bus.dirname, "%03u", BUS_NUMBER);
  f.bus.location = BUS_NUMBER;
  struct usb_device *previous = nullptr;
  for (uint32_t i = 0; i < device_count(); ++i) {
    struct usb_device &d = f.old_devices[i];
    memset(&d, 0, sizeof d);
    d.bus = &f.bus;
    d.devnum = static_cast<uint8_t>(FIRST_ADDRESS + i);
    snprintf(d.filename, sizeof d.filename, "%03u", static_cast<unsigned>(d.devnum));
    libusb_device_descriptor desc;
    fill_descriptor(i, desc);
    static_assert(sizeof(d.descriptor) == sizeof desc, "the two APIs share the descriptor layout");
    memcpy(&d.descriptor, &desc, sizeof desc);
    d.prev = previous;
    if (previous != nullptr) previous->next = &d;
    else f.bus.devices = &d;
    previous = &d;
  }
}

uint32_t old_index(const struct usb_device *device) {
  for (uint32_t i = 0; i < device_count(); ++i)
    if (&fake_usb.old_devices[i] == device) return i;
  return MAX_DEVICES;
}

}  // namespace

// ---- libusb-1.0 ---------------------------------------------------------------------

extern "C" {

int libusb_init(libusb_context **ctx) {
  start_bench();
  ++fake_usb.context.users;
  if (ctx != nullptr) *ctx = &fake_usb.context;
  return LIBUSB_SUCCESS;
}

void libusb_exit(libusb_context * /*ctx*/) {
  if (fake_usb.context.users > 0) --fake_usb.context.users;
}

void libusb_set_debug(libusb_context * /*ctx*/, int /*level*/) {}

int libusb_set_option(libusb_context * /*ctx*/, enum libusb_option /*option*/, ...) {
  return LIBUSB_SUCCESS;
}

const char *libusb_error_name(int code) {
  switch (code) {
    case LIBUSB_SUCCESS: return "LIBUSB_SUCCESS";
    case LIBUSB_ERROR_IO: return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_ACCESS: return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE: return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_BUSY: return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT: return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_PIPE: return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_NOT_SUPPORTED: return "LIBUSB_ERROR_NOT_SUPPORTED";
    default: return "LIBUSB_ERROR_OTHER";
  }
}

const char *libusb_strerror(int code) {
  switch (code) {
    case LIBUSB_SUCCESS: return "Success";
    case LIBUSB_ERROR_IO: return "Input/Output Error";
    case LIBUSB_ERROR_ACCESS: return "Access denied (insufficient permissions)";
    case LIBUSB_ERROR_NO_DEVICE: return "No such device (it may have been disconnected)";
    case LIBUSB_ERROR_BUSY: return "Resource busy";
    case LIBUSB_ERROR_TIMEOUT: return "Operation timed out";
    case LIBUSB_ERROR_PIPE: return "Pipe error";
    case LIBUSB_ERROR_NOT_SUPPORTED:
      return "Operation not supported or unimplemented on this platform";
    default: return "Other error";
  }
}

ssize_t libusb_get_device_list(libusb_context * /*ctx*/, libusb_device ***list) {
  start_bench();
  uint32_t count = device_count();
  for (uint32_t i = 0; i < count; ++i) {
    fake_usb.devices[i].index = i;
    fake_usb.list[i] = &fake_usb.devices[i];
  }
  fake_usb.list[count] = nullptr;
  if (list != nullptr) *list = fake_usb.list.data();
  return static_cast<ssize_t>(count);
}

// The list and its devices are the library's own, for the process's life.
void libusb_free_device_list(libusb_device ** /*list*/, int /*unref*/) {}
libusb_device *libusb_ref_device(libusb_device *dev) { return dev; }
void libusb_unref_device(libusb_device * /*dev*/) {}

int libusb_get_device_descriptor(libusb_device *dev, struct libusb_device_descriptor *desc) {
  if (dev == nullptr || desc == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
  fill_descriptor(dev->index, *desc);
  return LIBUSB_SUCCESS;
}

uint8_t libusb_get_bus_number(libusb_device * /*dev*/) { return BUS_NUMBER; }
uint8_t libusb_get_port_number(libusb_device *dev) {
  return dev != nullptr ? static_cast<uint8_t>(dev->index + 1) : 0;
}
uint8_t libusb_get_device_address(libusb_device *dev) {
  return dev != nullptr ? static_cast<uint8_t>(FIRST_ADDRESS + dev->index) : 0;
}
int libusb_get_device_speed(libusb_device * /*dev*/) { return LIBUSB_SPEED_LOW; }

int libusb_open(libusb_device *dev, libusb_device_handle **handle) {
  if (dev == nullptr || handle == nullptr || dev->index >= device_count())
    return LIBUSB_ERROR_NO_DEVICE;
  if (usb_bench_open_result() == USB_ACCESS_DENIED) return LIBUSB_ERROR_ACCESS;
  libusb_device_handle &h = fake_usb.handles[dev->index];
  h.index = dev->index;
  h.open = 1;
  h.claimed = 0;
  *handle = &h;
  return LIBUSB_SUCCESS;
}

void libusb_close(libusb_device_handle *handle) {
  if (handle != nullptr) handle->open = 0;
}

libusb_device *libusb_get_device(libusb_device_handle *handle) {
  return handle != nullptr ? &fake_usb.devices[handle->index] : nullptr;
}

int libusb_get_configuration(libusb_device_handle *dev, int *config) {
  if (!handle_ok(dev)) return LIBUSB_ERROR_NO_DEVICE;
  if (config != nullptr) *config = 1;
  return LIBUSB_SUCCESS;
}

int libusb_set_configuration(libusb_device_handle *handle, int /*configuration*/) {
  return handle_ok(handle) ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_DEVICE;
}

// Another program holding the device shows when the interface is claimed.
int libusb_claim_interface(libusb_device_handle *handle, int /*interface_number*/) {
  if (!handle_ok(handle)) return LIBUSB_ERROR_NO_DEVICE;
  if (usb_bench_open_result() == USB_ACCESS_BUSY) return LIBUSB_ERROR_BUSY;
  handle->claimed = 1;
  return LIBUSB_SUCCESS;
}

int libusb_release_interface(libusb_device_handle *handle, int /*interface_number*/) {
  if (!handle_ok(handle) || !handle->claimed) return LIBUSB_ERROR_NOT_FOUND;
  handle->claimed = 0;
  return LIBUSB_SUCCESS;
}

// The USBasp has no kernel driver to detach.
int libusb_kernel_driver_active(libusb_device_handle *handle, int /*interface_number*/) {
  return handle_ok(handle) ? 0 : LIBUSB_ERROR_NO_DEVICE;
}
int libusb_detach_kernel_driver(libusb_device_handle * /*handle*/, int /*interface_number*/) {
  return LIBUSB_ERROR_NOT_FOUND;
}
int libusb_set_auto_detach_kernel_driver(libusb_device_handle * /*handle*/, int /*enable*/) {
  return LIBUSB_SUCCESS;
}
int libusb_reset_device(libusb_device_handle *handle) {
  return handle_ok(handle) ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_DEVICE;
}

int libusb_control_transfer(libusb_device_handle *handle, uint8_t request_type, uint8_t request,
                            uint16_t value, uint16_t index, unsigned char *data, uint16_t length,
                            unsigned int /*timeout*/) {
  if (!handle_ok(handle)) return LIBUSB_ERROR_NO_DEVICE;
  return control(handle->index, request_type, request, value, index, data, length);
}

int libusb_get_string_descriptor_ascii(libusb_device_handle *handle, uint8_t desc_index,
                                       unsigned char *data, int length) {
  if (!handle_ok(handle)) return LIBUSB_ERROR_NO_DEVICE;
  if (desc_index == 0 || data == nullptr || length <= 0) return LIBUSB_ERROR_INVALID_PARAM;
  const char *text = string_of(handle->index, desc_index);
  if (text == nullptr) return LIBUSB_ERROR_PIPE;
  int n = 0;
  for (; text[n] != 0 && n < length - 1; ++n) data[n] = static_cast<unsigned char>(text[n]);
  data[n] = 0;
  return n;
}

}  // extern "C"

// ---- libusb-0.1 ---------------------------------------------------------------------

// Declared by the header outside its C block; a variable's name is the same either way.
struct usb_bus *usb_busses = nullptr;

extern "C" {

void usb_init(void) { start_bench(); }
void usb_set_debug(int /*level*/) {}

int usb_find_busses(void) {
  start_bench();
  build_old_bus();
  usb_busses = &fake_usb.bus;
  return 1;
}

int usb_find_devices(void) {
  start_bench();
  build_old_bus();
  usb_busses = &fake_usb.bus;
  return static_cast<int>(device_count());
}

struct usb_bus *usb_get_busses(void) {
  return usb_busses;
}

usb_dev_handle *usb_open(struct usb_device *dev) {
  uint32_t index = old_index(dev);
  if (index >= device_count()) {
    set_old_error("No such device");
    return nullptr;
  }
  if (usb_bench_open_result() == USB_ACCESS_DENIED) {
    set_old_error("Permission denied");
    return nullptr;
  }
  usb_dev_handle &h = fake_usb.old_handles[index];
  h.index = index;
  h.open = 1;
  return &h;
}

int usb_close(usb_dev_handle *dev) {
  if (dev == nullptr) return -EINVAL;
  dev->open = 0;
  return 0;
}

struct usb_device *usb_device(usb_dev_handle *dev) {
  return dev != nullptr && dev->index < MAX_DEVICES ? &fake_usb.old_devices[dev->index] : nullptr;
}

int usb_control_msg(usb_dev_handle *dev, int requesttype, int request, int value, int index,
                    char *bytes, int size, int /*timeout*/) {
  if (!old_handle_ok(dev)) return old_result(LIBUSB_ERROR_NO_DEVICE);
  if (size < 0 || size > 0xFFFF) return -EINVAL;
  int result = control(dev->index, static_cast<uint8_t>(requesttype), static_cast<uint8_t>(request),
                       static_cast<uint16_t>(value), static_cast<uint16_t>(index),
                       reinterpret_cast<uint8_t *>(bytes), static_cast<uint16_t>(size));
  return old_result(result);
}

int usb_get_string(usb_dev_handle *dev, int index, int /*langid*/, char *buf, size_t buflen) {
  if (!old_handle_ok(dev)) return old_result(LIBUSB_ERROR_NO_DEVICE);
  int length = buflen < 255 ? static_cast<int>(buflen) : 255;
  return old_result(string_descriptor(dev->index, static_cast<uint8_t>(index),
                                      reinterpret_cast<uint8_t *>(buf), length));
}

int usb_get_string_simple(usb_dev_handle *dev, int index, char *buf, size_t buflen) {
  if (!old_handle_ok(dev)) return old_result(LIBUSB_ERROR_NO_DEVICE);
  if (buf == nullptr || buflen == 0) return -EINVAL;
  const char *text = string_of(dev->index, static_cast<uint8_t>(index));
  if (text == nullptr) return old_result(LIBUSB_ERROR_PIPE);
  size_t n = 0;
  for (; text[n] != 0 && n + 1 < buflen; ++n) buf[n] = text[n];
  buf[n] = 0;
  return static_cast<int>(n);
}

int usb_get_descriptor(usb_dev_handle *udev, unsigned char type, unsigned char index, void *buf,
                       int size) {
  return usb_control_msg(udev, DIRECTION_IN, GET_DESCRIPTOR, type << 8 | index, 0,
                         static_cast<char *>(buf), size, 1000);
}

int usb_set_configuration(usb_dev_handle *dev, int /*configuration*/) {
  return old_handle_ok(dev) ? 0 : old_result(LIBUSB_ERROR_NO_DEVICE);
}

int usb_claim_interface(usb_dev_handle *dev, int /*interface*/) {
  if (!old_handle_ok(dev)) return old_result(LIBUSB_ERROR_NO_DEVICE);
  if (usb_bench_open_result() == USB_ACCESS_BUSY) return old_result(LIBUSB_ERROR_BUSY);
  return 0;
}

int usb_release_interface(usb_dev_handle *dev, int /*interface*/) {
  return old_handle_ok(dev) ? 0 : old_result(LIBUSB_ERROR_NO_DEVICE);
}
int usb_set_altinterface(usb_dev_handle *dev, int /*alternate*/) {
  return old_handle_ok(dev) ? 0 : old_result(LIBUSB_ERROR_NO_DEVICE);
}
int usb_clear_halt(usb_dev_handle *dev, unsigned int /*ep*/) {
  return old_handle_ok(dev) ? 0 : old_result(LIBUSB_ERROR_NO_DEVICE);
}
int usb_reset(usb_dev_handle *dev) {
  return old_handle_ok(dev) ? 0 : old_result(LIBUSB_ERROR_NO_DEVICE);
}
int usb_detach_kernel_driver_np(usb_dev_handle * /*dev*/, int /*interface*/) {
  set_old_error("No data available");
  return -ENODATA;
}

// The USBasp has no bulk or interrupt endpoints.
int usb_bulk_write(usb_dev_handle * /*dev*/, int /*ep*/, const char * /*bytes*/, int /*size*/,
                   int /*timeout*/) {
  return old_result(LIBUSB_ERROR_PIPE);
}
int usb_bulk_read(usb_dev_handle * /*dev*/, int /*ep*/, char * /*bytes*/, int /*size*/,
                  int /*timeout*/) {
  return old_result(LIBUSB_ERROR_PIPE);
}
int usb_interrupt_write(usb_dev_handle * /*dev*/, int /*ep*/, const char * /*bytes*/, int /*size*/,
                        int /*timeout*/) {
  return old_result(LIBUSB_ERROR_PIPE);
}
int usb_interrupt_read(usb_dev_handle * /*dev*/, int /*ep*/, char * /*bytes*/, int /*size*/,
                       int /*timeout*/) {
  return old_result(LIBUSB_ERROR_PIPE);
}

char *usb_strerror(void) { return fake_usb.old_error; }

}  // extern "C"

#include "link/usbasp.h"

#include <array>
#include <cstdio>

#include "link/line_driver.h"
#include "link/link_open.h"
#include "link/link_time.h"

namespace {

// The firmware's requests (bRequest) and what they answer.
constexpr uint8_t REQUEST_CONNECT = 1;
constexpr uint8_t REQUEST_DISCONNECT = 2;
constexpr uint8_t REQUEST_TRANSMIT = 3;
constexpr uint8_t REQUEST_READ_FLASH = 4;
constexpr uint8_t REQUEST_ENABLE_PROGRAMMING = 5;
constexpr uint8_t REQUEST_WRITE_FLASH = 6;
constexpr uint8_t REQUEST_READ_EEPROM = 7;
constexpr uint8_t REQUEST_WRITE_EEPROM = 8;
constexpr uint8_t REQUEST_SET_LONG_ADDRESS = 9;
constexpr uint8_t REQUEST_SET_SCK = 10;
constexpr uint8_t REQUEST_CAPABILITIES = 127;

constexpr uint32_t CAPABILITY_3MHZ = 1u << 24;
constexpr uint32_t OLD_FIRMWARE_REACH = 0x10000;
constexpr uint8_t BLOCK_FIRST = 0x01;
constexpr uint8_t BLOCK_LAST = 0x02;

// Common hosts give every request 5 s. A block is 200 bytes, a tenth of
// that below 10 kHz, so that its SPI traffic ends well within the time-out.
constexpr uint32_t TIMEOUT_MS = 5000;
constexpr uint32_t BLOCK_SIZE = 200;
constexpr uint32_t SLOW_BLOCK_SIZE = 20;
constexpr uint32_t SLOW_SCK_HZ = 10000;

// SCK in Hz by speed index; index 0, the firmware's own choice, is 375 kHz.
constexpr std::array<uint32_t, 14> sck_table = {375000, 500,    1000,    2000,   4000,
                                                8000,   16000,  32000,   93750,  187500,
                                                375000, 750000, 1500000, 3000000};
constexpr uint16_t DEFAULT_DELAY = 3;

constexpr const char *not_found_text = "USBasp #%u was not found.\n";

UsbaspLinkState start_state() {
  UsbaspLinkState st = {};
  st.handle = INVALID_USB_HANDLE;
  st.sck = USBASP_SCK_375KHZ;
  return st;
}

// ---- Requests ------------------------------------------------------------------

// An IN request; the bytes answered, -1 when the device is gone.
int request_in(uint8_t request, uint16_t value, uint16_t index, uint8_t *data, uint16_t length) {
  UsbaspLinkState &st = usbasp_link_state;
  if (st.failed) return -1;
  const int n = usb_control_in(st.handle, request, value, index, data, length, TIMEOUT_MS);
  if (n < 0) st.failed = 1;
  return n;
}

int request_out(uint8_t request, uint16_t value, uint16_t index, const uint8_t *data,
                uint16_t length) {
  UsbaspLinkState &st = usbasp_link_state;
  if (st.failed) return -1;
  const int n = usb_control_out(st.handle, request, value, index, data, length, TIMEOUT_MS);
  if (n != length) st.failed = 1;
  return n;
}

// A request of four argument bytes, c0..c3, that answers at most four.
int request_args(uint8_t request, const std::array<uint8_t, 4> &args, uint8_t *answer,
                 uint16_t length) {
  return request_in(request, static_cast<uint16_t>(args[1] << 8 | args[0]),
                    static_cast<uint16_t>(args[3] << 8 | args[2]), answer, length);
}

// Firmware that answers the capabilities request also takes the long
// address; old firmware answers nothing.
uint32_t capabilities() {
  std::array<uint8_t, 4> answer = {};
  usbasp_link_state.long_address = 0;
  if (request_in(REQUEST_CAPABILITIES, 0, 0, answer.data(), 4) != 4) return 0;
  usbasp_link_state.long_address = 1;
  return static_cast<uint32_t>(answer[0]) | static_cast<uint32_t>(answer[1]) << 8 |
         static_cast<uint32_t>(answer[2]) << 16 | static_cast<uint32_t>(answer[3]) << 24;
}

// Old firmware answers nothing to set SCK and keeps its own speed.
void set_sck(uint8_t index) {
  std::array<uint8_t, 4> answer = {0xFF};
  const int n = request_in(REQUEST_SET_SCK, index, 0, answer.data(), 4);
  usbasp_link_state.sck_settable = n >= 1 && answer[0] == 0 ? 1 : 0;
}

// The firmware takes its next block at its own cursor once a long address
// was set; where the cursor already stands there, the request is spared.
// Old firmware has no long address and wraps at 64 KiB: a block beyond
// fails the link rather than reach the wrong bytes.
void place_cursor(uint32_t address, uint32_t count) {
  UsbaspLinkState &st = usbasp_link_state;
  if (!st.long_address && address + count > OLD_FIRMWARE_REACH) {
    st.failed = 1;
    return;
  }
  if (st.cursor_known && st.cursor == address) return;
  std::array<uint8_t, 4> none = {};
  request_in(REQUEST_SET_LONG_ADDRESS, static_cast<uint16_t>(address),
             static_cast<uint16_t>(address >> 16), none.data(), 4);
  st.cursor_known = 1;
  st.cursor = address;
}

void advance_cursor(uint32_t bytes) { usbasp_link_state.cursor += bytes; }

uint32_t block_size() {
  return usbasp_sck_hz(usbasp_link_state.sck) < SLOW_SCK_HZ ? SLOW_BLOCK_SIZE : BLOCK_SIZE;
}

// Connect applies the chosen SCK, and the firmware forgets its cursor.
int connect_and_enable(uint8_t index) {
  UsbaspLinkState &st = usbasp_link_state;
  std::array<uint8_t, 4> answer = {};
  request_in(REQUEST_DISCONNECT, 0, 0, answer.data(), 4);
  set_sck(index);
  request_in(REQUEST_CONNECT, 0, 0, answer.data(), 4);
  st.cursor_known = 0;
  st.sck = index;
  answer[0] = 0xFF;
  if (request_in(REQUEST_ENABLE_PROGRAMMING, 0, 0, answer.data(), 1) != 1) return 1;
  return answer[0] == 0 ? 0 : 1;
}

// ---- The row's operations ----------------------------------------------------------

// The firmware pulses RESET and retries Programming Enable itself; a target
// that still does not answer gets the next slower SCK, down to 8 kHz, as a
// factory-fresh chip on its 1 MHz clock needs. Old firmware keeps its own.
int usbasp_enter_programming() {
  UsbaspLinkState &st = usbasp_link_state;
  uint8_t index = st.sck;
  while (connect_and_enable(index) != 0) {
    if (st.failed || !st.sck_settable || index <= USBASP_SCK_8KHZ) return 1;
    --index;
  }
  return 0;
}

uint8_t usbasp_instruction(const std::array<uint8_t, 4> &bytes) {
  std::array<uint8_t, 4> answer = {0xFF, 0xFF, 0xFF, 0xFF};
  if (request_args(REQUEST_TRANSMIT, bytes, answer.data(), 4) != 4) return 0xFF;
  return answer[3];
}

// SPI bytes one at a time have no request of their own: they are gathered
// into an instruction, and a byte read sends it at once with the rest 0.
void gather_next() {
  UsbaspLinkState &st = usbasp_link_state;
  if (++st.spi_count == 4) {
    st.spi_count = 0;
    st.spi_sent = 0;
  }
}

void usbasp_put(uint8_t value) {
  UsbaspLinkState &st = usbasp_link_state;
  if (!st.spi_sent) st.spi_bytes[st.spi_count] = value;
  if (!st.spi_sent && st.spi_count == 3) usbasp_instruction(st.spi_bytes);
  gather_next();
}

uint8_t usbasp_get(int deferred) {
  UsbaspLinkState &st = usbasp_link_state;
  if (!st.spi_sent) {
    for (uint8_t i = st.spi_count; i < 4; ++i) st.spi_bytes[i] = 0;
    st.spi_answer = {0xFF, 0xFF, 0xFF, 0xFF};
    request_args(REQUEST_TRANSMIT, st.spi_bytes, st.spi_answer.data(), 4);
    st.spi_sent = 1;
  }
  const uint8_t answer = st.spi_answer[st.spi_count];
  gather_next();
  if (deferred) readback_put(answer);
  return deferred ? 0 : answer;
}

void usbasp_collect(uint8_t *buf, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) buf[i] = readback_get();
}

void usbasp_reset_pulse() {
  std::array<uint8_t, 4> answer = {};
  request_in(REQUEST_CONNECT, 0, 0, answer.data(), 4);
  usbasp_link_state.cursor_known = 0;
}

void nothing() {}

void usbasp_wait(uint16_t ms) { host_wait_ms(ms); }

// Every request is done when it returns.
int usbasp_drain() { return usbasp_link_state.failed ? 1 : 0; }

int usbasp_failed() { return usbasp_link_state.failed ? 1 : 0; }

// Blocks of the firmware's size; the extended address of a large flash is
// the firmware's business once it has the long address.
void usbasp_read_block(const BlockRead &block, const BlockRead & /*next*/, uint8_t *data) {
  const uint8_t request = block.memory == BLOCK_FLASH ? REQUEST_READ_FLASH : REQUEST_READ_EEPROM;
  for (uint32_t done = 0; done < block.count;) {
    const uint32_t n = block.count - done < block_size() ? block.count - done : block_size();
    const uint32_t address = block.address + done;
    place_cursor(address, n);
    const int got = request_in(request, static_cast<uint16_t>(address), 0, data + done,
                               static_cast<uint16_t>(n));
    for (uint32_t i = got > 0 ? static_cast<uint32_t>(got) : 0; i < n; ++i) data[done + i] = 0xFF;
    if (got != static_cast<int>(n)) usbasp_link_state.cursor_known = 0;
    advance_cursor(n);
    done += n;
  }
}

// The page in blocks flagged first and last, with the page size, so that
// the firmware commits the page after its last byte and polls for it; the
// host's wait is the firmware's.
void usbasp_write_page(uint32_t address, const uint8_t *data, uint32_t size, uint16_t /*wait_ms*/) {
  const uint16_t page = static_cast<uint16_t>(size);
  for (uint32_t done = 0; done < size;) {
    const uint32_t n = size - done < block_size() ? size - done : block_size();
    const uint32_t at = address + done;
    uint8_t flags = done == 0 ? BLOCK_FIRST : 0;
    if (done + n == size) flags |= BLOCK_LAST;
    place_cursor(at, n);
    const uint16_t index =
        static_cast<uint16_t>((page & 0xFF) | ((flags | ((page >> 8) & 0x0F) << 4) << 8));
    request_out(REQUEST_WRITE_FLASH, static_cast<uint16_t>(at), index, data + done,
                static_cast<uint16_t>(n));
    advance_cursor(n);
    done += n;
  }
}

// EEPROM bytes in blocks; the firmware writes each and waits for it.
void usbasp_write_block(BlockMemory memory, uint32_t address, const uint8_t *data, uint32_t size) {
  if (memory != BLOCK_EEPROM) return;
  for (uint32_t done = 0; done < size;) {
    const uint32_t n = size - done < block_size() ? size - done : block_size();
    const uint32_t at = address + done;
    place_cursor(at, n);
    request_out(REQUEST_WRITE_EEPROM, static_cast<uint16_t>(at), 0, data + done,
                static_cast<uint16_t>(n));
    advance_cursor(n);
    done += n;
  }
}

}  // namespace

UsbaspLinkState usbasp_link_state = start_state();

uint8_t usbasp_sck_for_delay(uint16_t delay_loops, uint32_t firmware_capabilities) {
  if (delay_loops == 0)
    return (firmware_capabilities & CAPABILITY_3MHZ) != 0 ? USBASP_SCK_3MHZ : USBASP_SCK_1500KHZ;
  if (delay_loops >= USBASP_SCK_1500KHZ) return 1;
  return static_cast<uint8_t>(USBASP_SCK_375KHZ + DEFAULT_DELAY - delay_loops);
}

uint32_t usbasp_sck_hz(uint8_t index) {
  return index < sck_table.size() ? sck_table[index] : sck_table[0];
}

int usbasp_start(const LinkSettings &settings, LinkMessages &messages) {
  UsbaspLinkState &st = usbasp_link_state;
  const uint32_t number = settings.number != 0 ? settings.number : 1;
  st.handle =
      usb_device_open(UsbMatch{USBASP_VENDOR_ID, USBASP_PRODUCT_ID, USBASP_PRODUCT, number});
  if (st.handle == INVALID_USB_HANDLE) {
    snprintf(link_state.link_message, sizeof link_state.link_message, not_found_text,
             static_cast<unsigned>(number));
    messages.notice = link_state.link_message;
    if (usb_failure_reason(link_state.failure_reason, sizeof link_state.failure_reason) > 0)
      messages.reason = link_state.failure_reason;
    return 1;
  }
  st.sck = usbasp_sck_for_delay(settings.delay_loops, capabilities());
  link_state.active_adapter = ADAPTER_USBASP;
  link_state.adapter = &usbasp_adapter;
  return 0;
}

void usbasp_release() {
  UsbaspLinkState &st = usbasp_link_state;
  if (st.handle == INVALID_USB_HANDLE) return;
  std::array<uint8_t, 4> answer = {};
  request_in(REQUEST_DISCONNECT, 0, 0, answer.data(), 4);
  usb_device_close(st.handle);
  st.handle = INVALID_USB_HANDLE;
}

void reset_usbasp_link_state() { usbasp_link_state = start_state(); }

// The host drives no line of the USBasp: no bit delay, no SCK pulse.
// clang-format off
const Adapter usbasp_adapter = {
  ABILITY_WHOLE_CHIP | ABILITY_POLL | ABILITY_ROUND_TRIP,
  usbasp_reset_pulse, nothing, usbasp_put, usbasp_get, usbasp_collect, nothing,
  usbasp_wait, usbasp_drain, usbasp_failed, usbasp_release,
  usbasp_read_block, nullptr, usbasp_instruction, usbasp_enter_programming, usbasp_write_page,
  usbasp_write_block,
};
// clang-format on

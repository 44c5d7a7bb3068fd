// The USBasp's firmware at the level of its requests: it drives RESET, SCK
// and MOSI at its SCK speed, loads and commits flash pages as the host's
// block flags say, waits for each page by polling and for each EEPROM byte
// for a fixed time, and answers on a low-speed USB whose transfers cost
// their frames on the virtual clock.
//
// Costs are chosen so that a 32 KiB write and verify at the firmware's
// default SCK takes the time users report (about 12 s): every control
// transfer pays its setup and status stages, each 8-byte packet of its data
// stage its own time (OUT packets wait for the firmware, which NAKs while it
// shifts the last one out), and each SPI byte its bits at SCK plus the
// firmware's loop.
#include "bench/usbasp.h"

#include <array>
#include <cstring>

#include "bench/clock.h"
#include "bench/target.h"
#include "bench/trace.h"

namespace {

constexpr uint64_t TRANSFER_NS = 2000000;   // setup and status stages, a frame each
constexpr uint64_t IN_PACKET_NS = 100000;   // one 8-byte IN packet at low speed
constexpr uint64_t OUT_PACKET_NS = 600000;  // one 8-byte OUT packet, NAKed while the firmware works
constexpr uint32_t PACKET_SIZE = 8;
constexpr uint64_t SPI_BYTE_NS = 4000;  // the firmware's loop around each SPI byte

constexpr uint64_t NS_PER_S = 1000000000;
constexpr uint64_t NS_PER_MS = 1000000;
constexpr uint64_t RESET_PULSE_NS = 100000;  // RESET high between programming-enable attempts
constexpr uint64_t ENABLE_WAIT_NS = 20 * NS_PER_MS;  // after each RESET pulse
constexpr uint32_t ENABLE_TRIES = 16;
constexpr uint64_t PAGE_FIXED_WAIT_NS = 10 * NS_PER_MS;  // a page of 0xFF cannot be polled
constexpr uint64_t PAGE_POLL_LIMIT_NS = 100 * NS_PER_MS;
constexpr uint64_t EEPROM_WAIT_NS = 10 * NS_PER_MS;

// SCK in Hz by speed index; 0 is the firmware's own choice.
constexpr uint32_t DEFAULT_SCK_HZ = 375000;
constexpr std::array<uint32_t, 14> sck_hz = {DEFAULT_SCK_HZ, 500,    1000,    2000,   4000,
                                             8000,           16000,  32000,   93750,  187500,
                                             375000,         750000, 1500000, 3000000};
constexpr uint8_t SCK_3MHZ_INDEX = 13;  // only on firmware with the capability

constexpr uint32_t MAX_DEVICES = BENCH_USB_DEVICES;

struct Firmware {
  uint8_t connected;
  uint32_t sck;           // in use since the last connect
  uint32_t sck_chosen;    // by the last set SCK request
  uint8_t reset, mosi;    // the lines as last driven
  uint8_t long_address;   // a set long address request came: the firmware's cursor rules
  uint32_t address;       // the cursor, a byte address
  uint8_t extended;       // the extended address byte last sent to the chip
  uint32_t page_size;     // of the current flash write; 0 byte-wise
  uint8_t flags;          // block flags of the current write
  uint32_t page_count;    // bytes loaded into the current page
  uint32_t poll_address;  // a byte of the page that is not 0xFF
  uint8_t poll_value;
  uint8_t poll_valid;
};

struct UsbaspState {
  uint32_t count;
  std::array<std::array<char, BENCH_USB_NAME_SIZE>, MAX_DEVICES> products;
  int32_t chip_device;  // the USBasp the chip is on; -1 none
  uint8_t old_firmware;
  BenchUsbAccess open_result;
  std::array<Firmware, MAX_DEVICES> firmware;
};

UsbaspState usbasp_state;

// ---- The firmware's SPI master, on the virtual clock ------------------------------

uint64_t half_period_ns(const Firmware &fw) { return (NS_PER_S / 2 + fw.sck - 1) / fw.sck; }

// Only the USBasp with the chip reaches it; on the others MISO floats high.
bool has_chip(uint32_t device) { return static_cast<int32_t>(device) == usbasp_state.chip_device; }

void drive(uint32_t device, uint8_t reset, uint8_t sck, uint8_t mosi) {
  Firmware &fw = usbasp_state.firmware[device];
  fw.reset = reset;
  fw.mosi = mosi;
  if (has_chip(device)) target_lines(reset, sck, mosi);
}

uint8_t miso(uint32_t device) { return has_chip(device) ? target_miso() : 1; }

uint8_t spi_byte(uint32_t device, uint8_t out) {
  Firmware &fw = usbasp_state.firmware[device];
  const uint64_t half = half_period_ns(fw);
  uint8_t in = 0;
  for (int bit = 7; bit >= 0; --bit) {
    uint8_t level = static_cast<uint8_t>(out >> bit & 1);
    drive(device, fw.reset, 0, level);
    clock_advance_ns(half);
    in = static_cast<uint8_t>(in << 1 | miso(device));
    drive(device, fw.reset, 1, level);
    clock_advance_ns(half);
  }
  drive(device, fw.reset, 0, fw.mosi);
  clock_advance_ns(SPI_BYTE_NS);
  return in;
}

void spi_instruction(uint32_t device, const uint8_t *out, uint8_t *in) {
  for (int i = 0; i < 4; ++i) in[i] = spi_byte(device, out[i]);
}

uint8_t spi_answer(uint32_t device, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  const uint8_t out[4] = {b0, b1, b2, b3};
  uint8_t in[4] = {};
  spi_instruction(device, out, in);
  return in[3];
}

// ---- Requests ---------------------------------------------------------------------

void connect(uint32_t device) {
  Firmware &fw = usbasp_state.firmware[device];
  fw.connected = 1;
  fw.sck = fw.sck_chosen;
  fw.long_address = 0;
  drive(device, 1, 0, 0);
  drive(device, 0, 0, 0);
}

void disconnect(uint32_t device) {
  usbasp_state.firmware[device].connected = 0;
  drive(device, 1, 0, 0);
}

// Programming Enable until the chip echoes 0x53, with a RESET pulse and the
// chip's start-up time after each failed attempt. 0: in programming mode.
uint8_t enable_programming(uint32_t device) {
  Firmware &fw = usbasp_state.firmware[device];
  fw.extended = 0;
  for (uint32_t attempt = 0; attempt < ENABLE_TRIES; ++attempt) {
    const uint8_t out[4] = {0xAC, 0x53, 0x00, 0x00};
    uint8_t in[4] = {};
    spi_instruction(device, out, in);
    if (in[2] == 0x53) return 0;
    drive(device, 1, 0, 0);
    clock_advance_ns(RESET_PULSE_NS);
    drive(device, 0, 0, 0);
    clock_advance_ns(ENABLE_WAIT_NS);
  }
  return 1;
}

uint8_t set_sck(uint32_t device, uint8_t index) {
  Firmware &fw = usbasp_state.firmware[device];
  if (index >= sck_hz.size() || index == SCK_3MHZ_INDEX) {
    fw.sck_chosen = DEFAULT_SCK_HZ;
    return 1;
  }
  fw.sck_chosen = sck_hz[index];
  return 0;
}

// A block starts at the firmware's cursor once the host has set a long
// address; before that, at the 16-bit address of the request.
void start_block(uint32_t device, uint16_t value) {
  Firmware &fw = usbasp_state.firmware[device];
  if (!fw.long_address) fw.address = value;
}

// Past 64 K words the chip needs the extended address byte first.
void select_extended(uint32_t device, uint32_t address) {
  Firmware &fw = usbasp_state.firmware[device];
  uint8_t extended = static_cast<uint8_t>(address >> 17);
  if (extended == fw.extended) return;
  spi_answer(device, 0x4D, 0x00, extended, 0x00);
  fw.extended = extended;
}

uint8_t read_flash_byte(uint32_t device, uint32_t address) {
  select_extended(device, address);
  uint32_t word = address >> 1;
  uint8_t opcode = (address & 1) != 0 ? 0x28 : 0x20;
  return spi_answer(device, opcode, static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word), 0);
}

void read_block(uint32_t device, bool flash, uint16_t value, uint8_t *data, uint16_t length) {
  Firmware &fw = usbasp_state.firmware[device];
  start_block(device, value);
  for (uint16_t i = 0; i < length; ++i, ++fw.address) {
    data[i] = flash ? read_flash_byte(device, fw.address)
                    : spi_answer(device, 0xA0, static_cast<uint8_t>(fw.address >> 8),
                                 static_cast<uint8_t>(fw.address), 0);
  }
}

// Reads `address` until it answers `value`: the chip reads its busy answer
// while the write goes on.
void poll_flash(uint32_t device, uint32_t address, uint8_t value) {
  const uint64_t limit = bench_clock.now_ns + PAGE_POLL_LIMIT_NS;
  while (read_flash_byte(device, address) != value && bench_clock.now_ns < limit) {
  }
}

void commit_page(uint32_t device, uint32_t address) {
  Firmware &fw = usbasp_state.firmware[device];
  uint32_t word = address >> 1;
  select_extended(device, address);
  spi_answer(device, 0x4C, static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word), 0);
  if (fw.poll_valid) poll_flash(device, fw.poll_address, fw.poll_value);
  else clock_advance_ns(PAGE_FIXED_WAIT_NS);
  fw.poll_valid = 0;
  fw.page_count = 0;
}

void write_flash_byte(uint32_t device, uint8_t value, bool last) {
  Firmware &fw = usbasp_state.firmware[device];
  const uint32_t address = fw.address;
  const uint32_t word = address >> 1;
  select_extended(device, address);
  uint8_t opcode = (address & 1) != 0 ? 0x48 : 0x40;
  spi_answer(device, opcode, static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word), value);
  if (fw.page_size == 0) {
    // Byte-wise parts read 0x7F or 0xFF while they write: those values cannot be polled.
    if (value != 0xFF && value != 0x7F) poll_flash(device, address, value);
    else clock_advance_ns(PAGE_FIXED_WAIT_NS);
    return;
  }
  if (value != 0xFF) {
    fw.poll_address = address;
    fw.poll_value = value;
    fw.poll_valid = 1;
  }
  ++fw.page_count;
  if (fw.page_count == fw.page_size || last) commit_page(device, address);
}

void write_flash(uint32_t device, uint16_t value, uint16_t index, const uint8_t *data,
                 uint16_t length) {
  Firmware &fw = usbasp_state.firmware[device];
  start_block(device, value);
  uint8_t c2 = static_cast<uint8_t>(index), c3 = static_cast<uint8_t>(index >> 8);
  fw.page_size = c2 | static_cast<uint32_t>(c3 >> 4) << 8;
  fw.flags = c3 & 0x0F;
  if ((fw.flags & USBASP_BLOCK_FIRST) != 0) {
    fw.page_count = 0;
    fw.poll_valid = 0;
  }
  for (uint16_t i = 0; i < length; ++i, ++fw.address) {
    bool last = (fw.flags & USBASP_BLOCK_LAST) != 0 && i + 1 == length;
    write_flash_byte(device, data[i], last);
  }
}

void write_eeprom(uint32_t device, uint16_t value, const uint8_t *data, uint16_t length) {
  Firmware &fw = usbasp_state.firmware[device];
  start_block(device, value);
  for (uint16_t i = 0; i < length; ++i, ++fw.address) {
    spi_answer(device, 0xC0, static_cast<uint8_t>(fw.address >> 8),
               static_cast<uint8_t>(fw.address), data[i]);
    clock_advance_ns(EEPROM_WAIT_NS);
  }
}

void put_u32(uint8_t *data, uint16_t length, uint32_t word) {
  for (uint16_t i = 0; i < length && i < 4; ++i) data[i] = static_cast<uint8_t>(word >> 8 * i);
}

// The requests with their answer in four bytes or fewer: connect,
// disconnect and set long address answer none, enable programming and set
// SCK one byte, transmit and capabilities four. Returns the answer's
// length; 0 too for a request the firmware does not know.
int short_request(uint32_t device, uint8_t request, uint16_t value, uint16_t index, uint8_t *data,
                  uint16_t length) {
  Firmware &fw = usbasp_state.firmware[device];
  uint8_t answer[4] = {};
  int size = 0;
  switch (request) {
    case USBASP_CONNECT: connect(device); break;
    case USBASP_DISCONNECT: disconnect(device); break;
    case USBASP_TRANSMIT: {
      const uint8_t out[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8)};
      spi_instruction(device, out, answer);
      size = 4;
      break;
    }
    case USBASP_ENABLE_PROGRAMMING:
      answer[0] = enable_programming(device);
      size = 1;
      break;
    case USBASP_SET_LONG_ADDRESS:
      if (usbasp_state.old_firmware) return 0;
      fw.long_address = 1;
      fw.address = value | static_cast<uint32_t>(index) << 16;
      break;
    case USBASP_SET_SCK:
      if (usbasp_state.old_firmware) return 0;
      answer[0] = set_sck(device, static_cast<uint8_t>(value));
      size = 1;
      break;
    case USBASP_CAPABILITIES:
      if (usbasp_state.old_firmware) return 0;
      put_u32(answer, 4, 0);
      size = 4;
      break;
    default: return 0;
  }
  int moved = size < length ? size : length;
  if (moved > 0) memcpy(data, answer, static_cast<size_t>(moved));
  return moved;
}

int run_request(uint32_t device, bool in, uint8_t request, uint16_t value, uint16_t index,
                uint8_t *data, uint16_t length) {
  if (length > USBASP_MAX_BLOCK) length = USBASP_MAX_BLOCK;
  switch (request) {
    case USBASP_READ_FLASH:
    case USBASP_READ_EEPROM:
      if (!in) return 0;
      read_block(device, request == USBASP_READ_FLASH, value, data, length);
      return length;
    case USBASP_WRITE_FLASH:
      if (in) return 0;
      write_flash(device, value, index, data, length);
      return length;
    case USBASP_WRITE_EEPROM:
      if (in) return 0;
      write_eeprom(device, value, data, length);
      return length;
    default: return in ? short_request(device, request, value, index, data, length) : 0;
  }
}

uint64_t packets(uint32_t bytes) { return (bytes + PACKET_SIZE - 1) / PACKET_SIZE; }

bool is_usbasp(uint32_t device) {
  return device < usbasp_state.count &&
         strcmp(usbasp_state.products[device].data(), USBASP_PRODUCT) == 0;
}

}  // namespace

uint32_t usb_bench_device_count() { return usbasp_state.count; }

const char *usb_bench_product(uint32_t device) {
  return device < usbasp_state.count ? usbasp_state.products[device].data() : nullptr;
}

const char *usb_bench_manufacturer(uint32_t device) {
  if (device >= usbasp_state.count) return nullptr;
  return is_usbasp(device) ? USBASP_MANUFACTURER : "obdev.at";
}

BenchUsbAccess usb_bench_open_result() { return usbasp_state.open_result; }

int usbasp_control(uint32_t device, bool in, uint8_t request, uint16_t value, uint16_t index,
                   uint8_t *data, uint16_t length) {
  clock_advance_ns(TRANSFER_NS);
  if (!is_usbasp(device)) return -1;  // another V-USB device: none of its requests are these
  if (data == nullptr) length = 0;
  if (trace_enabled())
    trace_event("usb %s %02X %02X %02X %02X %02X", in ? "in" : "out", request, value & 0xFF,
                value >> 8, index & 0xFF, index >> 8);
  if (!in && trace_enabled()) trace_bytes("tx", data, length);
  int moved = run_request(device, in, request, value, index, data, length);
  uint32_t bytes = moved > 0 ? static_cast<uint32_t>(moved) : 0;
  if (in && trace_enabled()) trace_bytes("rx", data, bytes);
  clock_advance_ns(packets(in ? bytes : length) * (in ? IN_PACKET_NS : OUT_PACKET_NS));
  return moved;
}

void usbasp_setup(const BenchConfig &config) {
  reset_usbasp();
  UsbaspState &st = usbasp_state;
  if (config.cable != CABLE_USBASP) return;
  st.count = config.usb_device_count;
  for (uint32_t i = 0; i < st.count && i < MAX_DEVICES; ++i) {
    memcpy(st.products[i].data(), config.usb_products[i], BENCH_USB_NAME_SIZE);
    st.products[i][BENCH_USB_NAME_SIZE - 1] = 0;
    if (st.chip_device < 0 && is_usbasp(i)) st.chip_device = static_cast<int32_t>(i);
  }
  st.old_firmware = config.usbasp_old_firmware;
  st.open_result = config.usb_access;
  // Until the host connects, the chip's RESET is pulled up and SCK is low.
  if (st.chip_device >= 0) drive(static_cast<uint32_t>(st.chip_device), 1, 0, 0);
}

void reset_usbasp() {
  usbasp_state = UsbaspState{};
  usbasp_state.chip_device = -1;
  for (Firmware &fw : usbasp_state.firmware) {
    fw.sck = DEFAULT_SCK_HZ;
    fw.sck_chosen = DEFAULT_SCK_HZ;
    fw.reset = 1;
  }
}

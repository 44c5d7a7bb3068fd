// The ArduinoISP sketch; see arduinoisp.h.
#include "bench/arduinoisp.h"

#include <cstring>

#include "bench/arduino_board.h"
#include "bench/target.h"

namespace {

constexpr uint8_t STK_OK = 0x10;
constexpr uint8_t STK_FAILED = 0x11;
constexpr uint8_t STK_UNKNOWN = 0x12;
constexpr uint8_t STK_INSYNC = 0x14;
constexpr uint8_t STK_NOSYNC = 0x15;
constexpr uint8_t CRC_EOP = 0x20;

// What '1' and 'A' answer.
constexpr char SIGN_ON[] = "AVR ISP";
constexpr uint8_t HARDWARE_VERSION = 2;
constexpr uint8_t SOFTWARE_MAJOR = 1;
constexpr uint8_t SOFTWARE_MINOR = 18;

constexpr uint32_t BUFFER_SIZE = 256;     // the page buffer
constexpr uint32_t EEPROM_CHUNK = 32;     // EEPROM bytes taken, then written
constexpr uint32_t TX_BUFFER = 64;        // the serial transmit ring
constexpr uint64_t SCK_PERIOD_NS = 8000;  // the SPI unit at 16 MHz / 128
constexpr uint64_t SPI_CALL_NS = 2000;    // the library's call around each byte
constexpr uint64_t NS_PER_MS = 1000000;
constexpr uint64_t NS_PER_US = 1000;

// The fields of 'B' the sketch uses.
struct SketchParameters {
  uint8_t device_code;
  uint16_t page_size;
  uint16_t eeprom_size;
};

struct SketchState {
  uint8_t pmode;
  uint16_t here;  // the word address of 'U', as the sketch keeps it in 16 bits
  uint8_t buffer[BUFFER_SIZE];
  SketchParameters parameters;
  uint8_t reset_driven;  // D10 an output
  uint8_t reset_level;
  uint8_t spi_on;  // the SPI unit drives SCK and MOSI
  uint8_t mosi;
  uint32_t errors;  // the sketch's error count, which lights its LED
};

SketchState sketch_state;

// ---- The target's lines ---------------------------------------------------------------

void drive(uint8_t sck, uint8_t mosi) {
  const SketchState &st = sketch_state;
  const uint8_t reset = st.reset_driven ? st.reset_level : 1;  // the target pulls it up
  target_lines_at(arduino_now_ns(), reset, sck, mosi);
}

void drive_idle() { drive(0, sketch_state.spi_on ? sketch_state.mosi : 0); }

// Active low for AVRs, active high for device codes of AT89S parts.
void reset_target(bool reset) {
  const bool active_high = sketch_state.parameters.device_code >= 0xE0;
  sketch_state.reset_level = reset == active_high ? 1 : 0;
  drive_idle();
}

// Mode 0, most significant bit first: MOSI set while SCK is low, MISO
// sampled at the rising edge.
uint8_t spi_transfer(uint8_t out) {
  SketchState &st = sketch_state;
  const uint64_t half = SCK_PERIOD_NS / 2;
  arduino_spend_ns(SPI_CALL_NS);
  uint8_t in = 0;
  for (int bit = 7; bit >= 0; --bit) {
    st.mosi = static_cast<uint8_t>(out >> bit & 1);
    drive(0, st.mosi);
    arduino_spend_ns(half);
    in = static_cast<uint8_t>(in << 1 | target_miso());
    drive(1, st.mosi);
    arduino_spend_ns(half);
  }
  drive(0, st.mosi);
  return in;
}

uint8_t spi_instruction(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  spi_transfer(a);
  spi_transfer(b);
  spi_transfer(c);
  return spi_transfer(d);
}

void wait_ms(uint64_t ms) { arduino_spend_ns(ms * NS_PER_MS); }

// ---- Answers ---------------------------------------------------------------------------

void answer(uint8_t value) { arduino_answer(value, TX_BUFFER); }

void nosync() {
  ++sketch_state.errors;
  answer(STK_NOSYNC);
}

void empty_reply(uint8_t end) {
  if (end != CRC_EOP) {
    nosync();
    return;
  }
  answer(STK_INSYNC);
  answer(STK_OK);
}

void byte_reply(uint8_t value, uint8_t end) {
  if (end != CRC_EOP) {
    nosync();
    return;
  }
  answer(STK_INSYNC);
  answer(value);
  answer(STK_OK);
}

// ---- Programming mode -------------------------------------------------------------------

void start_pmode() {
  SketchState &st = sketch_state;
  reset_target(true);
  st.reset_driven = 1;
  st.spi_on = 1;
  st.mosi = 0;
  drive_idle();
  wait_ms(20);
  reset_target(false);
  arduino_spend_ns(100 * NS_PER_US);
  reset_target(true);
  wait_ms(50);
  spi_instruction(0xAC, 0x53, 0x00, 0x00);  // the echo is never looked at
  st.pmode = 1;
}

void end_pmode() {
  SketchState &st = sketch_state;
  st.spi_on = 0;
  reset_target(false);
  st.reset_driven = 0;
  drive_idle();
  st.pmode = 0;
}

void set_parameters(const uint8_t *p) {
  SketchParameters &parameters = sketch_state.parameters;
  parameters.device_code = p[0];
  parameters.page_size = static_cast<uint16_t>(p[12] << 8 | p[13]);
  parameters.eeprom_size = static_cast<uint16_t>(p[14] << 8 | p[15]);
}

// ---- Flash and EEPROM pages -----------------------------------------------------------

// The page of `here`, for the page sizes the sketch knows; any other size
// makes every word a page of its own.
uint16_t current_page() {
  const uint16_t here = sketch_state.here;
  switch (sketch_state.parameters.page_size) {
    case 32: return here & 0xFFF0;
    case 64: return here & 0xFFE0;
    case 128: return here & 0xFFC0;
    case 256: return here & 0xFF80;
    default: return here;
  }
}

void commit(uint16_t page) {
  spi_instruction(0x4C, static_cast<uint8_t>(page >> 8), static_cast<uint8_t>(page), 0);
  wait_ms(30);
}

void write_flash_pages(uint32_t length) {
  SketchState &st = sketch_state;
  uint16_t page = current_page();
  for (uint32_t x = 0; x < length; x += 2) {
    if (page != current_page()) {
      commit(page);
      page = current_page();
    }
    const uint8_t high = static_cast<uint8_t>(st.here >> 8), low = static_cast<uint8_t>(st.here);
    spi_instruction(0x40, high, low, st.buffer[x % BUFFER_SIZE]);
    spi_instruction(0x48, high, low, st.buffer[(x + 1) % BUFFER_SIZE]);
    ++st.here;
  }
  commit(page);
}

void write_flash(const uint8_t *data, uint32_t length, uint8_t end) {
  memcpy(sketch_state.buffer, data, length);
  if (end != CRC_EOP) {
    nosync();
    return;
  }
  answer(STK_INSYNC);
  write_flash_pages(length);
  answer(STK_OK);
}

// Byte by byte, 45 ms each, in chunks of 32 as they come in.
void write_eeprom(const uint8_t *data, uint32_t length) {
  const uint16_t start = static_cast<uint16_t>(sketch_state.here * 2);
  for (uint32_t x = 0; x < length; ++x) {
    const uint16_t address = static_cast<uint16_t>(start + x);
    sketch_state.buffer[x % EEPROM_CHUNK] = data[x];
    spi_instruction(0xC0, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                    data[x]);
    wait_ms(45);
  }
}

void program_page(const uint8_t *request, uint32_t n) {
  const uint32_t length = static_cast<uint32_t>(request[1] << 8 | request[2]);
  const uint8_t memory = request[3];
  if (memory == 'F') {
    write_flash(request + 4, length, request[n - 1]);
    return;
  }
  if (memory != 'E') {
    answer(STK_FAILED);
    return;
  }
  uint8_t result = STK_OK;
  if (length > sketch_state.parameters.eeprom_size) {
    ++sketch_state.errors;
    result = STK_FAILED;  // the data bytes are left to be read as requests
  } else {
    write_eeprom(request + 4, length);
  }
  if (request[n - 1] != CRC_EOP) {
    nosync();
    return;
  }
  answer(STK_INSYNC);
  answer(result);
}

void read_flash(int16_t length) {
  SketchState &st = sketch_state;
  for (int16_t x = 0; x < length; x = static_cast<int16_t>(x + 2)) {
    const uint8_t high = static_cast<uint8_t>(st.here >> 8), low = static_cast<uint8_t>(st.here);
    answer(spi_instruction(0x20, high, low, 0));
    answer(spi_instruction(0x28, high, low, 0));
    ++st.here;
  }
}

void read_eeprom(int16_t length) {
  const uint16_t start = static_cast<uint16_t>(sketch_state.here * 2);
  for (int16_t x = 0; x < length; ++x) {
    const uint16_t address = static_cast<uint16_t>(start + static_cast<uint16_t>(x));
    answer(spi_instruction(0xA0, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                           0xFF));
  }
}

// The length is the sketch's 16-bit int: 0x8000 and above read nothing.
void read_page(const uint8_t *request) {
  const int16_t length = static_cast<int16_t>(request[1] << 8 | request[2]);
  const uint8_t memory = request[3];
  if (request[4] != CRC_EOP) {
    nosync();
    return;
  }
  answer(STK_INSYNC);
  uint8_t result = STK_FAILED;
  if (memory == 'F') {
    read_flash(length);
    result = STK_OK;
  }
  if (memory == 'E') {
    read_eeprom(length);
    result = STK_OK;
  }
  answer(result);
}

void read_signature(uint8_t end) {
  if (end != CRC_EOP) {
    nosync();
    return;
  }
  answer(STK_INSYNC);
  for (uint8_t i = 0; i < 3; ++i) answer(spi_instruction(0x30, 0x00, i, 0x00));
  answer(STK_OK);
}

uint8_t version(uint8_t which) {
  switch (which) {
    case 0x80: return HARDWARE_VERSION;
    case 0x81: return SOFTWARE_MAJOR;
    case 0x82: return SOFTWARE_MINOR;
    case 0x93: return 'S';  // a serial programmer
    default: return 0;
  }
}

void sign_on(uint8_t end) {
  if (end != CRC_EOP) {
    nosync();
    return;
  }
  answer(STK_INSYNC);
  for (const char *c = SIGN_ON; *c != 0; ++c) answer(static_cast<uint8_t>(*c));
  answer(STK_OK);
}

// A page longer than the buffer, or an EEPROM page longer than a chunk and
// the receive ring together, overruns the sketch.
bool overruns(uint32_t length, uint8_t memory) {
  if (memory == 'F') return length > BUFFER_SIZE;
  return memory == 'E' && length <= sketch_state.parameters.eeprom_size &&
         length > EEPROM_CHUNK + SKETCH_RECEIVE_BUFFER;
}

uint32_t page_request_length(const uint8_t *bytes, uint32_t available) {
  if (available < 4) return 4;
  const uint32_t length = static_cast<uint32_t>(bytes[1] << 8 | bytes[2]);
  const uint8_t memory = bytes[3];
  if (overruns(length, memory)) return 4;
  if (memory == 'F') return 4 + length + 1;
  if (memory != 'E') return 4;
  if (length > sketch_state.parameters.eeprom_size) return 5;
  return 4 + length + 1;
}

}  // namespace

void reset_sketch() { memset(&sketch_state, 0, sizeof sketch_state); }

void sketch_start(const BenchConfig &) { reset_sketch(); }

uint32_t sketch_request_length(const uint8_t *bytes, uint32_t available) {
  if (available == 0) return 1;
  switch (bytes[0]) {
    case '0':
    case '1':
    case 'P':
    case 'Q':
    case 'u': return 2;
    case 'A': return 3;
    case 'B': return 22;
    case 'E': return 7;
    case 'U':
    case 0x60: return 4;  // 0x60, program a flash word: ignored
    case 0x61: return 3;  // program a data byte: ignored
    case 'd': return page_request_length(bytes, available);
    case 't': return 5;
    case 'V': return 6;
    case CRC_EOP: return 1;
    default: return 2;
  }
}

void sketch_take(const uint8_t *request, uint32_t n) {
  SketchState &st = sketch_state;
  switch (request[0]) {
    case '0':
      st.errors = 0;
      empty_reply(request[1]);
      return;
    case '1': sign_on(request[1]); return;
    case 'A': byte_reply(version(request[1]), request[2]); return;
    case 'B':
      set_parameters(request + 1);
      empty_reply(request[21]);
      return;
    case 'E': empty_reply(request[6]); return;
    case 'P':
      if (!st.pmode) start_pmode();
      empty_reply(request[1]);
      return;
    case 'U':
      st.here = static_cast<uint16_t>(request[1] | request[2] << 8);
      empty_reply(request[3]);
      return;
    case 0x60: empty_reply(request[3]); return;
    case 0x61: empty_reply(request[2]); return;
    case 'd':
      if (n == 4 && overruns(static_cast<uint32_t>(request[1] << 8 | request[2]), request[3])) {
        arduino_crash();
        return;
      }
      program_page(request, n);
      return;
    case 't': read_page(request); return;
    case 'V':
      byte_reply(spi_instruction(request[1], request[2], request[3], request[4]), request[5]);
      return;
    case 'Q':
      st.errors = 0;
      end_pmode();
      empty_reply(request[1]);
      return;
    case 'u': read_signature(request[1]); return;
    case CRC_EOP: nosync(); return;
    default:
      ++st.errors;
      answer(request[1] == CRC_EOP ? STK_UNKNOWN : STK_NOSYNC);
      return;
  }
}

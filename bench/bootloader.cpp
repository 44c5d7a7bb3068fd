// The boards' boot loaders; see bootloader.h.
#include "bench/bootloader.h"

#include <cstring>

#include "bench/arduino_board.h"
#include "bench/device_table.h"
#include "bench/target.h"

namespace {

// Plays the part of two boot loaders, optiboot and ATmegaBOOT, as STK500-style request handlers
// that change the target's flash and EEPROM directly. The board first asks for a request's length,
// then hands the whole request over, and both calls branch on the kind stored at start. One shared
// state carries the address, page buffer, error count and time-out from one request to the next,
// so a start must come before any request. Work costs virtual time on the board's cursor, and
// answers leave through the board's UART at that time.
constexpr uint8_t STK_OK = 0x10;
constexpr uint8_t STK_INSYNC = 0x14;
constexpr uint8_t CRC_EOP = 0x20;

constexpr uint32_t BUFFER_SIZE = 256;
constexpr uint32_t TX_BUFFER = 1;  // the UART's data register
constexpr uint64_t NS_PER_MS = 1000000;
constexpr uint64_t NS_PER_US = 1000;
// How long optiboot or ATmegaBOOT waits in silence before the board starts the application.
constexpr uint64_t WATCHDOG_NS = 1000 * NS_PER_MS;
// Serves twice: as the delay before the application after a bad terminator, and as the waiting
// time once 'Q' has been taken.
constexpr uint64_t SHORT_WATCHDOG_NS = 16 * NS_PER_MS;
constexpr uint64_t EEPROM_WRITE_NS = 3400 * NS_PER_US;

// optiboot 4.4 for the ATmega328P.
constexpr uint32_t OPTIBOOT_BAUD = 115200;
constexpr uint8_t OPTIBOOT_MAJOR = 4;
constexpr uint8_t OPTIBOOT_MINOR = 4;
constexpr uint8_t OPTIBOOT_OTHER_PARAMETER = 0x03;
constexpr uint16_t OPTIBOOT_NRWW_START = 0x7000;  // pages here are erased after their data
// The Uno's build flashes its LED three times, 6 x 62.5 ms, before it listens.
constexpr uint64_t OPTIBOOT_FLASH_NS = 375 * NS_PER_MS;

// ATmegaBOOT of a Diecimila.
constexpr uint32_t ATMEGABOOT_BAUD = 19200;
constexpr uint32_t ATMEGABOOT_ERRORS = 5;                  // bad requests before it gives up
constexpr uint64_t ATMEGABOOT_FLASH_NS = 200 * NS_PER_MS;  // its LED, before it listens
constexpr char SIGN_ON[] = "AVR ISP";

struct BootState {
  BenchBootLoader kind;
  uint32_t baud;
  // Optiboot stores a byte address here, ATmegaBOOT a word address that its handlers double on
  // use.
  uint16_t address;  // as the boot loader keeps it
  // Kept between requests on purpose: a short optiboot page is filled up with what the previous
  // one left here.
  uint8_t buffer[BUFFER_SIZE];
  // Read by the board through bootloader_timeout_ns() each time it works out when waiting ends.
  uint64_t timeout_ns;
  uint32_t errors;
  uint8_t signature[3];
  // Null means no known page size, and flash erases and writes then do nothing.
  const DeviceSpec *device;
};

BootState boot_state;

void answer(uint8_t value) { arduino_answer(value, TX_BUFFER); }

// Must be a power of two when it is not 0, since erase_page() and write_page() use page - 1 as a
// mask.
uint32_t page_size() { return boot_state.device != nullptr ? boot_state.device->page_size : 0; }

uint64_t page_write_ns() {
  return boot_state.device != nullptr ? boot_state.device->flash_write_us * NS_PER_US : 0;
}

// Pages in the boot section stay as they are: the board's lock bits forbid
// the boot loader to write there.
bool in_boot_section(uint32_t address) {
  // With 32768 bytes of flash and optiboot's 512, addresses from 0x7E00 up are refused. An address
  // beyond the flash counts as boot section too, which keeps the callers inside the array.
  uint32_t size = 0;
  target_flash(&size);
  return address >= size || address >= size - bootloader_section_size(boot_state.kind);
}

void erase_page(uint32_t address) {
  uint32_t size = 0;
  uint8_t *flash = target_flash(&size);
  const uint32_t page = page_size();
  if (flash == nullptr || page == 0 || in_boot_section(address)) return;
  // The mask rounds down to the page start: with 128-byte pages, 0x1234 erases 0x1200 to 0x127F.
  memset(flash + (address & ~(page - 1)), 0xFF, page);
}

void write_page(uint32_t address, const uint8_t *contents) {
  uint32_t size = 0;
  uint8_t *flash = target_flash(&size);
  const uint32_t page = page_size();
  if (flash == nullptr || page == 0 || in_boot_section(address)) return;
  uint8_t *base = flash + (address & ~(page - 1));
  // Programming can only clear bits, so old and new contents are ANDed: 0x3C over 0xF0 leaves
  // 0x30. A page must be erased first to take its data exactly.
  for (uint32_t i = 0; i < page; ++i) base[i] &= contents[i];
}

// Outside the flash, or without one, a read gives 0xFF, the same as an erased byte.
uint8_t read_flash(uint32_t address) {
  uint32_t size = 0;
  const uint8_t *flash = target_flash(&size);
  return flash != nullptr && address < size ? flash[address] : 0xFF;
}

// ---- optiboot ------------------------------------------------------------------------

// A request that does not end in 0x20: the watchdog, shortened, resets the
// board into the application.
bool optiboot_end(uint8_t end) {
  if (end != CRC_EOP) {
    // On false the application has already been scheduled and the boot loader is no longer the
    // running program, so callers return without another answer.
    arduino_start_application(SHORT_WATCHDOG_NS);
    return false;
  }
  answer(STK_INSYNC);
  return true;
}

// The page buffer's first bytes come from the line, the rest is what was
// left there; the whole page is written, the word offsets wrapping within
// the page as the SPM unit takes them.
void optiboot_program(const uint8_t *request, uint32_t n) {
  BootState &st = boot_state;
  // Only the low length byte counts, so 0x01 0x00 is read as 0 and means 256. That is also the
  // buffer's size, so the copy below always fits.
  const uint32_t length = request[2] == 0 ? 256 : request[2];
  const uint32_t address = st.address;
  // Below 0x7000 the erase comes before the data and is charged no time of its own; from 0x7000 up
  // it follows the data and costs one page write time.
  if (address < OPTIBOOT_NRWW_START) erase_page(address);
  memcpy(st.buffer, request + 4, length);
  if (address >= OPTIBOOT_NRWW_START) {
    erase_page(address);
    arduino_spend_ns(page_write_ns());
  }
  // The terminator is tested only now, so a request with a bad one has already erased its page and
  // changed the buffer, but writes nothing.
  if (!optiboot_end(request[n - 1])) return;
  const uint32_t page = page_size();
  uint8_t contents[BUFFER_SIZE];
  memset(contents, 0xFF, sizeof contents);
  // A page size of 0 skips the loop and with it the division. With 128-byte pages and address
  // 0x40, buffer bytes 0 to 63 land at offsets 64 to 127 and bytes 64 to 127 at 0 to 63.
  for (uint32_t i = 0; i < page && page <= BUFFER_SIZE; ++i)
    contents[(address + i) % page] = st.buffer[i];
  write_page(address, contents);
  arduino_spend_ns(page_write_ns());
  answer(STK_OK);
}

void optiboot_read(const uint8_t *request) {
  BootState &st = boot_state;
  const uint32_t length = request[2] == 0 ? 256 : request[2];
  if (!optiboot_end(request[4])) return;
  for (uint32_t i = 0; i < length; ++i) {
    answer(read_flash(st.address));
    // Reading moves the address on, so a following read continues there; programming leaves it
    // where it was.
    st.address = static_cast<uint16_t>(st.address + 1);
  }
  answer(STK_OK);
}

uint8_t optiboot_parameter(uint8_t which) {
  if (which == 0x82) return OPTIBOOT_MINOR;
  if (which == 0x81) return OPTIBOOT_MAJOR;
  return OPTIBOOT_OTHER_PARAMETER;
}

uint32_t optiboot_length(const uint8_t *bytes, uint32_t available) {
  switch (bytes[0]) {
    case 'A': return 3;
    case 'B': return 22;
    case 'E': return 7;
    case 'U': return 4;
    case 'V': return 6;
    case 'd':
      if (available < 3) return 3;
      // Four header bytes, the data and the terminator: a full page of 256 makes 261 bytes.
      return 4 + (bytes[2] == 0 ? 256u : bytes[2]) + 1;
    case 't': return 5;
    default: return 2;
  }
}

void optiboot_take(const uint8_t *request, uint32_t n) {
  BootState &st = boot_state;
  switch (request[0]) {
    case 'A':
      if (!optiboot_end(request[2])) return;
      answer(optiboot_parameter(request[1]));
      break;
    case 'U':
      // The host sends a word address, low byte first: 0x00 0x01 is word 0x0100, stored as byte
      // 0x0200. Sixteen bits are kept, so word 0x8000 wraps to 0.
      st.address = static_cast<uint16_t>((request[1] | request[2] << 8) * 2);
      if (!optiboot_end(request[3])) return;
      break;
    case 'V':
      if (!optiboot_end(request[5])) return;
      answer(0x00);
      break;
    case 'd': optiboot_program(request, n); return;
    case 't': optiboot_read(request); return;
    case 'u':
      if (!optiboot_end(request[1])) return;
      for (uint8_t byte : st.signature) answer(byte);
      break;
    case 'Q':
      // The reply still goes out; the board then finds the shorter time-out and starts the
      // application after 16 ms without further bytes.
      st.timeout_ns = SHORT_WATCHDOG_NS;
      if (!optiboot_end(request[1])) return;
      break;
    default:
      // Commands with no effect here, such as 'B', 'E' and 'P', are acknowledged if their last
      // byte is the terminator.
      if (!optiboot_end(request[n - 1])) return;
      break;
  }
  answer(STK_OK);
}

// ---- ATmegaBOOT ----------------------------------------------------------------------

void atmegaboot_error() {
  // Good requests do not clear the count, only a new start does, so five errors spread over a
  // session are enough.
  if (++boot_state.errors == ATMEGABOOT_ERRORS) arduino_start_application(0);
}

void atmegaboot_reply(const uint8_t *value, uint32_t count, uint8_t end) {
  if (end != CRC_EOP) {
    atmegaboot_error();
    return;
  }
  answer(STK_INSYNC);
  for (uint32_t i = 0; i < count; ++i) answer(value[i]);
  answer(STK_OK);
}

uint8_t atmegaboot_parameter(uint8_t which) {
  switch (which) {
    case 0x80: return 0x02;
    case 0x81: return 0x01;
    case 0x82: return 0x10;
    case 0x98: return 0x03;
    default: return 0x00;
  }
}

// Pages are erased and written as the data crosses them, counted from the
// first word; words the data does not reach stay erased.
void atmegaboot_write_flash(const uint8_t *data, uint32_t length) {
  const uint32_t page = page_size();
  if (page == 0 || page > BUFFER_SIZE) return;
  if ((length & 1) != 0) ++length;
  uint32_t address = static_cast<uint32_t>(boot_state.address) * 2;
  uint8_t contents[BUFFER_SIZE];
  uint32_t words = 0;
  uint32_t page_start = address;
  for (uint32_t i = 0; i < length; i += 2, address += 2) {
    // Runs at the first word and again after each full page. 200 bytes with 128-byte pages make 64
    // words and then 36: two erases and two writes, each charged one page time.
    if (words == 0) {
      page_start = address;
      erase_page(address);
      memset(contents, 0xFF, sizeof contents);
      arduino_spend_ns(page_write_ns());
    }
    contents[address % page] = data[i];
    contents[(address + 1) % page] = i + 1 < length ? data[i + 1] : 0xFF;
    if (++words == page / 2 || i + 2 >= length) {
      write_page(page_start, contents);
      arduino_spend_ns(page_write_ns());
      words = 0;
    }
  }
}

void atmegaboot_write_eeprom(const uint8_t *data, uint32_t length) {
  uint32_t size = 0;
  uint8_t *eeprom = target_eeprom(&size);
  uint16_t address = static_cast<uint16_t>(boot_state.address * 2);
  for (uint32_t i = 0; i < length; ++i, ++address) {
    if (eeprom != nullptr && address < size) eeprom[address] = data[i];
    // Charged for bytes outside the EEPROM as well; 128 bytes take 435.2 ms.
    arduino_spend_ns(EEPROM_WRITE_NS);
  }
}

void atmegaboot_program(const uint8_t *request, uint32_t n) {
  const uint32_t length = static_cast<uint32_t>(request[1] << 8 | request[2]);
  if (request[n - 1] != CRC_EOP) {
    atmegaboot_error();
    return;
  }
  if (request[3] == 'E') atmegaboot_write_eeprom(request + 4, length);
  else atmegaboot_write_flash(request + 4, length);
  // Both answers come after the writing, so the host waits through all of it, whereas optiboot
  // sends STK_INSYNC before its page write.
  answer(STK_INSYNC);
  answer(STK_OK);
}

void atmegaboot_read(const uint8_t *request) {
  const uint32_t length = static_cast<uint32_t>(request[1] << 8 | request[2]);
  if (request[4] != CRC_EOP) return;  // no answer, and no error counted
  uint32_t size = 0;
  const uint8_t *eeprom = target_eeprom(&size);
  uint16_t address = static_cast<uint16_t>(boot_state.address * 2);
  answer(STK_INSYNC);
  for (uint32_t i = 0; i < length; ++i, ++address) {
    if (request[3] == 'E') answer(eeprom != nullptr && address < size ? eeprom[address] : 0xFF);
    else answer(read_flash(address));
  }
  answer(STK_OK);
}

uint32_t atmegaboot_length(const uint8_t *bytes, uint32_t available) {
  switch (bytes[0]) {
    case '0':
    case '1':
    case 'P':
    case 'R':
    case 'Q':
    case 'u':
    case 'v': return 2;
    case '@':
      if (available < 2) return 2;
      // The second byte decides the length, which is why two bytes must be in before it is known.
      return bytes[1] > 0x85 ? 4 : 3;
    case 'A': return 3;
    case 'B': return 22;
    case 'E': return 7;
    case 'U': return 4;
    case 'V': return 6;
    case 'd': {
      if (available < 3) return 3;
      const uint32_t length = static_cast<uint32_t>(bytes[1] << 8 | bytes[2]);
      // An overlong page is cut to its 4 header bytes, and atmegaboot_take() recognises it by that
      // length. Even an empty page has 5, so the two cannot be confused.
      return length > BUFFER_SIZE ? 4 : 4 + length + 1;
    }
    case 't': return 5;
    default: return 1;
  }
}

void atmegaboot_universal(const uint8_t *request) {
  uint8_t value = 0x00;
  // A signature read picks its byte by the third instruction byte, with anything above 2 held at
  // 2; other instructions return 0.
  if (request[1] == 0x30) value = boot_state.signature[request[3] < 2 ? request[3] : 2];
  atmegaboot_reply(&value, 1, request[5]);
}

void atmegaboot_take(const uint8_t *request, uint32_t n) {
  BootState &st = boot_state;
  switch (request[0]) {
    case '0':
    case 'P':
    case 'R':
    case 'Q':
    case '@':
    case 'B':
    case 'E': atmegaboot_reply(nullptr, 0, request[n - 1]); return;
    case '1':
      atmegaboot_reply(reinterpret_cast<const uint8_t *>(SIGN_ON), sizeof SIGN_ON - 1, request[1]);
      return;
    case 'A': {
      const uint8_t value = atmegaboot_parameter(request[1]);
      atmegaboot_reply(&value, 1, request[2]);
      return;
    }
    case 'U':
      st.address = static_cast<uint16_t>(request[1] | request[2] << 8);
      atmegaboot_reply(nullptr, 0, request[3]);
      return;
    case 'V': atmegaboot_universal(request); return;
    case 'd':
      if (n == 4) {
        arduino_crash();  // a page longer than its buffer overruns it
        return;
      }
      atmegaboot_program(request, n);
      return;
    case 't': atmegaboot_read(request); return;
    case 'u': atmegaboot_reply(st.signature, 3, request[1]); return;
    case 'v': {
      const uint8_t value = 0x00;
      atmegaboot_reply(&value, 1, request[1]);
      return;
    }
    // Unknown commands have length 1, so each stray byte is an error of its own.
    default: atmegaboot_error(); return;
  }
}

}  // namespace

void reset_bootloader() { memset(&boot_state, 0, sizeof boot_state); }

void bootloader_start(const BenchConfig &config) {
  BootState &st = boot_state;
  const uint8_t buffer[BUFFER_SIZE] = {};
  // Clears what an earlier run left, so the tail of a short first optiboot page is zeros.
  memcpy(st.buffer, buffer, sizeof buffer);
  st.kind = config.boot_loader;
  st.address = 0;
  st.errors = 0;
  st.timeout_ns = WATCHDOG_NS;
  st.device = find_device(config.target);
  st.baud = bootloader_config_baud(config);
  // A configured signature takes precedence over the device table's.
  if (config.has_signature) memcpy(st.signature, config.signature, 3);
  else if (st.device != nullptr) memcpy(st.signature, st.device->signature, 3);
  // Adds the LED time to the board's cursor, so the caller must set that cursor to the start time
  // beforehand. Until it has passed the program counts as busy and holds only a few received
  // bytes.
  arduino_spend_ns(st.kind == BOOT_ATMEGABOOT ? ATMEGABOOT_FLASH_NS : OPTIBOOT_FLASH_NS);
}

uint32_t bootloader_baud() { return boot_state.baud; }

uint32_t bootloader_config_baud(const BenchConfig &config) {
  if (config.boot_baud != 0) return config.boot_baud;
  return config.boot_loader == BOOT_ATMEGABOOT ? ATMEGABOOT_BAUD : OPTIBOOT_BAUD;
}

uint64_t bootloader_timeout_ns() { return boot_state.timeout_ns; }

uint32_t bootloader_section_size(BenchBootLoader kind) {
  switch (kind) {
    case BOOT_OPTIBOOT: return 512;
    case BOOT_ATMEGABOOT: return 2048;
    case BOOT_NONE: return 0;
  }
  return 0;
}

uint32_t bootloader_request_length(const uint8_t *bytes, uint32_t available) {
  // The length functions read bytes[0] at once, so an empty queue is answered here; 1 is more than
  // 0 and means wait.
  if (available == 0) return 1;
  switch (boot_state.kind) {
    case BOOT_OPTIBOOT: return optiboot_length(bytes, available);
    case BOOT_ATMEGABOOT: return atmegaboot_length(bytes, available);
    case BOOT_NONE: return 1;
  }
  return 1;
}

void bootloader_take(const uint8_t *request, uint32_t n) {
  switch (boot_state.kind) {
    case BOOT_OPTIBOOT: optiboot_take(request, n); return;
    case BOOT_ATMEGABOOT: atmegaboot_take(request, n); return;
    case BOOT_NONE: return;
  }
}

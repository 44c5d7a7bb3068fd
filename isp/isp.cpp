// The AVR serial-programming instructions: every instruction is four bytes,
// sent with spi_put, with the answer taken by spi_get from the fourth byte
// (the third for the Programming Enable echo).
#include "isp/isp.h"

#include <cstdio>

#include "chips/chip_table.h"
#include "cli/options.h"
#include "link/bridge.h"
#include "link/line_driver.h"
#include "link/link_open.h"

std::array<uint8_t, 7> fuse_cal_bytes{};

void reset_isp_state() { fuse_cal_bytes.fill(0); }

namespace {

constexpr uint8_t PROGRAMMING_ENABLE_ECHO = 0x53;
constexpr int FIRST_ATTEMPTS = 2;      // straight after the reset pulse
constexpr int RESYNC_ATTEMPTS = 32;    // each failure followed by one extra SCK pulse
constexpr int POLL_LIMIT = 200;        // read-backs at least before a byte write times out
constexpr uint32_t POLL_WAIT_FACTOR = 10;  // and at least this many times the catalogue's wait
constexpr uint16_t FUSE_WAIT_MS = 20;
constexpr uint16_t ERASE_WAIT_MS = 40;

void send_instruction(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4) {
  spi_put(b1);
  spi_put(b2);
  spi_put(b3);
  spi_put(b4);
}

// Three instruction bytes, then the answer in the fourth.
uint8_t read_instruction(uint8_t b1, uint8_t b2, uint8_t b3, int deferred) {
  spi_put(b1);
  spi_put(b2);
  spi_put(b3);
  return spi_get(deferred);
}

bool large_flash() {
  return current_chip != nullptr && current_chip->flash_size > EXTENDED_ADDRESS_LIMIT;
}

void load_extended_address(uint32_t byte_address) {
  send_instruction(0x4D, 0x00, static_cast<uint8_t>(byte_address >> 17), 0x00);
}

uint8_t flash_read_opcode(uint32_t address) { return (address & 1) ? 0x28 : 0x20; }
uint8_t flash_load_opcode(uint32_t address) { return (address & 1) ? 0x48 : 0x40; }

bool programming_enable_attempt() {
  spi_put(0xAC);
  spi_put(0x53);
  uint8_t echo = spi_get(0);
  spi_put(0x00);
  return echo == PROGRAMMING_ENABLE_ECHO;
}

// The read instruction of one byte, without any address-extension prefix.
uint8_t read_one(uint8_t type, uint32_t address, int deferred) {
  switch (static_cast<MemType>(type)) {
    case MEM_FLASH:
    case MEM_FLASH_FORCED:
      return read_instruction(flash_read_opcode(address), static_cast<uint8_t>(address >> 9),
                              static_cast<uint8_t>(address >> 1), deferred);
    case MEM_EEPROM:
      return read_instruction(0xA0, static_cast<uint8_t>(address >> 8),
                              static_cast<uint8_t>(address), deferred);
    case MEM_SIGNATURE:
      return read_instruction(0x30, static_cast<uint8_t>(address >> 8),
                              static_cast<uint8_t>(address), deferred);
  }
  return 0xFF;
}

bool readable(uint8_t type) {
  return type == MEM_FLASH || type == MEM_EEPROM || type == MEM_SIGNATURE;
}

// A busy chip answers with a value that cannot be told from the data, so
// such writes, and the chips or cables that cannot poll, wait the fixed time.
bool fixed_wait_flash(uint8_t value) {
  return value == current_chip->poll_value || current_chip->id == CHIP_ID_90S1200 ||
         link_settings.kind == LINK_COM_API;
}

bool fixed_wait_eeprom(uint8_t value) {
  uint8_t poll = current_chip->poll_value;
  return value == poll || static_cast<uint8_t>(~value) == poll ||
         current_chip->id == CHIP_ID_90S1200 || link_settings.kind == LINK_COM_API;
}

// A fast link can make its 200 read-backs before a slow chip is done, so a
// write times out only once both they and ten times the catalogue's wait
// have gone by.
int poll_until(uint8_t type, uint32_t address, uint8_t value, uint16_t wait) {
  const int64_t give_up = link_time_after_ms(POLL_WAIT_FACTOR * wait);
  for (int polls = 1;; ++polls) {
    if (isp_read_byte(type, address) == value) return 0;
    if (polls >= POLL_LIMIT && link_time_passed(give_up) != 0) return 1;
  }
}

void chip_erase_instruction() {
  send_instruction(0xAC, 0x80, 0x00, 0x00);
  wait_ms(ERASE_WAIT_MS);
}

// The requests of one block: the extended address where a large flash needs
// it, then the bridge's block command or a read instruction per byte.
void request_block(uint8_t type, uint32_t address, uint32_t count) {
  if (type == MEM_FLASH && large_flash() && address % EXTENDED_ADDRESS_LIMIT == 0) {
    load_extended_address(address);
  }
  // Block headers carry 16 address bits and a count byte: the word address
  // of a large flash wraps, the extended address byte above holds the rest,
  // and an EEPROM count of 256 goes out as 0.
  if (bridge_blocks_ready() != 0 && type == MEM_FLASH) {
    bridge_block_header(BRIDGE_READ_FLASH, static_cast<uint16_t>(address >> 1),
                        static_cast<uint8_t>(count / 2));
  } else if (bridge_blocks_ready() != 0 && type == MEM_EEPROM) {
    bridge_block_header(BRIDGE_READ_EEPROM, static_cast<uint16_t>(address),
                        static_cast<uint8_t>(count));
  } else {
    for (uint32_t i = 0; i < count; ++i) read_one(type, address + i, 1);
  }
}

// The bridge's block command for the memory, 0 where it is read byte by byte.
uint8_t block_command(uint8_t type) {
  if (bridge_blocks_ready() == 0) return 0;
  if (type == MEM_FLASH) return BRIDGE_READ_FLASH;
  if (type == MEM_EEPROM) return BRIDGE_READ_EEPROM;
  return 0;
}

}  // namespace

int enter_isp_mode() {
  link_reset_pulse();
  for (int i = 0; i < FIRST_ATTEMPTS; ++i) {
    if (programming_enable_attempt()) return 0;
  }
  for (int i = 0; i < RESYNC_ATTEMPTS; ++i) {
    if (programming_enable_attempt()) return 0;
    link_clock_pulse();
  }
  fputs("Device connection failed.\n", stderr);
  return 1;
}

uint8_t isp_read_byte(uint8_t type, uint32_t address) {
  if (!readable(type)) return 0xFF;
  if (type == MEM_FLASH && large_flash() && ((address >> 1) & 0xFFFF) == 0) {
    load_extended_address(address);
  }
  return read_one(type, address, 0);
}

int isp_read_fuse(uint8_t target, uint8_t *value) {
  int fuse_class = current_chip != nullptr ? current_chip->fuse_class : 0;
  if (fuse_class <= 0) return 1;
  switch (static_cast<FuseTarget>(target)) {
    case FUSE_LOW:
      // Class 1 keeps its one fuse bit in the byte of the lock bits.
      *value = read_instruction(fuse_class == 1 ? 0x58 : 0x50, 0x00, 0x00, 0);
      return 0;
    case FUSE_HIGH:
      if (fuse_class < 5) return 1;
      *value = read_instruction(0x58, 0x08, 0x00, 0);
      return 0;
    case FUSE_EXT:
      if (fuse_class < 6) return 1;
      *value = read_instruction(0x50, 0x08, 0x00, 0);
      return 0;
    case FUSE_LOCK:
      *value = read_instruction(0x58, 0x00, 0x00, 0);
      return 0;
  }
  return 1;
}

uint8_t isp_lock_bits_read(uint8_t answer) {
  int fuse_class = current_chip != nullptr ? current_chip->fuse_class : 0;
  if (fuse_class == 1) return static_cast<uint8_t>((answer >> 7 & 0x01) | (answer >> 5 & 0x02));
  if (fuse_class <= 3) return static_cast<uint8_t>(answer >> 1 & 0x03);
  return static_cast<uint8_t>(answer & 0x03);
}

uint8_t isp_lock_bits_written(uint8_t value) {
  int fuse_class = current_chip != nullptr ? current_chip->fuse_class : 0;
  if (fuse_class <= 3) return static_cast<uint8_t>(value >> 1 & 0x03);
  return static_cast<uint8_t>(value & 0x03);
}

void isp_read_fuse_cal() {
  if (current_chip == nullptr || current_chip->fuse_class <= 0) return;
  isp_read_fuse(FUSE_LOW, &fuse_cal_bytes[FUSE_CAL_LOW]);
  isp_read_fuse(FUSE_HIGH, &fuse_cal_bytes[FUSE_CAL_HIGH]);
  isp_read_fuse(FUSE_EXT, &fuse_cal_bytes[FUSE_CAL_EXT]);
  for (int i = 0; i < current_chip->cal_count && i < FUSE_CAL_LOW; ++i) {
    fuse_cal_bytes[i] = read_instruction(0x38, 0x00, static_cast<uint8_t>(i), 0);
  }
}

int isp_write_byte(uint8_t type, uint32_t address, uint8_t value) {
  if (current_chip == nullptr) return 1;
  switch (static_cast<MemType>(type)) {
    case MEM_FLASH:
    case MEM_FLASH_FORCED:
      if (type == MEM_FLASH && value == 0xFF) return 0;
      send_instruction(flash_load_opcode(address), static_cast<uint8_t>(address >> 9),
                       static_cast<uint8_t>(address >> 1), value);
      if (fixed_wait_flash(value)) {
        wait_ms(current_chip->flash_wait_ms);
        return 0;
      }
      return poll_until(MEM_FLASH, address, value, current_chip->flash_wait_ms);
    case MEM_EEPROM:
      send_instruction(0xC0, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                       value);
      if (fixed_wait_eeprom(value)) {
        wait_ms(current_chip->eeprom_wait_ms);
        return 0;
      }
      // Through the bridge every read-back is a round trip on the line. The
      // catalogue's wait is the longest a write takes; most take more than
      // half of it, which the bridge waits out before the first read-back.
      if (link_state.active_adapter == ADAPTER_BRIDGE) {
        wait_ms(static_cast<uint16_t>(current_chip->eeprom_wait_ms / 2));
      }
      return poll_until(MEM_EEPROM, address, value, current_chip->eeprom_wait_ms);
    case MEM_SIGNATURE:
      return 1;
  }
  return 1;
}

void isp_write_fuse(uint8_t target, uint8_t value) {
  int fuse_class = current_chip != nullptr ? current_chip->fuse_class : 0;
  switch (static_cast<FuseTarget>(target)) {
    case FUSE_LOW:
      if (fuse_class <= 2) {
        send_instruction(0xAC, value & 0xBF, 0x00, 0x00);
      } else {
        send_instruction(0xAC, 0xA0, 0x00, value);
      }
      break;
    case FUSE_HIGH:
      send_instruction(0xAC, 0xA8, 0x00, value);
      break;
    case FUSE_EXT:
      send_instruction(0xAC, 0xA4, 0x00, value);
      break;
    case FUSE_LOCK:
      if (fuse_class <= 3) {
        send_instruction(0xAC, value | 0xE0, 0x00, 0x00);
      } else {
        send_instruction(0xAC, 0xE0, 0x00, value);
      }
      break;
  }
  wait_ms(FUSE_WAIT_MS);
  link_drain();
}

int isp_chip_erase() {
  chip_erase_instruction();
  // Fresh ATtiny12 parts can read as locked after one erase; a forced byte
  // write and a second erase clear them.
  if (current_chip != nullptr && current_chip->id == CHIP_ID_TINY12) {
    if (enter_isp_mode() != 0) return 4;
    isp_write_byte(MEM_FLASH_FORCED, 0, 0xFF);
    chip_erase_instruction();
  }
  link_drain();
  // The erase of the older parts ends only with a reset, so programming mode
  // is always entered again.
  if (enter_isp_mode() != 0) return 4;
  return 0;
}

void isp_read_block(uint8_t type, uint32_t address, uint32_t count, uint8_t *data,
                    uint32_t next_count) {
  // The read-back queue and the bridge's block commands hold at most 256.
  if (count == 0 || count > READBACK_SIZE || !readable(type)) return;
  const uint8_t command = block_command(type);
  if (command == 0 || bridge_block_taken(command, address, count) == 0) {
    request_block(type, address, count);
  }
  // On the bridge the next block's request goes out with this one's
  // collection: the bridge reads on while the host takes these answers.
  if (command != 0 && next_count != 0 && next_count <= READBACK_SIZE) {
    request_block(type, address + count, next_count);
    bridge_block_ahead(command, address + count, next_count);
  }
  readback_collect(data, count);
}

void isp_write_page(uint32_t address, const uint8_t *data) {
  if (current_chip == nullptr || current_chip->page_size == 0) return;
  uint32_t page_size = current_chip->page_size;
  bool blank = true;
  for (uint32_t i = 0; i < page_size && blank; ++i) blank = data[i] == 0xFF;
  if (blank) return;

  if (bridge_blocks_ready() != 0) {
    bridge_block_header(BRIDGE_LOAD_PAGE, static_cast<uint16_t>(address >> 1),
                        static_cast<uint8_t>(page_size / 2));
    link_send(data, page_size);
  } else {
    for (uint32_t i = 0; i < page_size; ++i) {
      uint32_t at = address + i;
      send_instruction(flash_load_opcode(i), static_cast<uint8_t>(at >> 9),
                       static_cast<uint8_t>(at >> 1), data[i]);
    }
  }
  if (large_flash()) load_extended_address(address);
  send_instruction(0x4C, static_cast<uint8_t>(address >> 9), static_cast<uint8_t>(address >> 1),
                   0x00);
  wait_ms(current_chip->flash_wait_ms);
}

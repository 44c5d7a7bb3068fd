// The AVR serial-programming instructions: every instruction is four bytes,
// sent with link_instruction, with the answer taken from the fourth byte
// (the third for the Programming Enable echo, read with spi_get).
#include "isp/isp.h"

#include <array>
#include <cstdio>

#include "chips/chip_table.h"
#include "isp/result_codes.h"
#include "isp/target.h"
#include "link/line_driver.h"
#include "link/link_time.h"

namespace {

// The instructions, by the data sheets' names. A byte address `a` travels as
// the word address a >> 1 (wh = a >> 9, wl = a >> 1) in flash instructions,
// as ah = a >> 8, al = a elsewhere; the parity of a flash byte address picks
// the low or the high byte of its word.
constexpr uint8_t OP_READ_FLASH_LOW = 0x20;         // 0x20 wh wl r
constexpr uint8_t OP_READ_FLASH_HIGH = 0x28;        // 0x28 wh wl r
constexpr uint8_t OP_READ_SIGNATURE = 0x30;         // 0x30 ah al r
constexpr uint8_t OP_READ_CALIBRATION = 0x38;       // 0x38 0x00 i r
constexpr uint8_t OP_LOAD_FLASH_LOW = 0x40;         // 0x40 wh wl v: byte write, or page buffer load
constexpr uint8_t OP_LOAD_FLASH_HIGH = 0x48;        // 0x48 wh wl v
constexpr uint8_t OP_WRITE_FLASH_PAGE = 0x4C;       // 0x4C wh wl 0x00
constexpr uint8_t OP_LOAD_EXTENDED_ADDRESS = 0x4D;  // 0x4D 0x00 (a >> 17) 0x00
constexpr uint8_t OP_READ_EEPROM = 0xA0;            // 0xA0 ah al r
constexpr uint8_t OP_WRITE_EEPROM = 0xC0;           // 0xC0 ah al v

// The instructions told apart by their second byte as well.
struct Opcode {
  uint8_t first;
  uint8_t second;
};
constexpr Opcode OP_PROGRAMMING_ENABLE = {0xAC, 0x53};  // 0xAC 0x53 r 0x00, r echoes 0x53
constexpr Opcode OP_CHIP_ERASE = {0xAC, 0x80};          // 0xAC 0x80 0x00 0x00
constexpr Opcode OP_READ_FUSE_LOW = {0x50, 0x00};       // then 0x00 r
constexpr Opcode OP_READ_FUSE_HIGH = {0x58, 0x08};
constexpr Opcode OP_READ_FUSE_EXT = {0x50, 0x08};
constexpr Opcode OP_READ_LOCK_BITS = {0x58, 0x00};  // on class 1 the read of the fuse and lock bits
constexpr Opcode OP_WRITE_FUSE_LOW = {0xAC, 0xA0};  // then 0x00 v
constexpr Opcode OP_WRITE_FUSE_HIGH = {0xAC, 0xA8};
constexpr Opcode OP_WRITE_FUSE_EXT = {0xAC, 0xA4};
constexpr Opcode OP_WRITE_LOCK_BITS = {0xAC, 0xE0};
// The old write forms: 0xAC, the value merged into the second byte, 0x00 0x00.
constexpr uint8_t OLD_FORM_FIRST = 0xAC;
constexpr uint8_t OLD_FUSE_LOW_KEEP = 0xBF;  // the value's bit 6 cleared
constexpr uint8_t OLD_LOCK_SET = 0xE0;       // the value's bits 7 to 5 set

constexpr uint8_t PROGRAMMING_ENABLE_ECHO = OP_PROGRAMMING_ENABLE.second;
constexpr int FIRST_ATTEMPTS = 2;          // straight after the reset pulse
constexpr int RESYNC_ATTEMPTS = 32;        // each failure followed by one extra SCK pulse
constexpr int POLL_LIMIT = 200;            // read-backs at least before a byte write times out
constexpr uint32_t POLL_WAIT_FACTOR = 10;  // and at least this many times the catalogue's wait
constexpr uint16_t FUSE_WAIT_MS = 20;
constexpr uint16_t ERASE_WAIT_MS = 40;

void send_instruction(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4) {
  link_instruction({b1, b2, b3, b4}, ANSWER_NONE);
}

// Three instruction bytes, then the answer in the fourth.
uint8_t read_instruction(uint8_t b1, uint8_t b2, uint8_t b3, int deferred) {
  return link_instruction({b1, b2, b3, 0x00}, deferred ? ANSWER_DEFERRED : ANSWER_NOW);
}

// An instruction whose first two bytes are the opcode, then `third`, then
// the value; or its answer in the fourth byte.
void send_opcode(const Opcode &op, uint8_t third, uint8_t value) {
  send_instruction(op.first, op.second, third, value);
}

uint8_t read_opcode(const Opcode &op, uint8_t third) {
  return read_instruction(op.first, op.second, third, 0);
}

// No chip identified yet reads as a device without fuse bytes.
const FuseClassRow &current_fuse_class() {
  return identified_target.chip != nullptr ? fuse_class_of(*identified_target.chip)
                                           : fuse_classes[0];
}

bool has_quirk(ChipQuirk quirk) {
  return identified_target.chip != nullptr && identified_target.chip->quirk == quirk;
}

bool large_flash() {
  return identified_target.chip != nullptr &&
         identified_target.chip->flash_size > EXTENDED_ADDRESS_LIMIT;
}

void load_extended_address(uint32_t byte_address) {
  send_instruction(OP_LOAD_EXTENDED_ADDRESS, 0x00, static_cast<uint8_t>(byte_address >> 17), 0x00);
}

uint8_t flash_read_opcode(uint32_t address) {
  return (address & 1) ? OP_READ_FLASH_HIGH : OP_READ_FLASH_LOW;
}

uint8_t flash_load_opcode(uint32_t address) {
  return (address & 1) ? OP_LOAD_FLASH_HIGH : OP_LOAD_FLASH_LOW;
}

bool programming_enable_attempt() {
  spi_put(OP_PROGRAMMING_ENABLE.first);
  spi_put(OP_PROGRAMMING_ENABLE.second);
  uint8_t echo = spi_get(0);
  spi_put(0x00);
  return echo == PROGRAMMING_ENABLE_ECHO;
}

// The RESET pulse, then Programming Enable until the target echoes it: twice
// at once, then each failure followed by one extra SCK pulse to shift the
// target's bit frame by one. 0 once it echoed.
int enable_with_retries() {
  link_reset_pulse();
  for (int i = 0; i < FIRST_ATTEMPTS; ++i) {
    if (programming_enable_attempt()) return 0;
  }
  for (int i = 0; i < RESYNC_ATTEMPTS; ++i) {
    if (programming_enable_attempt()) return 0;
    link_clock_pulse();
  }
  return 1;
}

// The read instruction of one byte, without any address-extension prefix.
uint8_t read_one(MemType type, uint32_t address, int deferred) {
  switch (type) {
    case MEM_FLASH:
    case MEM_FLASH_FORCED:
      return read_instruction(flash_read_opcode(address), static_cast<uint8_t>(address >> 9),
                              static_cast<uint8_t>(address >> 1), deferred);
    case MEM_EEPROM:
      return read_instruction(OP_READ_EEPROM, static_cast<uint8_t>(address >> 8),
                              static_cast<uint8_t>(address), deferred);
    case MEM_SIGNATURE:
      return read_instruction(OP_READ_SIGNATURE, static_cast<uint8_t>(address >> 8),
                              static_cast<uint8_t>(address), deferred);
  }
  return 0xFF;
}

bool readable(MemType type) {
  return type == MEM_FLASH || type == MEM_EEPROM || type == MEM_SIGNATURE;
}

// The chips and the programmers that cannot poll wait the fixed time after
// every byte write.
bool cannot_poll() { return has_quirk(QUIRK_NEVER_POLLED) || link_can(ABILITY_POLL) == 0; }

// A busy chip answers with a value that cannot be told from the data, so
// such writes wait the fixed time too.
bool fixed_wait_flash(uint8_t value) {
  return value == identified_target.chip->poll_value || cannot_poll();
}

bool fixed_wait_eeprom(uint8_t value) {
  uint8_t poll = identified_target.chip->poll_value;
  return value == poll || static_cast<uint8_t>(~value) == poll || cannot_poll();
}

// LB1 (bit 0) and LB2 (bit 1) of a byte that holds them at `places`.
uint8_t lock_bits_at(uint8_t byte, LockBitPlaces places) {
  return static_cast<uint8_t>(((byte >> places.lb1) & 1) | (((byte >> places.lb2) & 1) << 1));
}

// A fast link can make its 200 read-backs before a slow chip is done, so a
// write times out only once both they and ten times the catalogue's wait
// have gone by.
int poll_until(MemType type, uint32_t address, uint8_t value, uint16_t wait) {
  const int64_t give_up = link_time_after_ms(POLL_WAIT_FACTOR * wait);
  for (int polls = 1;; ++polls) {
    if (isp_read_byte(type, address) == value) return 0;
    if (polls >= POLL_LIMIT && link_time_passed(give_up) != 0) return 1;
  }
}

// EEPROM writes checked later: on a line where every read-back is a round
// trip, the programmer waits the catalogue's write time, the longest a
// write takes, and reads the byte back deferred; the read-backs come home
// in blocks, without a round trip a byte.
struct WriteChecks {
  std::array<uint32_t, READBACK_SIZE> address;
  std::array<uint8_t, READBACK_SIZE> value;
  uint32_t count;
  uint32_t failed_at;  // of a block checked when the queue was full
  uint8_t failed;
};
WriteChecks write_checks;

int check_waiting_writes() {
  WriteChecks &checks = write_checks;
  if (checks.count == 0) return 0;
  std::array<uint8_t, READBACK_SIZE> read_back{};
  readback_collect(read_back.data(), checks.count);
  const uint32_t count = checks.count;
  checks.count = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (read_back[i] == checks.value[i]) continue;
    checks.failed = 1;
    checks.failed_at = checks.address[i];
    return 1;
  }
  return 0;
}

int queue_write_check(uint32_t address, uint8_t value) {
  WriteChecks &checks = write_checks;
  wait_ms(identified_target.chip->eeprom_wait_ms);
  read_one(MEM_EEPROM, address, 1);
  checks.address[checks.count] = address;
  checks.value[checks.count] = value;
  return ++checks.count == READBACK_SIZE ? check_waiting_writes() : 0;
}

// The catalogue's wait where a part's erase takes longer than most.
void chip_erase_instruction() {
  send_opcode(OP_CHIP_ERASE, 0x00, 0x00);
  const uint16_t row_wait =
      identified_target.chip != nullptr ? identified_target.chip->erase_wait_ms : 0;
  wait_ms(row_wait > ERASE_WAIT_MS ? row_wait : ERASE_WAIT_MS);
}

// A block of a large flash that starts a 128 KiB half selects that half first.
bool needs_extended_address(MemType type, uint32_t address) {
  return type == MEM_FLASH && large_flash() && address % EXTENDED_ADDRESS_LIMIT == 0;
}

// A read instruction per byte, the extended address first where it is needed.
void request_bytes(MemType type, uint32_t address, uint32_t count) {
  if (needs_extended_address(type, address)) load_extended_address(address);
  for (uint32_t i = 0; i < count; ++i) read_one(type, address + i, 1);
}

// Flash and EEPROM go in blocks where the programmer reads them so.
bool reads_in_blocks(MemType type) {
  return link_adapter().read_block != nullptr && (type == MEM_FLASH || type == MEM_EEPROM);
}

// A block as the programmer's block read takes it; a count of 0 is none.
BlockRead block_read(MemType type, uint32_t address, uint32_t count) {
  BlockRead block{type == MEM_FLASH ? BLOCK_FLASH : BLOCK_EEPROM, address, count, {}, 0};
  if (count != 0 && needs_extended_address(type, address)) {
    block.prefix = {OP_LOAD_EXTENDED_ADDRESS, 0x00, static_cast<uint8_t>(address >> 17), 0x00};
    block.prefixed = 1;
  }
  return block;
}

}  // namespace

int enter_isp_mode() {
  const Adapter &adapter = link_adapter();
  const int entered =
      adapter.enter_programming != nullptr ? adapter.enter_programming() : enable_with_retries();
  if (entered == 0) return 0;
  fputs("Device connection failed.\n", stderr);
  return 1;
}

uint8_t isp_read_byte(MemType type, uint32_t address) {
  if (!readable(type)) return 0xFF;
  if (type == MEM_FLASH && large_flash() && ((address >> 1) & 0xFFFF) == 0) {
    load_extended_address(address);
  }
  return read_one(type, address, 0);
}

bool isp_fuse_exists(FuseTarget target) {
  const FuseClassRow &row = current_fuse_class();
  switch (target) {
    case FUSE_LOW: return row.has_low;
    case FUSE_HIGH: return row.has_high;
    case FUSE_EXT: return row.has_ext;
    case FUSE_LOCK: return true;
  }
  return false;
}

int isp_read_fuse(FuseTarget target, uint8_t *value) {
  const FuseClassRow &row = current_fuse_class();
  switch (target) {
    case FUSE_LOW:
      if (!row.has_low) return 1;
      *value = read_opcode(row.low_in_lock_read ? OP_READ_LOCK_BITS : OP_READ_FUSE_LOW, 0x00);
      return 0;
    case FUSE_HIGH:
      if (!row.has_high) return 1;
      *value = read_opcode(OP_READ_FUSE_HIGH, 0x00);
      return 0;
    case FUSE_EXT:
      if (!row.has_ext) return 1;
      *value = read_opcode(OP_READ_FUSE_EXT, 0x00);
      return 0;
    case FUSE_LOCK:
      if (!row.lock_read) return 1;
      *value = read_opcode(OP_READ_LOCK_BITS, 0x00);
      return 0;
  }
  return 1;
}

uint8_t isp_lock_bits_read(uint8_t answer) {
  return lock_bits_at(answer, current_fuse_class().lock_in_answer);
}

uint8_t isp_lock_bits_written(uint8_t value) {
  return lock_bits_at(value, current_fuse_class().lock_in_value);
}

void isp_read_fuse_cal(FuseCalBytes &bytes) {
  // A class without fuse bytes has no calibration read either.
  if (identified_target.chip == nullptr || !current_fuse_class().has_low) return;
  isp_read_fuse(FUSE_LOW, &bytes[FUSE_CAL_LOW]);
  isp_read_fuse(FUSE_HIGH, &bytes[FUSE_CAL_HIGH]);
  isp_read_fuse(FUSE_EXT, &bytes[FUSE_CAL_EXT]);
  for (int i = 0; i < identified_target.chip->cal_count && i < CAL_BYTES_MAX; ++i) {
    bytes[static_cast<uint32_t>(i)] =
        read_instruction(OP_READ_CALIBRATION, 0x00, static_cast<uint8_t>(i), 0);
  }
}

int isp_write_byte(MemType type, uint32_t address, uint8_t value) {
  if (identified_target.chip == nullptr) return 1;
  switch (type) {
    case MEM_FLASH:
    case MEM_FLASH_FORCED:
      if (type == MEM_FLASH && value == 0xFF) return 0;
      send_instruction(flash_load_opcode(address), static_cast<uint8_t>(address >> 9),
                       static_cast<uint8_t>(address >> 1), value);
      if (fixed_wait_flash(value)) {
        wait_ms(identified_target.chip->flash_wait_ms);
        return 0;
      }
      return poll_until(MEM_FLASH, address, value, identified_target.chip->flash_wait_ms);
    case MEM_EEPROM:
      send_instruction(OP_WRITE_EEPROM, static_cast<uint8_t>(address >> 8),
                       static_cast<uint8_t>(address), value);
      if (fixed_wait_eeprom(value)) {
        wait_ms(identified_target.chip->eeprom_wait_ms);
        return 0;
      }
      if (link_can(ABILITY_ROUND_TRIP) != 0) return queue_write_check(address, value);
      return poll_until(MEM_EEPROM, address, value, identified_target.chip->eeprom_wait_ms);
    case MEM_SIGNATURE: return 1;
  }
  return 1;
}

int isp_check_writes(uint32_t *failed_at) {
  const int code = check_waiting_writes();
  if (write_checks.failed == 0) return code;
  *failed_at = write_checks.failed_at;
  write_checks = WriteChecks{};
  return 1;
}

void reset_write_checks() { write_checks = WriteChecks{}; }

void isp_write_fuse(FuseTarget target, uint8_t value) {
  const FuseClassRow &row = current_fuse_class();
  switch (target) {
    case FUSE_LOW:
      if (row.low_write == FUSE_FORM_OLD) {
        const uint8_t merged = static_cast<uint8_t>(value & OLD_FUSE_LOW_KEEP);
        send_instruction(OLD_FORM_FIRST, merged, 0x00, 0x00);
      } else {
        send_opcode(OP_WRITE_FUSE_LOW, 0x00, value);
      }
      break;
    case FUSE_HIGH: send_opcode(OP_WRITE_FUSE_HIGH, 0x00, value); break;
    case FUSE_EXT: send_opcode(OP_WRITE_FUSE_EXT, 0x00, value); break;
    case FUSE_LOCK:
      if (row.lock_write == FUSE_FORM_OLD) {
        const uint8_t merged = static_cast<uint8_t>(value | OLD_LOCK_SET);
        send_instruction(OLD_FORM_FIRST, merged, 0x00, 0x00);
      } else {
        send_opcode(OP_WRITE_LOCK_BITS, 0x00, value);
      }
      break;
  }
  wait_ms(FUSE_WAIT_MS);
  link_flush();
}

int isp_chip_erase() {
  chip_erase_instruction();
  // Fresh parts of some devices can read as locked after one erase; a forced
  // byte write and a second erase clear them.
  if (has_quirk(QUIRK_ERASE_TWICE)) {
    if (enter_isp_mode() != 0) return RC_DEVICE_ERROR;
    isp_write_byte(MEM_FLASH_FORCED, 0, 0xFF);
    chip_erase_instruction();
  }
  link_flush();
  // The erase of the older parts ends only with a reset, so programming mode
  // is always entered again.
  if (enter_isp_mode() != 0) return RC_DEVICE_ERROR;
  return 0;
}

void isp_read_block(MemType type, uint32_t address, uint32_t count, uint8_t *data,
                    uint32_t next_count) {
  // The read-back queue and a programmer's block reads hold at most 256.
  if (count == 0 || count > READBACK_SIZE || !readable(type)) return;
  if (!reads_in_blocks(type)) {
    request_bytes(type, address, count);
    readback_collect(data, count);
    return;
  }
  // The next block's request may go out with this one's collection: the
  // programmer reads on while the host takes these answers.
  const uint32_t next = next_count <= READBACK_SIZE ? next_count : 0;
  link_adapter().read_block(block_read(type, address, count),
                            block_read(type, address + count, next), data);
}

void isp_write_page(uint32_t address, const uint8_t *data) {
  if (identified_target.chip == nullptr || identified_target.chip->page_size == 0) return;
  uint32_t page_size = identified_target.chip->page_size;
  // A chip erased first holds blank pages already; where no chip erase
  // reaches it, every page of the image is written.
  bool blank = link_can(ABILITY_CHIP_ERASE) != 0;
  for (uint32_t i = 0; i < page_size && blank; ++i) blank = data[i] == 0xFF;
  if (blank) return;

  if (link_adapter().write_page != nullptr) {
    link_adapter().write_page(address, data, page_size, identified_target.chip->flash_wait_ms);
    return;
  }
  if (link_adapter().load_page != nullptr) {
    link_adapter().load_page(address, data, page_size);
  } else {
    for (uint32_t i = 0; i < page_size; ++i) {
      uint32_t at = address + i;
      send_instruction(flash_load_opcode(i), static_cast<uint8_t>(at >> 9),
                       static_cast<uint8_t>(at >> 1), data[i]);
    }
  }
  if (large_flash()) load_extended_address(address);
  send_instruction(OP_WRITE_FLASH_PAGE, static_cast<uint8_t>(address >> 9),
                   static_cast<uint8_t>(address >> 1), 0x00);
  wait_ms(identified_target.chip->flash_wait_ms);
}

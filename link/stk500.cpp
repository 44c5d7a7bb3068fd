#include "link/stk500.h"

#include <cstdio>

#include "link/line_driver.h"
#include "link/link_open.h"
#include "link/link_time.h"
#include "platform/platform.h"

namespace {

constexpr uint8_t STK_OK = 0x10;
constexpr uint8_t STK_INSYNC = 0x14;
constexpr uint8_t CRC_EOP = 0x20;
constexpr uint8_t CMD_GET_SYNC = '0';
constexpr uint8_t CMD_GET_PARAMETER = 'A';
constexpr uint8_t CMD_SET_DEVICE = 'B';
constexpr uint8_t CMD_ENTER_PROGMODE = 'P';
constexpr uint8_t CMD_LEAVE_PROGMODE = 'Q';
constexpr uint8_t CMD_LOAD_ADDRESS = 'U';
constexpr uint8_t CMD_UNIVERSAL = 'V';
constexpr uint8_t CMD_PROG_PAGE = 'd';
constexpr uint8_t CMD_READ_PAGE = 't';
constexpr uint8_t PARAMETER_SW_MAJOR = 0x81;
constexpr uint8_t PARAMETER_SW_MINOR = 0x82;

// ATmegaBOOT answers the sketch's sync and sign-on; its versions tell it
// apart. Five requests it does not know make it start the application.
constexpr uint8_t ATMEGABOOT_MAJOR = 0x01;
constexpr uint8_t ATMEGABOOT_MINOR = 0x10;
constexpr uint8_t ATMEGABOOT_ERRORS = 6;

// 0xFF is no command to any boot loader, and 0x00 is not the end byte that
// one must follow: optiboot resets itself into the application at once.
// The sketch answers it with one 0x15.
constexpr std::array<uint8_t, 2> LEAVE_KEY = {0xFF, 0x00};

// After the reset that opening the port causes: a boot loader's second,
// its LED, the sketch's 540 ms of set-up; then some room.
constexpr uint32_t SYNC_LIMIT_MS = 4000;
// The first byte waits until the port's new speed is surely in force: a
// byte the sketch took at another speed could start a request it then waits
// out, or a page longer than its buffer.
constexpr uint32_t SETTLE_MS = 50;
constexpr uint32_t SYNC_ANSWER_MS = 120;
constexpr uint32_t QUIET_MS = 60;
// An answer: the line's time and the sketch's work, then some room; a page
// write takes its 256 SPI instructions of some 300 us and a 30 ms pause.
constexpr uint32_t ANSWER_MS = 300;
constexpr uint32_t SKETCH_COMMIT_MS = 30;
constexpr int ENTER_TRIES = 3;

constexpr uint32_t BLOCK_MAX = 256;
constexpr uint32_t WORD_ADDRESS_LIMIT = 0x20000;  // 16-bit word addresses

constexpr const char *no_sketch_text = "No ArduinoISP on the \\\\.\\COM%u.\n";
constexpr const char *no_boot_loader_text = "No boot loader on the \\\\.\\COM%u.\n";

// A boot loader listens for about a second after the reset: the first sync
// after the board's start-up, each answer awaited long enough for one that
// flashes its LED first; a lost byte would make it leave.
constexpr uint32_t BOOT_START_MS = 100;
constexpr uint32_t BOOT_SYNC_ANSWER_MS = 400;
constexpr uint32_t BOOT_SYNC_LIMIT_MS = 3000;
constexpr uint8_t CMD_READ_SIGN = 'u';
// optiboot counts its versions from 4; ATmegaBOOT answers 1. optiboot's
// section is 512 bytes and it has no EEPROM pages (its 'E' pages land in
// flash); ATmegaBOOT's is 2 KiB, with EEPROM pages.
constexpr uint8_t OPTIBOOT_FIRST_MAJOR = 4;
constexpr uint32_t OPTIBOOT_SECTION = 512;
constexpr uint32_t ATMEGABOOT_SECTION = 2048;

Stk500LinkState start_state() {
  Stk500LinkState st = {};
  st.extended = 0xFF;
  return st;
}

// ---- The line ------------------------------------------------------------------

void send(const uint8_t *data, uint32_t n) {
  Stk500LinkState &st = stk500_link_state;
  if (st.failed) return;
  uint32_t done = 0;
  if (serial_write(link_state.serial_handle, data, n, &done) == 0 || done != n) st.failed = 1;
}

// Up to n bytes within `limit_ms`; the count that came.
uint32_t receive(uint8_t *data, uint32_t n, uint32_t limit_ms) {
  const int64_t give_up = link_time_after_ms(limit_ms);
  uint32_t got = 0;
  while (got < n) {
    uint32_t done = 0;
    if (serial_read(link_state.serial_handle, data + got, n - got, &done) == 0) break;
    got += done;
    if (done == 0 && link_time_passed(give_up) != 0) break;
  }
  return got;
}

// Reads and drops what arrives until the line has been quiet a while.
void drain_input() {
  uint8_t junk[64];
  while (receive(junk, sizeof junk, QUIET_MS) != 0) {
  }
}

// Ten bit times a byte at the line's speed, in whole milliseconds.
uint32_t line_ms(uint32_t bytes) {
  const uint32_t baud = link_state.link_line.baud != 0 ? link_state.link_line.baud : 1;
  return static_cast<uint32_t>(static_cast<uint64_t>(bytes) * 10000 / baud) + 1;
}

// A request and its answer: 0x14, `n` bytes into `data`, 0x10. The request
// may still be on the line when the wait for the answer begins.
int exchange(const uint8_t *request, uint32_t length, uint8_t *data, uint32_t n,
             uint32_t limit_ms = ANSWER_MS) {
  Stk500LinkState &st = stk500_link_state;
  send(request, length);
  if (st.failed) return 1;
  uint8_t head = 0;
  if (receive(&head, 1, limit_ms + line_ms(length + 1)) != 1 || head != STK_INSYNC ||
      (n != 0 && receive(data, n, limit_ms + line_ms(n)) != n)) {
    st.failed = 1;
    return 1;
  }
  uint8_t tail = 0;
  if (receive(&tail, 1, limit_ms) != 1 || tail != STK_OK) {
    st.failed = 1;
    return 1;
  }
  return 0;
}

int simple(uint8_t command) {
  const std::array<uint8_t, 2> request = {command, CRC_EOP};
  return exchange(request.data(), 2, nullptr, 0);
}

int load_address(uint16_t word) {
  const std::array<uint8_t, 4> request = {CMD_LOAD_ADDRESS, static_cast<uint8_t>(word),
                                          static_cast<uint8_t>(word >> 8), CRC_EOP};
  return exchange(request.data(), 4, nullptr, 0);
}

uint8_t universal(const std::array<uint8_t, 4> &bytes) {
  const std::array<uint8_t, 6> request = {CMD_UNIVERSAL, bytes[0], bytes[1],
                                          bytes[2],      bytes[3], CRC_EOP};
  uint8_t answer = 0xFF;
  if (exchange(request.data(), 6, &answer, 1) != 0) return 0xFF;
  return answer;
}

// The extended address byte of a flash past 128 KiB, loaded through the
// universal command when its half changes: the sketch addresses words in
// 16 bits.
void select_half(uint32_t address) {
  Stk500LinkState &st = stk500_link_state;
  const uint8_t half = static_cast<uint8_t>(address / WORD_ADDRESS_LIMIT);
  if (half == st.extended || (half == 0 && st.extended == 0xFF)) return;
  universal({0x4D, 0x00, half, 0x00});
  st.extended = half;
}

// ---- Getting in step with the sketch -----------------------------------------------------

// One try: the key for a boot loader, a sync; in step once it answers.
bool sync_once() {
  Stk500LinkState &st = stk500_link_state;
  const std::array<uint8_t, 4> request = {LEAVE_KEY[0], LEAVE_KEY[1], CMD_GET_SYNC, CRC_EOP};
  send(request.data(), request.size());
  if (st.failed) return false;
  // The key's 0x15 and answers a busy board kept may come first.
  std::array<uint8_t, 3> answer = {};
  const uint32_t got = receive(answer.data(), 3, SYNC_ANSWER_MS);
  for (uint32_t i = 0; i + 1 < got; ++i)
    if (answer[i] == STK_INSYNC && answer[i + 1] == STK_OK) return true;
  return false;
}

// A sync alone, after the answers of the tries a busy board kept.
bool confirm_sync() {
  drain_input();
  return simple(CMD_GET_SYNC) == 0;
}

int parameter(uint8_t which, uint8_t *value) {
  const std::array<uint8_t, 3> request = {CMD_GET_PARAMETER, which, CRC_EOP};
  return exchange(request.data(), 3, value, 1);
}

bool is_atmegaboot() {
  uint8_t major = 0, minor = 0;
  if (parameter(PARAMETER_SW_MAJOR, &major) != 0 || parameter(PARAMETER_SW_MINOR, &minor) != 0)
    return false;
  return major == ATMEGABOOT_MAJOR && minor == ATMEGABOOT_MINOR;
}

// Requests ATmegaBOOT does not know, until it gives up and starts the sketch.
void send_atmegaboot_away() {
  for (uint8_t i = 0; i < ATMEGABOOT_ERRORS / 2; ++i) send(LEAVE_KEY.data(), LEAVE_KEY.size());
  drain_input();
}

int sync_with_sketch() {
  Stk500LinkState &st = stk500_link_state;
  const int64_t give_up = link_time_after_ms(SYNC_LIMIT_MS);
  host_wait_ms(SETTLE_MS);
  while (!st.failed && link_time_passed(give_up) == 0) {
    if (!sync_once() || !confirm_sync()) {
      st.failed = 0;
      continue;
    }
    if (!is_atmegaboot()) return st.failed ? 1 : 0;
    send_atmegaboot_away();
  }
  return 1;
}

// ---- The row's operations ----------------------------------------------------------

// 'P' pulses RESET and sends Programming Enable, but a sketch already in
// programming mode does nothing: 'Q' first. The echo never comes back, so a
// signature byte that reads 0xFF (MISO high: no chip, or out of step)
// makes another try.
int stk500_enter_programming() {
  Stk500LinkState &st = stk500_link_state;
  for (int attempt = 0; attempt < ENTER_TRIES && !st.failed; ++attempt) {
    if (st.pmode && simple(CMD_LEAVE_PROGMODE) != 0) return 1;
    st.pmode = 0;
    if (simple(CMD_ENTER_PROGMODE) != 0) return 1;
    st.pmode = 1;
    st.extended = 0xFF;
    if (universal({0x30, 0x00, 0x00, 0x00}) != 0xFF) return st.failed ? 1 : 0;
  }
  return 1;
}

uint8_t stk500_instruction(const std::array<uint8_t, 4> &bytes) { return universal(bytes); }

// SPI bytes one at a time go out as universal commands of four; a read
// sends its instruction at once with the rest 0. Only the fourth byte's
// answer comes back; the others read 0.
void gather_next() {
  Stk500LinkState &st = stk500_link_state;
  if (++st.spi_count == 4) {
    st.spi_count = 0;
    st.spi_sent = 0;
  }
}

// A read: its instruction goes out whole at once (through `send`), the bytes
// not yet given 0; the answer is the fourth byte's, 0 for the others.
uint8_t gathered_get(int deferred, uint8_t (*send)(const std::array<uint8_t, 4> &)) {
  Stk500LinkState &st = stk500_link_state;
  if (!st.spi_sent) {
    for (uint8_t i = st.spi_count; i < 4; ++i) st.spi_bytes[i] = 0;
    st.spi_answer = send(st.spi_bytes);
    st.spi_sent = 1;
  }
  const uint8_t answer = st.spi_count == 3 ? st.spi_answer : 0x00;
  gather_next();
  if (deferred) readback_put(answer);
  return deferred ? 0 : answer;
}

void stk500_put(uint8_t value) {
  Stk500LinkState &st = stk500_link_state;
  if (!st.spi_sent) st.spi_bytes[st.spi_count] = value;
  if (!st.spi_sent && st.spi_count == 3) universal(st.spi_bytes);
  gather_next();
}

uint8_t stk500_get(int deferred) { return gathered_get(deferred, universal); }

void stk500_collect(uint8_t *buf, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) buf[i] = readback_get();
}

void stk500_reset_pulse() { stk500_enter_programming(); }

void nothing() {}

void stk500_wait(uint16_t ms) { host_wait_ms(ms); }

// Every request is done when its answer has come.
int stk500_drain() { return stk500_link_state.failed ? 1 : 0; }

int stk500_failed() { return stk500_link_state.failed ? 1 : 0; }

// Programming mode ends: the sketch lets the target go.
void stk500_close() {
  Stk500LinkState &st = stk500_link_state;
  if (st.pmode && !st.failed) simple(CMD_LEAVE_PROGMODE);
  st.pmode = 0;
}

// Byte by byte through the universal command where 't' cannot say it: an
// EEPROM block at an odd address (its address is a word address).
void read_bytes(const BlockRead &block, uint8_t *data) {
  for (uint32_t i = 0; i < block.count; ++i) {
    const uint32_t at = block.address + i;
    data[i] = universal({0xA0, static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at), 0x00});
  }
}

void stk500_read_block(const BlockRead &block, const BlockRead & /*next*/, uint8_t *data) {
  Stk500LinkState &st = stk500_link_state;
  const bool flash = block.memory == BLOCK_FLASH;
  if (block.count == 0 || block.count > BLOCK_MAX) return;
  if (!flash && (block.address & 1) != 0) {
    read_bytes(block, data);
    return;
  }
  if (flash) select_half(block.address);
  const uint16_t word = static_cast<uint16_t>((block.address >> 1) & 0xFFFF);
  const std::array<uint8_t, 5> request = {CMD_READ_PAGE, static_cast<uint8_t>(block.count >> 8),
                                          static_cast<uint8_t>(block.count),
                                          static_cast<uint8_t>(flash ? 'F' : 'E'), CRC_EOP};
  if (load_address(word) != 0 || exchange(request.data(), request.size(), data, block.count) != 0) {
    for (uint32_t i = 0; i < block.count; ++i) data[i] = 0xFF;
    st.failed = 1;
  }
}

// The sketch's own parameters: only the page size counts to it.
void set_page_size(uint16_t size) {
  Stk500LinkState &st = stk500_link_state;
  if (st.page_size == size) return;
  std::array<uint8_t, 22> request = {};
  request[0] = CMD_SET_DEVICE;
  request[1] = 0x86;  // a device code below the AT89S parts': RESET active low
  request[13] = static_cast<uint8_t>(size >> 8);
  request[14] = static_cast<uint8_t>(size);
  request[21] = CRC_EOP;
  if (exchange(request.data(), request.size(), nullptr, 0) == 0) st.page_size = size;
}

bool sketch_pages(uint32_t size) { return size == 32 || size == 64 || size == 128 || size == 256; }

// A page the sketch cannot take whole: loaded and committed through the
// universal command, the host waiting for it.
void write_page_by_instructions(uint32_t address, const uint8_t *data, uint32_t size,
                                uint16_t wait_ms) {
  for (uint32_t i = 0; i < size; ++i) {
    const uint32_t at = address + i;
    const uint8_t opcode = (i & 1) == 0 ? 0x40 : 0x48;
    universal({opcode, static_cast<uint8_t>(at >> 9), static_cast<uint8_t>(at >> 1), data[i]});
  }
  universal({0x4C, static_cast<uint8_t>(address >> 9), static_cast<uint8_t>(address >> 1), 0x00});
  host_wait_ms(wait_ms);
}

// 'd' loads the page and commits it, then pauses 30 ms: longer than the
// parts' own page write, which the host waits out where it is not.
void stk500_write_page(uint32_t address, const uint8_t *data, uint32_t size, uint16_t wait_ms) {
  select_half(address);
  if (!sketch_pages(size)) {
    write_page_by_instructions(address, data, size, wait_ms);
    return;
  }
  set_page_size(static_cast<uint16_t>(size));
  std::array<uint8_t, 4 + BLOCK_MAX + 1> request = {};
  request[0] = CMD_PROG_PAGE;
  request[1] = static_cast<uint8_t>(size >> 8);
  request[2] = static_cast<uint8_t>(size);
  request[3] = 'F';
  for (uint32_t i = 0; i < size; ++i) request[4 + i] = data[i];
  request[4 + size] = CRC_EOP;
  if (load_address(static_cast<uint16_t>((address >> 1) & 0xFFFF)) != 0) return;
  exchange(request.data(), size + 5, nullptr, 0, ANSWER_MS + SKETCH_COMMIT_MS);
  if (wait_ms > SKETCH_COMMIT_MS) host_wait_ms(wait_ms - SKETCH_COMMIT_MS);
}

// ---- A board's own boot loader -------------------------------------------------------

int boot_sync() {
  Stk500LinkState &st = stk500_link_state;
  const int64_t give_up = link_time_after_ms(BOOT_SYNC_LIMIT_MS);
  host_wait_ms(BOOT_START_MS);
  const std::array<uint8_t, 2> request = {CMD_GET_SYNC, CRC_EOP};
  while (!st.failed && link_time_passed(give_up) == 0) {
    send(request.data(), request.size());
    std::array<uint8_t, 2> answer = {};
    if (receive(answer.data(), 2, BOOT_SYNC_ANSWER_MS) == 2 && answer[0] == STK_INSYNC &&
        answer[1] == STK_OK)
      return confirm_sync() ? 0 : 1;
  }
  return 1;
}

int boot_enter_programming() { return simple(CMD_ENTER_PROGMODE); }

// The signature is what 'u' answered; the fuses and lock bits it cannot
// reach read unprogrammed, so its own chip never reads as locked.
uint8_t boot_instruction(const std::array<uint8_t, 4> &bytes) {
  if (bytes[0] == 0x30) return stk500_link_state.signature[bytes[2] < 3 ? bytes[2] : 2];
  return 0xFF;
}

void boot_put(uint8_t value) {
  Stk500LinkState &st = stk500_link_state;
  if (!st.spi_sent) st.spi_bytes[st.spi_count] = value;
  gather_next();
}

uint8_t boot_get(int deferred) { return gathered_get(deferred, boot_instruction); }

void boot_read_block(const BlockRead &block, const BlockRead & /*next*/, uint8_t *data) {
  Stk500LinkState &st = stk500_link_state;
  const bool flash = block.memory == BLOCK_FLASH;
  if (block.count == 0 || block.count > BLOCK_MAX) return;
  const std::array<uint8_t, 5> request = {CMD_READ_PAGE, static_cast<uint8_t>(block.count >> 8),
                                          static_cast<uint8_t>(block.count),
                                          static_cast<uint8_t>(flash ? 'F' : 'E'), CRC_EOP};
  if (load_address(static_cast<uint16_t>((block.address >> 1) & 0xFFFF)) != 0 ||
      exchange(request.data(), request.size(), data, block.count) != 0) {
    for (uint32_t i = 0; i < block.count; ++i) data[i] = 0xFF;
    st.failed = 1;
  }
}

// A whole page each time: the boot loader erases the page and writes all
// of it, filling a short one from whatever its buffer held.
void boot_program(char memory, uint32_t address, const uint8_t *data, uint32_t size) {
  std::array<uint8_t, 4 + BLOCK_MAX + 1> request = {};
  request[0] = CMD_PROG_PAGE;
  request[1] = static_cast<uint8_t>(size >> 8);
  request[2] = static_cast<uint8_t>(size);
  request[3] = static_cast<uint8_t>(memory);
  for (uint32_t i = 0; i < size; ++i) request[4 + i] = data[i];
  request[4 + size] = CRC_EOP;
  if (load_address(static_cast<uint16_t>((address >> 1) & 0xFFFF)) != 0) return;
  exchange(request.data(), size + 5, nullptr, 0, ANSWER_MS + static_cast<uint32_t>(size) * 4);
}

void boot_write_page(uint32_t address, const uint8_t *data, uint32_t size, uint16_t /*wait_ms*/) {
  if (size == 0 || size > BLOCK_MAX) return;
  boot_program('F', address, data, size);
}

// EEPROM pages of ATmegaBOOT, which writes and waits for each byte; their
// word address reaches even bytes only, and the blocks start at even ones.
void boot_write_block(BlockMemory memory, uint32_t address, const uint8_t *data, uint32_t size) {
  if (memory != BLOCK_EEPROM) return;
  for (uint32_t done = 0; done < size;) {
    const uint32_t n = size - done < BLOCK_MAX / 2 ? size - done : BLOCK_MAX / 2;
    boot_program('E', address + done, data + done, n);
    done += n;
  }
}

// 'Q': the boot loader starts the application.
void boot_close() {
  Stk500LinkState &st = stk500_link_state;
  if (!st.failed) simple(CMD_LEAVE_PROGMODE);
}

int boot_identify() {
  uint8_t major = 0;
  std::array<uint8_t, 2> request = {CMD_READ_SIGN, CRC_EOP};
  if (parameter(PARAMETER_SW_MAJOR, &major) != 0 ||
      exchange(request.data(), request.size(), stk500_link_state.signature.data(), 3) != 0)
    return 1;
  const bool optiboot = major >= OPTIBOOT_FIRST_MAJOR;
  link_state.active_adapter = ADAPTER_BOOTLOADER;
  link_state.adapter = optiboot ? &optiboot_adapter : &atmegaboot_adapter;
  link_state.reserved_top = optiboot ? OPTIBOOT_SECTION : ATMEGABOOT_SECTION;
  return 0;
}

}  // namespace

Stk500LinkState stk500_link_state = start_state();

int stk500_boot_start(const LinkSettings &settings, LinkMessages &messages) {
  reset_stk500_link_state();
  if (boot_sync() == 0 && boot_identify() == 0) return 0;
  snprintf(link_state.link_message, sizeof link_state.link_message, no_boot_loader_text,
           static_cast<unsigned>(settings.number));
  messages.notice = link_state.link_message;
  return 1;
}

int stk500_start(const LinkSettings &settings, LinkMessages &messages) {
  reset_stk500_link_state();
  if (sync_with_sketch() == 0) {
    link_state.active_adapter = ADAPTER_ARDUINOISP;
    link_state.adapter = &arduinoisp_adapter;
    return 0;
  }
  snprintf(link_state.link_message, sizeof link_state.link_message, no_sketch_text,
           static_cast<unsigned>(settings.number));
  messages.notice = link_state.link_message;
  return 1;
}

void reset_stk500_link_state() { stk500_link_state = start_state(); }

// The host drives no line of the sketch: no bit delay, no SCK pulse (the
// clock test is refused); EEPROM bytes are polled, each read a round trip.
// clang-format off
const Adapter arduinoisp_adapter = {
  ABILITY_WHOLE_CHIP | ABILITY_POLL | ABILITY_ROUND_TRIP,
  stk500_reset_pulse, nothing, stk500_put, stk500_get, stk500_collect, nothing,
  stk500_wait, stk500_drain, stk500_failed, stk500_close,
  stk500_read_block, nullptr, stk500_instruction, stk500_enter_programming, stk500_write_page,
  nullptr,
};

// A boot loader programs its own chip: no line of it is the host's, no SCK
// pulse, no erase, fuse or lock access; optiboot has no EEPROM pages.
const Adapter optiboot_adapter = {
  0,
  nothing, nothing, boot_put, boot_get, stk500_collect, nothing,
  stk500_wait, stk500_drain, stk500_failed, boot_close,
  boot_read_block, nullptr, boot_instruction, boot_enter_programming, boot_write_page,
  nullptr,
};
const Adapter atmegaboot_adapter = {
  ABILITY_EEPROM,
  nothing, nothing, boot_put, boot_get, stk500_collect, nothing,
  stk500_wait, stk500_drain, stk500_failed, boot_close,
  boot_read_block, nullptr, boot_instruction, boot_enter_programming, boot_write_page,
  boot_write_block,
};
// clang-format on

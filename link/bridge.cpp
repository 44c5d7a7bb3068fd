#include "link/bridge.h"

#include <cstdio>
#include <cstring>

#include "link/link_open.h"
#include "link/link_time.h"
#include "platform/platform.h"

BridgeState bridge_state;

namespace {

constexpr uint8_t hello_command[] = {0xFE, BRIDGE_ESCAPE, BRIDGE_HELLO_FIRST, BRIDGE_ESCAPE,
                                     BRIDGE_HELLO_SECOND};
constexpr uint8_t hello_answer[] = {BRIDGE_HELLO_FIRST, BRIDGE_HELLO_SECOND};
constexpr uint8_t revision_command[] = {BRIDGE_ESCAPE, BRIDGE_REVISION_QUERY};
constexpr uint8_t drain_command[] = {BRIDGE_ESCAPE, BRIDGE_DRAIN};
constexpr uint32_t PURGE_READ_SIZE = 6;
constexpr uint32_t PURGE_QUIET_MS = 10;
// Bits of a byte on the line: start, eight data bits, stop.
constexpr uint64_t LINE_BITS_PER_BYTE = 10;
constexpr uint32_t DEFAULT_BAUD = 115200;
constexpr uint64_t SCK_PHASES_PER_BYTE = 16;
constexpr uint16_t SLOWEST_FIXED_SCK_DELAY = 4;
// A drain waits at least this long for the bridge's confirmation.
constexpr uint32_t DRAIN_PATIENCE_MS = 5000;
constexpr uint16_t START_WAIT_MS = 10;
constexpr const char *revision_advice = "*** Use SPI bridge R4+ for fast operation ***\n";
// One wait command carries at most this many milliseconds.
constexpr uint16_t BRIDGE_WAIT_MAX_MS = 0xFF;

void bridge_command(uint8_t command) {
  const uint8_t bytes[] = {BRIDGE_ESCAPE, command};
  stream_send(bytes, sizeof bytes);
}

// Writes all n bytes. Flow control can hold a write past its time-out, and
// then the rest goes out in further writes as long as the line takes bytes;
// once it has taken none for BRIDGE_STALL_MS, or a write fails, the link is
// stalled and nothing more is sent.
void write_out(const uint8_t *data, uint32_t n) {
  if (bridge_state.stalled != 0) return;
  uint32_t sent = 0;
  bool held = false;  // the last write took nothing
  int64_t give_up = 0;
  while (sent < n) {
    uint32_t done = 0;
    const int ok = serial_write(link_state.serial_handle, data + sent, n - sent, &done);
    sent += done;
    bridge_state.unanswered_bytes += done;
    if (ok == 0 || (held && done == 0 && link_time_passed(give_up) != 0)) {
      bridge_state.stalled = 1;
      return;
    }
    if (done == 0 && !held) give_up = link_time_after_ms(BRIDGE_STALL_MS);
    held = done == 0;
  }
}

// How long the bridge may still be busy before it answers what was sent
// last: its queued waits, and each byte not yet answered once on the line
// and once on the target's lines. There a byte is 16 SCK phases; the bridge
// makes a phase of the -D delay in microseconds, 4 at least, or faster
// where the line is slower.
uint32_t queued_work_ms() {
  const uint64_t baud = link_state.link_line.baud != 0 ? link_state.link_line.baud : DEFAULT_BAUD;
  const uint64_t line_us = LINE_BITS_PER_BYTE * 1000000 / baud;
  const uint64_t phase_us = link_state.delay_loops > SLOWEST_FIXED_SCK_DELAY
                                ? link_state.delay_loops
                                : SLOWEST_FIXED_SCK_DELAY;
  const uint64_t spi_us =
      SCK_PHASES_PER_BYTE * phase_us > line_us ? SCK_PHASES_PER_BYTE * phase_us : line_us;
  const uint64_t bytes_ms = bridge_state.unanswered_bytes * (line_us + spi_us) / 1000;
  return bridge_state.queued_wait_ms + static_cast<uint32_t>(bytes_ms);
}

// Everything sent has been answered: the bridge has caught up.
void caught_up() {
  bridge_state.queued_wait_ms = 0;
  bridge_state.unanswered_bytes = 0;
}

// Reads n bytes. A read that comes back short is followed by more while
// answers still arrive, and, once one brings nothing, until `patience_ms`
// from then has passed, beyond the link's own read time-out, so that an
// answer behind queued work is not taken for a lost one: a late answer taken
// by the next read would put every later answer one out of step. 0 when all
// n came.
int read_answers(uint8_t *buf, uint32_t n, uint32_t patience_ms) {
  if (bridge_state.stalled != 0) return 1;
  uint32_t got = 0;
  bool waiting = false;
  int64_t give_up = 0;
  while (got < n) {
    uint32_t done = 0;
    if (serial_read(link_state.serial_handle, buf + got, n - got, &done) == 0) return 1;
    got += done;
    if (got == n || done != 0) continue;
    if (!waiting) {
      // The read that brought nothing has already waited out the time-out.
      const uint32_t waited = link_timeouts.read_ms;
      if (patience_ms <= waited) return 1;
      give_up = link_time_after_ms(patience_ms - waited);
      waiting = true;
    }
    if (link_time_passed(give_up) != 0) return 1;
  }
  return 0;
}

// The answers of a block sent ahead that nobody collected stand before
// whatever is read next, once the block before it is collected; they are
// read and dropped.
void drop_block_ahead() {
  if (bridge_state.ahead.behind != 0) return;
  uint32_t left = bridge_state.ahead.count;
  bridge_state.ahead = BlockAhead{};
  uint8_t scratch[LINK_TX_SIZE];
  while (left > 0) {
    const uint32_t n = left < sizeof scratch ? left : sizeof scratch;
    uint32_t done = 0;
    serial_read(link_state.serial_handle, scratch, n, &done);
    if (done != n) return;
    left -= n;
  }
}

// Sends what is queued, then reads n bytes, waiting as long as the work
// queued on the bridge may take: 0 when all n came, 1 otherwise. The answers
// of a block sent ahead and not taken (bridge_block_taken) are read and
// dropped first.
int stream_recv(uint8_t *buf, uint32_t n) {
  stream_send(nullptr, 0);
  drop_block_ahead();
  if (read_answers(buf, n, queued_work_ms()) != 0) return 1;
  caught_up();
  return 0;
}

// Sends what is queued and makes one read of up to n bytes within the
// device's time-outs: 1 when it came back short.
int recv_once(uint8_t *buf, uint32_t n) {
  stream_send(nullptr, 0);
  uint32_t done = 0;
  serial_read(link_state.serial_handle, buf, n, &done);
  return done == n ? 0 : 1;
}

// Reads and drops what the bridge left in the line before it was reset, in
// reads of six bytes until one comes back short. Stale bytes are already
// waiting, and a bridge still sending leaves gaps of well under a
// millisecond, so a read gives up once the line has been quiet for
// PURGE_QUIET_MS (plus the link's allowance per byte) rather than after the
// link's full read time-out. A device that keeps sending would never let a
// read come back short, so the purge also ends after a few thousand bytes or
// about a second.
void purge_stale_input() {
  SerialTimeouts quiet = link_timeouts;
  quiet.read_ms = PURGE_QUIET_MS;
  serial_set_timeouts(link_state.serial_handle, quiet);
  const int64_t start = counter_read();
  const int64_t limit = counter_frequency() / 1000 * BRIDGE_PURGE_MAX_MS;
  uint8_t scratch[PURGE_READ_SIZE];
  uint32_t purged = 0;
  while (recv_once(scratch, PURGE_READ_SIZE) == 0) {
    purged += PURGE_READ_SIZE;
    if (purged >= BRIDGE_PURGE_MAX_BYTES) break;
    if (counter_read() - start >= limit) break;
  }
  serial_set_timeouts(link_state.serial_handle, link_timeouts);
}

int handshake(LinkMessages &messages, const char *device_name) {
  const uint8_t delay_byte = static_cast<uint8_t>(link_state.delay_loops & 0xFF);
  stream_send(hello_command, sizeof hello_command);
  stream_send(&delay_byte, 1);
  uint8_t answer[sizeof hello_answer] = {0, 0};
  if (stream_recv(answer, sizeof answer) == 0 && memcmp(answer, hello_answer, sizeof answer) == 0) {
    return 0;
  }
  snprintf(link_state.link_message, sizeof link_state.link_message, "No SPI bridge on the %s.\n",
           device_name);
  messages.notice = link_state.link_message;
  return 1;
}

uint16_t query_revision() {
  uint8_t revision = 0xFF;
  stream_send(revision_command, sizeof revision_command);
  if (stream_recv(&revision, 1) != 0 || revision == 0xFF) return 0;
  return revision;
}

// Only one block is ever ahead: the answers of one before it go first.
void block_ahead(uint8_t command, uint32_t address, uint32_t count) {
  drop_block_ahead();
  bridge_state.ahead = BlockAhead{command, address, count, 1};
}

bool block_taken(uint8_t command, uint32_t address, uint32_t count) {
  const BlockAhead &ahead = bridge_state.ahead;
  const bool same = ahead.count != 0 && ahead.command == command && ahead.address == address &&
                    ahead.count == count;
  if (!same) {
    drop_block_ahead();
    return false;
  }
  bridge_state.ahead = BlockAhead{};
  return true;
}

// Queues the five-byte header of a block command: BRIDGE_ESCAPE, the
// command, the address low byte first and the count, all raw.
void block_header(uint8_t command, uint16_t address, uint8_t count) {
  const uint8_t header[] = {BRIDGE_ESCAPE, command, static_cast<uint8_t>(address & 0xFF),
                            static_cast<uint8_t>(address >> 8), count};
  stream_send(header, sizeof header);
}

uint8_t block_command(BlockMemory memory) {
  switch (memory) {
    case BLOCK_FLASH: return BRIDGE_READ_FLASH;
    case BLOCK_EEPROM: return BRIDGE_READ_EEPROM;
  }
  return BRIDGE_READ_EEPROM;
}

// The block's prefix instruction, then its header. Headers carry 16 address
// bits and a count byte: the word address of a large flash wraps (the
// prefix's extended address holds the rest), and a count of 256 goes as 0.
void request_block(const BlockRead &block) {
  if (block.prefixed != 0) {
    for (uint8_t byte : block.prefix) bridge_put(byte);
  }
  if (block.memory == BLOCK_FLASH) {
    block_header(BRIDGE_READ_FLASH, static_cast<uint16_t>(block.address >> 1),
                 static_cast<uint8_t>(block.count / 2));
  } else {
    block_header(BRIDGE_READ_EEPROM, static_cast<uint16_t>(block.address),
                 static_cast<uint8_t>(block.count));
  }
}

void no_tick() {}

}  // namespace

void stream_send(const uint8_t *data, uint32_t len) {
  if (len == 0) {
    if (bridge_state.link_tx_count != 0) {
      write_out(bridge_state.link_tx_buffer, bridge_state.link_tx_count);
      bridge_state.link_tx_count = 0;
    }
    return;
  }
  for (uint32_t i = 0; i < len; ++i) {
    bridge_state.link_tx_buffer[bridge_state.link_tx_count++] = data[i];
    if (bridge_state.link_tx_count == LINK_TX_SIZE) {
      write_out(bridge_state.link_tx_buffer, LINK_TX_SIZE);
      bridge_state.link_tx_count = 0;
    }
  }
}

int stream_drain() {
  stream_send(drain_command, sizeof drain_command);
  stream_send(nullptr, 0);
  drop_block_ahead();
  // The bridge answers 0x00 once it has carried out everything before the
  // command; anything else before it is a late answer and is dropped. Each
  // answer that comes is progress; the wait without one is the link's
  // read time-out beyond the work queued before the command.
  const uint32_t queued = queued_work_ms();
  const uint32_t patience_ms = queued > DRAIN_PATIENCE_MS ? queued : DRAIN_PATIENCE_MS;
  uint8_t answer = 0xFF;
  do {
    if (read_answers(&answer, 1, patience_ms) != 0) return 1;
  } while (answer != 0x00);
  caught_up();
  return 0;
}

int bridge_stalled() { return bridge_state.stalled != 0 ? 1 : 0; }

void bridge_collect(uint8_t *buf, uint32_t n) {
  if (stream_recv(buf, n) != 0) memset(buf, 0xFF, n);
  // A block sent ahead is now first in the reply stream.
  bridge_state.ahead.behind = 0;
}

// The block request that was sent ahead is taken when it is the one asked
// for; the next block's request goes out before this block's answers are
// read, so that the bridge reads on while the host takes them.
void bridge_read_block(const BlockRead &block, const BlockRead &next, uint8_t *data) {
  const uint8_t command = block_command(block.memory);
  if (!block_taken(command, block.address, block.count)) request_block(block);
  if (next.count != 0) {
    request_block(next);
    block_ahead(block_command(next.memory), next.address, next.count);
  }
  bridge_collect(data, block.count);
}

void bridge_load_page(uint32_t address, const uint8_t *data, uint32_t size) {
  block_header(BRIDGE_LOAD_PAGE, static_cast<uint16_t>(address >> 1),
               static_cast<uint8_t>(size / 2));
  stream_send(data, size);
}

int bridge_start(LinkMessages &messages, const char *device_name) {
  // A DTR pulse restarts the bridge's firmware.
  serial_drive(link_state.serial_handle, SERIAL_DTR, 1);
  serial_drive(link_state.serial_handle, SERIAL_DTR, 0);
  host_wait_ms(START_WAIT_MS);
  purge_stale_input();
  if (handshake(messages, device_name) != 0) return 1;
  bridge_state.bridge_revision = query_revision();
  if (bridge_state.bridge_revision < BRIDGE_BLOCK_REVISION) {
    snprintf(link_state.link_message, sizeof link_state.link_message, "%s", revision_advice);
    messages.notice = link_state.link_message;
  }
  link_state.active_adapter = ADAPTER_BRIDGE;
  link_state.adapter = bridge_state.bridge_revision >= BRIDGE_BLOCK_REVISION ? &bridge_block_adapter
                                                                             : &bridge_adapter;
  return 0;
}

void bridge_reset_pulse() {
  bridge_wait(10);
  bridge_command(BRIDGE_RESET);
}

void bridge_clock_pulse() { bridge_command(BRIDGE_CLOCK); }

void bridge_put(uint8_t value) {
  if (value == BRIDGE_ESCAPE) {
    const uint8_t bytes[] = {BRIDGE_ESCAPE, BRIDGE_ESCAPE};
    stream_send(bytes, sizeof bytes);
  } else {
    stream_send(&value, 1);
  }
}

uint8_t bridge_get(int deferred) {
  bridge_command(BRIDGE_READ);
  if (deferred) return 0;
  uint8_t answer = 0xFF;
  if (stream_recv(&answer, 1) != 0) return 0xFF;
  return answer;
}

void bridge_wait(uint16_t ms) {
  // A single command holds 8 bits; longer waits are sent as several, so
  // that the target gets all the time asked for.
  do {
    const uint16_t part = ms > BRIDGE_WAIT_MAX_MS ? BRIDGE_WAIT_MAX_MS : ms;
    const uint8_t bytes[] = {BRIDGE_ESCAPE, BRIDGE_WAIT, static_cast<uint8_t>(part)};
    stream_send(bytes, sizeof bytes);
    bridge_state.queued_wait_ms += part;
    ms = static_cast<uint16_t>(ms - part);
  } while (ms > 0);
}

void bridge_release() {
  bridge_command(BRIDGE_CLOSE);
  // The answer only says the bridge has let go; the run ends either way.
  uint8_t answer = 0;
  stream_recv(&answer, 1);
}

void reset_bridge_state() { bridge_state = BridgeState{}; }

// The bridge times its own bits; a wait is one of its commands.
// clang-format off
const Adapter bridge_adapter = {
  ABILITY_SCK_PULSE | ABILITY_POLL | ABILITY_ROUND_TRIP,
  bridge_reset_pulse, bridge_clock_pulse, bridge_put, bridge_get, bridge_collect, no_tick,
  bridge_wait, stream_drain, bridge_stalled, bridge_release,
  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
const Adapter bridge_block_adapter = {
  ABILITY_SCK_PULSE | ABILITY_POLL | ABILITY_ROUND_TRIP,
  bridge_reset_pulse, bridge_clock_pulse, bridge_put, bridge_get, bridge_collect, no_tick,
  bridge_wait, stream_drain, bridge_stalled, bridge_release,
  bridge_read_block, bridge_load_page, nullptr, nullptr, nullptr, nullptr,
};
// clang-format on

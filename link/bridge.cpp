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
// An SPI byte is eight SCK periods, each a high and a low phase.
constexpr uint64_t SCK_PHASES_PER_BYTE = 16;
// What a page byte and a block read's answer byte cost on the target's
// lines: each is a four-byte instruction.
constexpr uint32_t SPI_BYTES_PER_INSTRUCTION = 4;
constexpr uint16_t SLOWEST_FIXED_SCK_DELAY = 4;
// A drain waits at least this long for the bridge's confirmation.
constexpr uint32_t DRAIN_PATIENCE_MS = 5000;
// A bridge restarted by the DTR pulse takes a moment before it listens.
constexpr uint16_t START_WAIT_MS = 10;
constexpr const char *revision_advice = "*** Use SPI bridge R4+ for fast operation ***\n";
// One wait command carries at most this many milliseconds.
constexpr uint16_t BRIDGE_WAIT_MAX_MS = 0xFF;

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
// last: its queued waits, each byte not yet answered on the line, and the
// SPI bytes they cost, each 16 SCK phases; the bridge makes a phase of the
// -D delay in microseconds, 4 at least.
uint32_t queued_work_ms() {
  const uint64_t baud = link_state.link_line.baud != 0 ? link_state.link_line.baud : DEFAULT_BAUD;
  const uint64_t line_us = LINE_BITS_PER_BYTE * 1000000 / baud;
  const uint64_t phase_us = link_state.delay_loops > SLOWEST_FIXED_SCK_DELAY
                                ? link_state.delay_loops
                                : SLOWEST_FIXED_SCK_DELAY;
  const uint64_t work_us = bridge_state.unanswered_bytes * line_us +
                           uint64_t{bridge_state.spi_bytes} * SCK_PHASES_PER_BYTE * phase_us;
  return bridge_state.queued_wait_ms + static_cast<uint32_t>(work_us / 1000);
}

// Everything sent has been answered: the bridge has caught up.
void caught_up() {
  bridge_state.queued_wait_ms = 0;
  bridge_state.unanswered_bytes = 0;
  bridge_state.spi_bytes = 0;
}

// ---- Marks: the answers still to come, in command order ----

// The command just queued brings `answers` answers.
void expect_answers(uint32_t answers, uint8_t hidden) {
  if (answers == 0) return;
  BridgeState &b = bridge_state;
  if (b.mark_count == BRIDGE_MARKS_MAX) {
    b.stalled = 1;  // more commands in flight than answers can be told apart: never in practice
    return;
  }
  b.marks[(b.mark_head + b.mark_count) % BRIDGE_MARKS_MAX] = {b.queued_total, answers, hidden};
  ++b.mark_count;
  b.since_mark = 0;
}

// An answer byte has come: it belongs to the oldest mark. Returns 1 when a
// caller takes it. Once a mark's answers are all in, the bridge has taken
// the stream up to it; once every mark's are, it has caught up. A byte
// without a mark is a late answer of an earlier read and goes to the caller.
bool answer_arrived() {
  BridgeState &b = bridge_state;
  if (b.mark_count == 0) return true;
  AnswerMark &mark = b.marks[b.mark_head];
  const bool for_caller = mark.hidden == 0;
  if (--mark.answers == 0) {
    b.taken_total = mark.position;
    b.mark_head = (b.mark_head + 1) % BRIDGE_MARKS_MAX;
    if (--b.mark_count == 0) caught_up();
  }
  return for_caller;
}

// Answer bytes still to come before `n` more for callers have come (the
// link's own drain answers in between included).
uint32_t raw_answers_for(uint32_t n) {
  const BridgeState &b = bridge_state;
  uint32_t raw = 0;
  for (uint32_t i = 0; i < b.mark_count && n > 0; ++i) {
    const AnswerMark &mark = b.marks[(b.mark_head + i) % BRIDGE_MARKS_MAX];
    const uint32_t take = mark.hidden != 0 ? mark.answers : (mark.answers < n ? mark.answers : n);
    raw += take;
    if (mark.hidden == 0) n -= take;
  }
  return raw + n;
}

void hold(uint8_t value) {
  BridgeState &b = bridge_state;
  if (b.held_count == BRIDGE_HELD_MAX) {
    b.stalled = 1;
    return;
  }
  b.held[(b.held_head + b.held_count) % BRIDGE_HELD_MAX] = value;
  ++b.held_count;
}

uint32_t take_held(uint8_t *buf, uint32_t n) {
  BridgeState &b = bridge_state;
  uint32_t taken = 0;
  for (; taken < n && b.held_count > 0; ++taken) {
    buf[taken] = b.held[b.held_head];
    b.held_head = (b.held_head + 1) % BRIDGE_HELD_MAX;
    --b.held_count;
  }
  return taken;
}

// Reads n bytes from the line. A read that comes back short is followed by
// more while answers still arrive, and, once one brings nothing, until
// `patience_ms` from then has passed, beyond the link's own read time-out,
// so that an answer behind queued work is not taken for a lost one: a late
// answer taken by the next read would put every later answer one out of
// step. 0 when all n came.
int read_line(uint8_t *buf, uint32_t n, uint32_t patience_ms) {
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

// Reads `raw` answer bytes from the line and sorts them: the link's own
// drain answers are dropped, callers' go to `buf` as far as `n` reaches and
// are held beyond it. Returns the callers' bytes put into `buf`, or -1 when
// the answers stopped coming.
int64_t sort_answers(uint32_t raw, uint8_t *buf, uint32_t n, uint32_t least_patience_ms = 0) {
  uint8_t chunk[LINK_TX_SIZE];
  uint32_t given = 0;
  while (raw > 0) {
    const uint32_t count = raw < sizeof chunk ? raw : static_cast<uint32_t>(sizeof chunk);
    const uint32_t queued = queued_work_ms();
    if (read_line(chunk, count, queued > least_patience_ms ? queued : least_patience_ms) != 0)
      return -1;
    raw -= count;
    for (uint32_t i = 0; i < count; ++i) {
      if (!answer_arrived()) continue;
      if (given < n) buf[given++] = chunk[i];
      else hold(chunk[i]);
    }
  }
  return given;
}

// The next n answers for callers: those read early first, then from the
// line, waiting as long as the work queued before them may take. 0 when
// all n came.
int read_answers(uint8_t *buf, uint32_t n) {
  if (bridge_state.stalled != 0) return 1;
  uint32_t got = take_held(buf, n);
  while (got < n) {
    const int64_t given = sort_answers(raw_answers_for(n - got), buf + got, n - got);
    if (given < 0) return 1;
    got += static_cast<uint32_t>(given);
  }
  return 0;
}

// ---- The window ----

// The link's own drain request, whose answer only moves the window.
void queue_marker() {
  stream_send(drain_command, sizeof drain_command);
  expect_answers(1, 1);
}

// Before a command of `incoming` bytes is queued: answers are read until no
// more than the window would be in flight, a drain request of the link's own
// going first where no mark would free enough. Callers' answers that come on
// the way are held for them.
void make_room(uint32_t incoming) {
  BridgeState &b = bridge_state;
  if (b.since_mark >= BRIDGE_MARK_EVERY) queue_marker();
  const uint32_t window = incoming > BRIDGE_WINDOW_BYTES ? incoming : BRIDGE_WINDOW_BYTES;
  while (b.stalled == 0 && b.queued_total + incoming - b.taken_total > window) {
    // The oldest mark that leaves room once it is answered.
    uint32_t raw = 0;
    bool found = false;
    for (uint32_t i = 0; i < b.mark_count && !found; ++i) {
      const AnswerMark &mark = b.marks[(b.mark_head + i) % BRIDGE_MARKS_MAX];
      raw += mark.answers;
      found = b.queued_total + incoming - mark.position <= window;
    }
    if (!found) {
      queue_marker();
      continue;
    }
    stream_send(nullptr, 0);
    if (sort_answers(raw, nullptr, 0) < 0) b.stalled = 1;
  }
}

// A command's bytes, queued whole after the window has room for them.
void queue_command(const uint8_t *bytes, uint32_t n) {
  make_room(n);
  stream_send(bytes, n);
}

void bridge_command(uint8_t command) {
  const uint8_t bytes[] = {BRIDGE_ESCAPE, command};
  queue_command(bytes, sizeof bytes);
}

// Nothing more is expected: answers still owed or held are let go, as
// after a failed handshake, and the window starts afresh.
void forget_answers() {
  BridgeState &b = bridge_state;
  b.mark_count = 0;
  b.mark_head = 0;
  b.held_count = 0;
  b.held_head = 0;
  b.taken_total = b.queued_total;
  b.since_mark = 0;
  caught_up();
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
    const uint32_t n = left < sizeof scratch ? left : static_cast<uint32_t>(sizeof scratch);
    if (read_answers(scratch, n) != 0) return;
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
  return read_answers(buf, n);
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
// about a second; then it returns 1: such a device is no bridge, and the
// handshake is not tried again.
int purge_stale_input() {
  SerialTimeouts quiet = link_timeouts;
  quiet.read_ms = PURGE_QUIET_MS;
  serial_set_timeouts(link_state.serial_handle, quiet);
  const int64_t start = counter_read();
  const int64_t limit = counter_frequency() / 1000 * BRIDGE_PURGE_MAX_MS;
  uint8_t scratch[PURGE_READ_SIZE];
  uint32_t purged = 0;
  int endless = 0;
  while (recv_once(scratch, PURGE_READ_SIZE) == 0) {
    purged += PURGE_READ_SIZE;
    if (purged >= BRIDGE_PURGE_MAX_BYTES || counter_read() - start >= limit) {
      endless = 1;
      break;
    }
  }
  serial_set_timeouts(link_state.serial_handle, link_timeouts);
  return endless;
}

// The line's own time for `bytes` bytes: a read at start-up waits the
// link's read time-out, or this where the line is slower.
uint32_t line_ms(uint32_t bytes) {
  const uint64_t baud = link_state.link_line.baud != 0 ? link_state.link_line.baud : DEFAULT_BAUD;
  return static_cast<uint32_t>((LINE_BITS_PER_BYTE * 1000 * bytes + baud - 1) / baud);
}

// One handshake, its answer awaited for the link's read time-out (a boot
// loader does not answer; the sooner the next try, the sooner the bridge
// after it is found): 0 when the bridge gave it. A bridge that had lost bytes of an earlier run
// answers the lost-bytes mark once, and is in step again.
int handshake_once() {
  const uint8_t delay_byte = static_cast<uint8_t>(link_state.delay_loops & 0xFF);
  stream_send(hello_command, sizeof hello_command);
  stream_send(&delay_byte, 1);
  stream_send(nullptr, 0);
  uint8_t answer[sizeof hello_answer] = {0, 0};
  if (read_line(answer, sizeof answer, line_ms(sizeof hello_command + 1 + sizeof answer)) != 0)
    return 1;
  if (answer[0] == BRIDGE_LOST_BYTES && answer[1] == BRIDGE_HELLO_SECOND) {
    bridge_state.lost_bytes = 1;
    return 1;
  }
  return memcmp(answer, hello_answer, sizeof answer) == 0 ? 0 : 1;
}

// Past a boot loader (the drain request as its key), then handshakes until
// one is answered or the time is up.
int handshake(LinkMessages &messages, const char *device_name) {
  stream_send(drain_command, sizeof drain_command);
  stream_send(nullptr, 0);
  // A running bridge answers at once, over USB within its latency; a boot
  // loader does not, and the read's time-out lets it start the bridge.
  uint8_t key_answer = 0xFF;
  read_line(&key_answer, 1, line_ms(sizeof drain_command + 1));
  const int64_t give_up = link_time_after_ms(BRIDGE_HANDSHAKE_MS);
  for (;;) {
    const int endless = purge_stale_input();
    forget_answers();
    if (handshake_once() == 0) return 0;
    if (endless != 0 || bridge_state.stalled != 0 || link_time_passed(give_up) != 0) break;
  }
  forget_answers();
  snprintf(link_state.link_message, sizeof link_state.link_message, "No SPI bridge on the %s.\n",
           device_name);
  messages.notice = link_state.link_message;
  return 1;
}

uint16_t query_revision() {
  uint8_t revision = 0xFF;
  stream_send(revision_command, sizeof revision_command);
  expect_answers(1, 0);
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

// A block read's header; its answers are the block's bytes, each read from
// the target with a four-byte instruction.
void read_header(uint8_t command, uint16_t address, uint8_t count, uint32_t answers) {
  make_room(5);
  block_header(command, address, count);
  bridge_state.spi_bytes += answers * SPI_BYTES_PER_INSTRUCTION;
  expect_answers(answers, 0);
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
    read_header(BRIDGE_READ_FLASH, static_cast<uint16_t>(block.address >> 1),
                static_cast<uint8_t>(block.count / 2), block.count);
  } else {
    read_header(BRIDGE_READ_EEPROM, static_cast<uint16_t>(block.address),
                static_cast<uint8_t>(block.count), block.count);
  }
}

void no_tick() {}

}  // namespace

void stream_send(const uint8_t *data, uint32_t len) {
  bridge_state.queued_total += len;
  bridge_state.since_mark += len;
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
  make_room(sizeof drain_command);
  queue_marker();
  stream_send(nullptr, 0);
  if (bridge_state.stalled != 0) return 1;
  // The bridge answers 0x00 once it has carried out everything before the
  // command; every answer before it is a late one and is dropped. Each
  // answer that comes is progress; the wait without one is the link's
  // read time-out beyond the work queued before the command.
  bridge_state.ahead = BlockAhead{};
  uint32_t raw = 0;
  for (uint32_t i = 0; i < bridge_state.mark_count; ++i)
    raw += bridge_state.marks[(bridge_state.mark_head + i) % BRIDGE_MARKS_MAX].answers;
  if (sort_answers(raw, nullptr, 0, DRAIN_PATIENCE_MS) < 0) return 1;
  bridge_state.held_count = 0;
  bridge_state.held_head = 0;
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

// Each page byte becomes a four-byte instruction on the target's lines, the
// bridge's slowest work: the link's drain request follows, so that the
// window moves on as the page goes in.
void bridge_load_page(uint32_t address, const uint8_t *data, uint32_t size) {
  make_room(5 + size);
  block_header(BRIDGE_LOAD_PAGE, static_cast<uint16_t>(address >> 1),
               static_cast<uint8_t>(size / 2));
  stream_send(data, size);
  bridge_state.spi_bytes += size * SPI_BYTES_PER_INSTRUCTION;
  queue_marker();
}

int bridge_start(LinkMessages &messages, const char *device_name) {
  // A DTR pulse restarts a board whose DTR reaches its RESET.
  serial_drive(link_state.serial_handle, SERIAL_DTR, 1);
  serial_drive(link_state.serial_handle, SERIAL_DTR, 0);
  host_wait_ms(START_WAIT_MS);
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
    queue_command(bytes, sizeof bytes);
  } else {
    queue_command(&value, 1);
  }
  ++bridge_state.spi_bytes;
}

uint8_t bridge_get(int deferred) {
  bridge_command(BRIDGE_READ);
  ++bridge_state.spi_bytes;
  expect_answers(1, 0);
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
    queue_command(bytes, sizeof bytes);
    bridge_state.queued_wait_ms += part;
    ms = static_cast<uint16_t>(ms - part);
  } while (ms > 0);
}

void bridge_release() {
  bridge_command(BRIDGE_CLOSE);
  expect_answers(1, 0);
  // The answer only says the bridge has let go; the run ends either way.
  uint8_t answer = 0;
  stream_recv(&answer, 1);
}

void reset_bridge_state() { bridge_state = BridgeState{}; }

// The bridge times its own bits; a wait is one of its commands.
// clang-format off
const Adapter bridge_adapter = {
  ABILITY_WHOLE_CHIP | ABILITY_SCK_PULSE | ABILITY_POLL | ABILITY_ROUND_TRIP,
  bridge_reset_pulse, bridge_clock_pulse, bridge_put, bridge_get, bridge_collect, no_tick,
  bridge_wait, stream_drain, bridge_stalled, bridge_release,
  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
const Adapter bridge_block_adapter = {
  ABILITY_WHOLE_CHIP | ABILITY_SCK_PULSE | ABILITY_POLL | ABILITY_ROUND_TRIP,
  bridge_reset_pulse, bridge_clock_pulse, bridge_put, bridge_get, bridge_collect, no_tick,
  bridge_wait, stream_drain, bridge_stalled, bridge_release,
  bridge_read_block, bridge_load_page, nullptr, nullptr, nullptr, nullptr,
};
// clang-format on

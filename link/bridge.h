// The SPI bridge: its rows of the adapter record (adapter.h), the buffered
// byte stream, start-up, drain, block reads and page loads, and collection
// of deferred answers from its reply stream.
//
// Lifecycle: open_link opens and sets the COM device, then runs
// bridge_start, which makes one of the bridge's rows the open link's only
// when the bridge answers. From then on the primitives of line_driver.h,
// through the row, queue bytes with stream_send; the stream goes out when
// the buffer is full, at stream_send of nothing, and before every read of an
// answer. stream_drain and bridge_collect follow the commands whose answers
// they wait for. close_link runs the row's close, bridge_release, last.
// reset_bridge_state empties the buffer for the next run.
//
// Flow control: the bridge answers strictly in command order, so the
// answers of a command tell that it has taken everything up to it out of
// its receive ring. Every command that brings answers is a mark at its place
// in the stream; a drain request of the link's own, whose answer no caller
// sees, follows each page load and any BRIDGE_MARK_EVERY bytes without one.
// Before a command is queued, answers are read (those for callers are kept
// for them) until no more than BRIDGE_WINDOW_BYTES would be unacknowledged:
// the bridge's ring never runs full, CTS wired or not.
#pragma once

#include <cstdint>

#include "link/adapter.h"
#include "link/link_settings.h"
#include "protocol/bridge.h"

constexpr uint32_t LINK_TX_SIZE = 256;

// A block read whose header went out before the block before it was
// collected; its answers follow that block's in the reply stream.
struct BlockAhead {
  uint8_t command;   // BRIDGE_READ_FLASH or BRIDGE_READ_EEPROM; 0 none
  uint32_t address;  // byte address
  uint32_t count;    // bytes, and answers; 0 none
  uint8_t behind;    // 1 until the block before it has been collected
};

// The bridge's receive ring holds 1600 bytes; the window leaves room for a
// page load of 256 words beyond it and the bytes an adapter sends late.
constexpr uint32_t BRIDGE_WINDOW_BYTES = 1024;
constexpr uint32_t BRIDGE_MARK_EVERY = 256;
constexpr uint32_t BRIDGE_MARKS_MAX = 512;
constexpr uint32_t BRIDGE_HELD_MAX = 2048;

// A command's answers not yet read, and where in the stream it ends.
struct AnswerMark {
  uint64_t position;  // bytes queued up to the end of the command
  uint32_t answers;   // still to come
  uint8_t hidden;     // the link's own drain request: no caller takes its answer
};

struct BridgeState {
  uint8_t link_tx_buffer[LINK_TX_SIZE];
  uint32_t link_tx_count;
  uint16_t bridge_revision;
  BlockAhead ahead;
  // The work queued on the bridge since its last answers were all read: the
  // milliseconds of its wait commands, the bytes still on their way, and the
  // SPI bytes they cost on the target's lines (a page byte is a four-byte
  // instruction, a block's answer byte four). An answer may stand behind
  // all of it.
  uint32_t queued_wait_ms;
  uint32_t unanswered_bytes;
  uint32_t spi_bytes;
  uint8_t stalled;  // 1 once the line stopped taking bytes: nothing more is sent or read

  uint64_t queued_total;  // bytes queued since the start
  uint64_t taken_total;   // of these, the bytes the bridge has surely taken in
  uint32_t since_mark;    // bytes queued since the last mark
  AnswerMark marks[BRIDGE_MARKS_MAX];
  uint32_t mark_head, mark_count;
  uint8_t held[BRIDGE_HELD_MAX];  // callers' answers read early, oldest first
  uint32_t held_head, held_count;
  uint8_t lost_bytes;  // the bridge said it had lost bytes of an earlier stream
};

extern BridgeState bridge_state;

// The bridge's rows: without the block commands (a firmware before
// BRIDGE_BLOCK_REVISION) and with them.
extern const Adapter bridge_adapter;
extern const Adapter bridge_block_adapter;

// Queues bytes of the stream, raw; len 0 sends what is queued.
void stream_send(const uint8_t *data, uint32_t len);
// Waits until the bridge has carried out everything sent before, dropping
// late answers, for as long as its queued work may take and as long as late
// answers keep coming. 0 done, 1 when the bridge never confirmed.
int stream_drain();
// The answers of the deferred reads since the last collection, from the
// bridge's reply stream (all 0xFF when they do not come).
void bridge_collect(uint8_t *buf, uint32_t n);
// 1 once the bridge's line has stopped taking bytes (BRIDGE_STALL_MS without
// progress, or a failed write): what was left is not sent, reads answer 0xFF
// at once, and the run can only report the failure.
int bridge_stalled();

// A write held back by flow control goes on while the line takes bytes; it
// gives up after this long without one.
constexpr uint32_t BRIDGE_STALL_MS = 2000;

// Run by open_link once the COM device is open and set: 0 open, 1 no bridge.
// A board with a boot loader restarts into it when the port opens (its DTR
// pulse): the drain request, its first bytes, makes such a loader start the
// bridge at once (0xFF is no command of it, and the 0x00 after it is not its
// end of a request); a running bridge only answers it. Then the handshake
// is tried again for up to BRIDGE_HANDSHAKE_MS.
int bridge_start(LinkMessages &messages, const char *device_name);
constexpr uint32_t BRIDGE_HANDSHAKE_MS = 3000;

// Stale input is discarded at start-up up to this many bytes or this long;
// a device that keeps sending then fails the handshake instead of hanging.
constexpr uint32_t BRIDGE_PURGE_MAX_BYTES = 4096;
constexpr uint32_t BRIDGE_PURGE_MAX_MS = 1000;

// The block commands (the row's read_block and load_page). A block read
// whose caller names the next block sends that block's request before it
// collects the current one, so that the bridge goes on reading the chip
// while the host takes the answers; the next read takes it if it is that
// block, and any other read drops its answers first.
void bridge_read_block(const BlockRead &block, const BlockRead &next, uint8_t *data);
// BRIDGE_LOAD_PAGE and the page's bytes, raw.
void bridge_load_page(uint32_t address, const uint8_t *data, uint32_t size);

// The row's operations: each is bytes of the stream.
// The RESET pulse: a 10 ms wait, then BRIDGE_RESET.
void bridge_reset_pulse();
void bridge_clock_pulse();
// Queues a data byte; 0xFF, which starts a command, is doubled.
void bridge_put(uint8_t value);
// BRIDGE_READ; deferred = 0 reads its answer at once (0xFF when none came),
// deferred = 1 leaves it in the reply stream for bridge_collect and
// returns 0.
uint8_t bridge_get(int deferred);
// BRIDGE_WAIT commands for `ms` milliseconds; the host itself does not wait.
void bridge_wait(uint16_t ms);
// BRIDGE_CLOSE and a read of its answer: the bridge lets the target go.
void bridge_release();

void reset_bridge_state();

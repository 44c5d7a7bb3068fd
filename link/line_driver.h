// The link's primitives: reset and clock pulses, bytes out and in, the bit
// delay, the millisecond wait, the read-back queue, and the confirmation
// that everything sent has been carried out. Also the bit engine, the
// operations of the rows of the directly driven cables.
//
// Every primitive is carried out by the open link's row (adapter.h,
// link_state.adapter): a directly driven cable through the bit engine and
// its row of cables.h, the bridge through its byte stream (bridge.h), and
// with no link open nothing is driven (spi_get returns 0, wait_ms still
// waits). No primitive reports an error; link_failed says when the line has.
//
// Lifecycle: open_link first; then link_reset_pulse before the first
// instruction, which also empties the read-back queue; spi_get(1) fills the
// queue, readback_collect empties it, at most READBACK_SIZE bytes
// in between. close_link ends the run; reset_line_state clears the queue and
// the memory of the lines for the next run.
#pragma once

#include <array>
#include <cstdint>

#include "link/adapter.h"

constexpr uint32_t READBACK_SIZE = 256;

struct ReadbackQueue {
  uint8_t data[READBACK_SIZE];
  uint32_t read_index;
  uint32_t write_index;
  uint32_t count;
};

// Port registers at port_base + 0 .. LINE_REGISTERS - 1 can be remembered.
constexpr uint16_t LINE_REGISTERS = 8;

// The deferred answers, and what the bit engine remembers of the lines.
struct LineState {
  ReadbackQueue readback_queue;
  uint32_t break_on;      // serial-API cable: the break condition (MOSI) is set now
  uint32_t modem_status;  // serial-API cable: the last modem-line state read (MODEM_DSR_ON is MISO)
  // Port cables: the value last written to each register by the line
  // primitives since the link opened; bit r of `known` says register r has one.
  uint8_t known;
  uint8_t written[LINE_REGISTERS];
};

extern LineState line_state;

// The open link's row: what it can do beyond the primitives below.
const Adapter &link_adapter();
// 1 when the open link's programmer has the ability, 0 when not.
int link_can(AdapterAbility ability);

// The RESET pulse into serial programming, an empty queue, 30 ms to settle.
void link_reset_pulse();
// One extra SCK pulse (resynchronisation, the clock test); nothing on a
// programmer without ABILITY_SCK_PULSE.
void link_clock_pulse();
// Eight bits out on MOSI, most significant first, one SCK pulse each.
void spi_put(uint8_t value);
// Eight bits in from MISO with MOSI low; deferred = 1 also queues the byte
// (on the bridge the answer stays in its reply stream and 0 is returned).
uint8_t spi_get(int deferred);
// Whether an instruction's fourth byte is an answer, and when it is taken.
enum AnswerMode : uint8_t {
  ANSWER_NONE = 0,      // all four bytes are sent
  ANSWER_NOW = 1,       // the fourth comes back at once
  ANSWER_DEFERRED = 2,  // the fourth waits for readback_collect
};
// One four-byte instruction: whole where the programmer takes instructions
// whole, else as SPI bytes, the fourth read in with spi_get where it is an
// answer. Returns the answer (0 with none, and deferred on the bridge).
uint8_t link_instruction(const std::array<uint8_t, 4> &bytes, AnswerMode mode);
// One bit delay of the active cable: delay_loops port reads, or on the
// serial driver delay_loops microseconds; nothing on the bridge.
void tick_wait();
// A busy wait on the counter; on the bridge a wait command instead.
void wait_ms(uint16_t ms);
// Waits until the programmer has carried out everything sent before: 0
// done (at once on the directly driven cables), 1 when it never confirmed.
int link_flush();
// 1 once the line to the programmer has failed (the bridge's line stopped
// taking bytes): what was left is not sent, and the run can only report it.
int link_failed();
// 1 once the run was interrupted (platform_interrupted).
int link_interrupted();
// A full queue drops the byte; an empty one reads 0xFF.
void readback_put(uint8_t value);
// The next `n` deferred answers, in the order they were asked for: from the
// queue, or on the bridge from its reply stream (all 0xFF if they fail to
// come).
void readback_collect(uint8_t *buf, uint32_t n);
uint8_t readback_get();

void reset_line_state();
// The rows of the directly driven cables: the cables by register bits, and
// the serial driver's cable, on which a byte write is never polled.
extern const Adapter port_cable_adapter;
extern const Adapter serial_driver_adapter;
// Forgets the remembered register values: open_link and close_link write
// the registers themselves.
void forget_line_registers();

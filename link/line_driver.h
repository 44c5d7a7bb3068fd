// The bit-level SPI master: reset and clock pulses, bytes out and in, the
// bit delay, the millisecond wait and the read-back queue.
//
// Every primitive works on link_state.active_adapter: a directly driven
// cable through the bit engine and its row of cables.h, the bridge through
// its byte stream (bridge.h), and with no link open nothing is driven
// (spi_get returns 0, wait_ms still waits). No primitive reports an error.
//
// Lifecycle: open_link first; then link_reset_pulse before the first
// instruction, which also empties the read-back queue; spi_get(1) fills the
// queue, readback_collect empties it, at most READBACK_SIZE bytes
// in between. close_link ends the run; reset_line_state clears the queue and
// the memory of the lines for the next run.
#pragma once

#include <cstdint>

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

// The RESET pulse into serial programming, an empty queue, 30 ms to settle.
void link_reset_pulse();
// One extra SCK pulse (resynchronisation, the clock test).
void link_clock_pulse();
// Eight bits out on MOSI, most significant first, one SCK pulse each.
void spi_put(uint8_t value);
// Eight bits in from MISO with MOSI low; deferred = 1 also queues the byte
// (on the bridge the answer stays in its reply stream and 0 is returned).
uint8_t spi_get(int deferred);
// One bit delay of the active cable: delay_loops port reads, or on the
// serial driver delay_loops microseconds; nothing on the bridge.
void tick_wait();
// A busy wait on the counter; on the bridge a wait command instead.
void wait_ms(uint16_t ms);
// A full queue drops the byte; an empty one reads 0xFF.
void readback_put(uint8_t value);
// The next `n` deferred answers, in the order they were asked for: from the
// queue, or on the bridge from its reply stream (all 0xFF if they fail to
// come).
void readback_collect(uint8_t *buf, uint32_t n);
uint8_t readback_get();

void reset_line_state();
// Forgets the remembered register values: open_link and close_link write
// the registers themselves.
void forget_line_registers();

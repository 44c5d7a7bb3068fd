// A serial line between two UARTs that may run at different speeds: what a
// byte costs on it and what a receiver at the wrong speed makes of it.
#pragma once

#include <cstdint>

// A byte on its way, and the virtual time it is complete at its receiver.
struct TimedByte {
  uint64_t at_ns;
  uint8_t value;
};

// Ten bit times of an 8N1 frame: start bit, eight data bits, stop bit. A
// line at 0 baud moves nothing in any time that matters.
uint64_t uart_frame_ns(uint32_t baud);

// The bytes a receiver at `received` baud makes of one frame sent at
// `sent`: it samples the middle of each of its own bit times and looks for
// a further start bit after its stop bit. Writes at most `capacity` bytes
// to `out` and returns their number (the byte itself when the speeds match).
int uart_misread_frame(uint8_t byte, uint32_t sent, uint32_t received, uint8_t *out, int capacity);

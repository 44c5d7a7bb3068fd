// Frames on a serial line, sent at one speed and received at another.
#include "bench/uart_line.h"

namespace {

constexpr uint64_t NS_PER_10_BITS = 10000000000ull;

// The level of an 8N1 frame `t` units after its start bit began, a bit
// lasting `bit` units: low during the start bit, the data bits least
// significant first, then high.
uint8_t frame_level(uint8_t byte, uint64_t t, uint64_t bit) {
  const uint64_t index = t / bit;
  if (index == 0) return 0;
  if (index >= 9) return 1;
  return static_cast<uint8_t>(byte >> (index - 1) & 1);
}

// The first falling edge of the frame at or after `after`, in bit units of
// the sender; `frame_end` when the line stays high.
uint64_t next_falling_edge(uint8_t byte, uint64_t after, uint64_t sent_bit, uint64_t frame_end) {
  for (uint64_t k = after / sent_bit + 1; k < 10; ++k) {
    if (frame_level(byte, (k - 1) * sent_bit, sent_bit) == 1 &&
        frame_level(byte, k * sent_bit, sent_bit) == 0)
      return k * sent_bit;
  }
  return frame_end;
}

}  // namespace

uint64_t uart_frame_ns(uint32_t baud) {
  return baud != 0 ? (NS_PER_10_BITS + baud / 2) / baud : NS_PER_10_BITS;
}

// Time runs in units of 1 / (sent * received) s, in which a sent bit lasts
// `received` units and a received bit `sent` units.
int uart_misread_frame(uint8_t byte, uint32_t sent, uint32_t received, uint8_t *out, int capacity) {
  if (capacity <= 0) return 0;
  if (sent == received) {
    out[0] = byte;
    return 1;
  }
  if (sent == 0 || received == 0) return 0;
  const uint64_t sent_bit = received, received_bit = sent;
  const uint64_t frame_end = 10 * sent_bit;
  int count = 0;
  uint64_t edge = 0;
  while (count < capacity && edge < frame_end) {
    if (frame_level(byte, edge + received_bit / 2, sent_bit) == 0) {  // a real start bit
      uint8_t value = 0;
      for (uint64_t i = 0; i < 8; ++i) {
        const uint64_t at = edge + received_bit * (i + 1) + received_bit / 2;
        value = static_cast<uint8_t>(value | frame_level(byte, at, sent_bit) << i);
      }
      out[count++] = value;
    }
    edge = next_falling_edge(byte, edge + received_bit * 9 + received_bit / 2, sent_bit, frame_end);
  }
  return count;
}

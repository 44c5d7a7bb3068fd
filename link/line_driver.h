// The bit-level SPI master: reset and clock pulses, bytes out and in, the
// bit delay, the millisecond wait and the read-back queue.
#pragma once

#include <cstdint>

constexpr uint32_t READBACK_SIZE = 256;

struct ReadbackQueue {
  uint8_t data[READBACK_SIZE];
  uint32_t read_index;
  uint32_t write_index;
  uint32_t count;
};

extern ReadbackQueue readback_queue;

// What the serial-API cable remembers of its lines.
struct LineState {
  uint32_t break_on;      // the break condition (MOSI) is set now
  uint32_t modem_status;  // the last modem-line state read (MODEM_DSR_ON is MISO)
};

extern LineState line_state;

void link_reset_pulse();
void link_clock_pulse();
void spi_put(uint8_t value);
uint8_t spi_get(int deferred);
void tick_wait();
void wait_ms(uint16_t ms);
void readback_put(uint8_t value);
uint8_t readback_get();

void reset_line_state();

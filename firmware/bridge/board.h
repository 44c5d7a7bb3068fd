/* The bridge's wiring on an ATmega328P board (Arduino Uno, Nano, Pro Mini),
 * as the common Arduino ISP shields have it: the target's lines on the
 * hardware SPI pins, its RESET on D10, and the serial adapter's CTS input on
 * D4. */
#ifndef BRIDGE_BOARD_H
#define BRIDGE_BOARD_H

#include <avr/io.h>
#include <stdint.h>

/* Port B: D10 RESET, D11 MOSI, D12 MISO, D13 SCK. D10 is also the SPI
 * unit's SS pin; as an output it keeps the unit a master. */
enum {
  PIN_RESET = PB2,
  PIN_MOSI = PB3,
  PIN_MISO = PB4,
  PIN_SCK = PB5,
};

/* Port D: D4 drives the adapter's CTS input, low = clear to send. */
enum {
  PIN_CTS = PD4,
};

static inline uint8_t bit_of(uint8_t pin) { return (uint8_t)(1u << pin); }

#endif

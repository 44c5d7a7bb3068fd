#include "target.h"

#include <avr/io.h>
#include <util/delay.h>
#include <util/delay_basic.h>

#include "board.h"

/* An SPI clock divider and the control bits that give it. */
typedef struct {
  uint8_t divider;
  uint8_t spr; /* SPR1:SPR0 */
  uint8_t spi2x;
} SpiDivider;

static const __flash SpiDivider spi_dividers[] = {
    {2, 0, 1}, {4, 0, 0}, {8, 1, 1}, {16, 1, 0}, {32, 2, 1}, {64, 2, 0}, {128, 3, 0},
};

/* The SCK the SPI unit gives for speed bytes 0..3. 125 kHz for the default:
 * a factory-fresh chip runs at 1 MHz from an RC oscillator that may be 10 %
 * slow, and SCK must stay below a quarter of that. */
static const __flash uint16_t spi_sck_khz[] = {2000, 1000, 500, 125};

enum { FIRST_SOFT_DELAY = 4 };

typedef struct {
  uint8_t held;    /* the lines are driven */
  uint8_t soft_us; /* bit-banged phase in microseconds; 0: the SPI unit */
  uint8_t spcr;    /* SPCR with the unit on, master, mode 0 */
  uint8_t spsr;    /* SPI2X */
  uint8_t divider;
} TargetLines;

static TargetLines lines = {0, 0, 0, 0, 128};

static void spi_on(void) {
  SPSR = lines.spsr;
  SPCR = lines.spcr;
}

static void spi_off(void) { SPCR = 0; }

/* Half an SCK period at the present speed, or a little more. */
static void half_period(void) {
  if (lines.soft_us != 0) {
    for (uint8_t i = lines.soft_us; i != 0; --i) _delay_us(1);
  } else {
    _delay_loop_1((uint8_t)(lines.divider / 6u + 1u));
  }
}

static uint8_t soft_transfer(uint8_t out) {
  uint8_t in = 0;
  for (uint8_t bit = 0; bit < 8; ++bit) {
    if (out & 0x80) PORTB |= bit_of(PIN_MOSI);
    else PORTB &= (uint8_t)~bit_of(PIN_MOSI);
    out = (uint8_t)(out << 1);
    half_period();
    /* The target shifted this bit out on the last falling edge. */
    in = (uint8_t)(in << 1 | ((PINB & bit_of(PIN_MISO)) != 0));
    PORTB |= bit_of(PIN_SCK);
    half_period();
    PORTB &= (uint8_t)~bit_of(PIN_SCK);
  }
  return in;
}

static uint8_t spi_transfer(uint8_t out) {
  SPDR = out;
  while ((SPSR & (1u << SPIF)) == 0) {
  }
  return SPDR;
}

void target_set_speed(uint8_t delay) {
  if (delay >= FIRST_SOFT_DELAY) {
    lines.soft_us = delay;
    lines.divider = 128;
    if (lines.held) spi_off();
    return;
  }
  /* The smallest divider whose SCK is not above the one asked for. */
  const uint32_t wanted = spi_sck_khz[delay] * 1000UL;
  uint8_t i = 0;
  while (i + 1u < sizeof spi_dividers / sizeof spi_dividers[0] &&
         F_CPU / spi_dividers[i].divider > wanted)
    ++i;
  lines.soft_us = 0;
  lines.divider = spi_dividers[i].divider;
  lines.spcr = (uint8_t)(1u << SPE | 1u << MSTR | spi_dividers[i].spr);
  lines.spsr = (uint8_t)(spi_dividers[i].spi2x << SPI2X);
  if (lines.held) spi_on();
}

void target_release(void) {
  spi_off();
  DDRB &= (uint8_t) ~(bit_of(PIN_RESET) | bit_of(PIN_MOSI) | bit_of(PIN_SCK));
  PORTB &= (uint8_t) ~(bit_of(PIN_RESET) | bit_of(PIN_MOSI) | bit_of(PIN_SCK) | bit_of(PIN_MISO));
  lines.held = 0;
}

uint8_t target_held(void) { return lines.held; }

void target_reset(void) {
  spi_off();
  PORTB &= (uint8_t) ~(bit_of(PIN_RESET) | bit_of(PIN_MOSI) | bit_of(PIN_SCK));
  DDRB |= bit_of(PIN_RESET) | bit_of(PIN_MOSI) | bit_of(PIN_SCK);
  lines.held = 1;
  half_period();
  PORTB |= bit_of(PIN_RESET);
  half_period();
  half_period();
  PORTB &= (uint8_t)~bit_of(PIN_RESET);
  half_period();
  if (lines.soft_us == 0) spi_on();
}

/* The SPI unit owns SCK while it is on: the pulse is made with it off. */
void target_clock(void) {
  if (!lines.held) return;
  spi_off();
  half_period();
  PORTB |= bit_of(PIN_SCK);
  half_period();
  PORTB &= (uint8_t)~bit_of(PIN_SCK);
  if (lines.soft_us == 0) spi_on();
}

uint8_t target_transfer(uint8_t out) {
  if (!lines.held) return 0xFF;
  return lines.soft_us != 0 ? soft_transfer(out) : spi_transfer(out);
}

uint8_t target_instruction(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  target_transfer(b0);
  target_transfer(b1);
  target_transfer(b2);
  return target_transfer(b3);
}

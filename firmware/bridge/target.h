/* The target's lines: RESET, SCK, MOSI and MISO, the SCK speed, and the
 * shifting of bytes and four-byte instructions. */
#ifndef BRIDGE_TARGET_H
#define BRIDGE_TARGET_H

#include <stdint.h>

/* The speed byte of the handshake: 0 gives 2 MHz, 1 gives 1 MHz, 2 gives
 * 500 kHz and 3 (the host's default) 125 kHz, by the SPI unit; 4 and above
 * give a bit-banged SCK whose high and low phases last that many
 * microseconds each. */
void target_set_speed(uint8_t delay);
/* Lines let go, as at power-up: the target's own pull-up holds RESET high
 * and it runs. */
void target_release(void);
/* 1 while the lines are driven, from target_reset to target_release. */
uint8_t target_held(void);
/* Takes the lines: RESET and SCK low, a positive RESET pulse, RESET low
 * again. The target then needs 20 ms before Programming Enable. */
void target_reset(void);
/* One SCK pulse. */
void target_clock(void);
/* Shifts one byte out, most significant bit first, and returns the byte
 * shifted in; 0xFF while the lines are let go. */
uint8_t target_transfer(uint8_t out);
/* A four-byte instruction; returns the fourth byte shifted in. */
uint8_t target_instruction(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);

#endif

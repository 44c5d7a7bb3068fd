/* The SPI bridge: takes the host's byte stream from the serial line, shifts
 * data bytes to the target, carries out the commands that follow a 0xFF, and
 * sends back only what the commands ask for, in the order of the commands. */
#include <avr/interrupt.h>
#include <stdint.h>

#include "protocol/bridge.h"
#include "serial.h"
#include "target.h"
#include "ticks.h"

#ifndef BRIDGE_REVISION
#define BRIDGE_REVISION 4
#endif

/* Block commands came with revision 4; an older firmware takes their codes
 * for unknown commands and their arguments for data bytes. */
enum { BLOCK_COMMANDS = BRIDGE_REVISION >= 4 };

/* Until a handshake says otherwise: the host's default delay, whose SCK
 * suits a factory-fresh chip. */
enum { FIRST_SPEED = 3 };

/* The host sends each command whole, without pauses of its own. A command
 * still incomplete after 200 ms of quiet was cut off (the host stopped or
 * went away) and is dropped, so that the next run starts in step. */
static const uint16_t CUT_OFF_TICKS = 200u * TICKS_PER_MS;

/* A host never leaves a held target a second without a byte: one that does
 * was killed or unplugged, and the target is let go to run, as after a
 * normal close. */
static const uint32_t RELEASE_TICKS = 1000UL * TICKS_PER_MS;

/* The next byte of the stream, at the start of a command: waits for as long
 * as it takes, asleep, letting the target go after RELEASE_TICKS of quiet.
 * Timer 2 wakes the CPU often enough to measure the quiet in Timer 1's
 * 16-bit spans. */
static uint8_t next_byte(void) {
  uint32_t quiet = 0;
  uint16_t last = ticks_now();
  while (!serial_ready()) {
    serial_idle();
    const uint16_t now = ticks_now();
    quiet += (uint16_t)(now - last);
    last = now;
    if (quiet >= RELEASE_TICKS && target_held()) target_release();
  }
  return serial_take();
}

/* The next byte inside a command: 0 when none came within the cut-off, or
 * when bytes were lost at a full ring (the command's bytes are not whole). */
static uint8_t next_argument(uint8_t *value) {
  const uint16_t start = ticks_now();
  while (!serial_ready()) {
    if (ticks_since(start) >= CUT_OFF_TICKS) return 0;
  }
  if (serial_lost()) return 0;
  *value = serial_take();
  return 1;
}

/* After bytes were lost the stream cannot be followed: what comes may be
 * anything, page data as commands. The target is let go and everything is
 * dropped up to the next handshake's first command, answered with
 * BRIDGE_LOST_BYTES so that the host learns of it. An escaped data byte
 * 0xFF 0xFF is no command. */
static void skip_to_handshake(void) {
  target_release();
  uint8_t escaped = 0;
  for (;;) {
    const uint8_t value = next_byte();
    if (escaped && value == BRIDGE_HELLO_FIRST) break;
    escaped = !escaped && value == BRIDGE_ESCAPE;
  }
  serial_clear_lost();
  serial_put(BRIDGE_LOST_BYTES);
}

static uint8_t next_arguments(uint8_t *values, uint8_t count) {
  for (uint8_t i = 0; i < count; ++i) {
    if (!next_argument(&values[i])) return 0;
  }
  return 1;
}

static uint16_t count_or_256(uint8_t n) { return n == 0 ? 256u : n; }

static void read_flash_block(uint16_t word, uint16_t words) {
  for (; words != 0; --words, ++word) {
    const uint8_t high = (uint8_t)(word >> 8), low = (uint8_t)word;
    serial_put(target_instruction(0x20, high, low, 0x00));
    serial_put(target_instruction(0x28, high, low, 0x00));
  }
}

static void read_eeprom_block(uint16_t address, uint16_t count) {
  for (; count != 0; --count, ++address)
    serial_put(target_instruction(0xA0, (uint8_t)(address >> 8), (uint8_t)address, 0x00));
}

/* Each page byte goes to the target as it arrives: low byte of a word
 * first, then its high byte. */
static void load_page(uint16_t word, uint16_t words) {
  for (; words != 0; --words, ++word) {
    uint8_t low, high;
    if (!next_argument(&low)) return;
    target_instruction(0x40, (uint8_t)(word >> 8), (uint8_t)word, low);
    if (!next_argument(&high)) return;
    target_instruction(0x48, (uint8_t)(word >> 8), (uint8_t)word, high);
  }
}

static void block_command(uint8_t code) {
  uint8_t args[3];
  if (!next_arguments(args, 3)) return;
  const uint16_t address = (uint16_t)(args[0] | args[1] << 8);
  const uint16_t count = count_or_256(args[2]);
  switch (code) {
    case BRIDGE_READ_FLASH: read_flash_block(address, count); return;
    case BRIDGE_READ_EEPROM: read_eeprom_block(address, count); return;
    case BRIDGE_LOAD_PAGE: load_page(address, count); return;
  }
}

/* The byte after 0xFF. Unknown codes are dropped. */
static void run_command(uint8_t code) {
  uint8_t arg;
  switch (code) {
    case BRIDGE_ESCAPE: target_transfer(0xFF); return;
    case BRIDGE_DRAIN: serial_put(0x00); return;
    case BRIDGE_HELLO_FIRST: serial_put(BRIDGE_HELLO_FIRST); return;
    case BRIDGE_CLOSE:
      target_release();
      serial_put(0x00);
      return;
    case BRIDGE_READ: serial_put(target_transfer(0x00)); return;
    case BRIDGE_WAIT:
      if (next_argument(&arg)) wait_ms(arg);
      return;
    case BRIDGE_RESET: target_reset(); return;
    case BRIDGE_CLOCK: target_clock(); return;
    case BRIDGE_HELLO_SECOND:
      if (!next_argument(&arg)) return;
      target_set_speed(arg);
      serial_put(BRIDGE_HELLO_SECOND);
      return;
    case BRIDGE_READ_FLASH:
    case BRIDGE_READ_EEPROM:
    case BRIDGE_LOAD_PAGE:
      if (BLOCK_COMMANDS) block_command(code);
      return;
    case BRIDGE_REVISION_QUERY: serial_put(BRIDGE_REVISION); return;
    default: return;
  }
}

int main(void) {
  target_release();
  target_set_speed(FIRST_SPEED);
  ticks_start();
  serial_start();
  sei();
  for (;;) {
    if (serial_lost()) skip_to_handshake();
    const uint8_t value = next_byte();
    if (value != BRIDGE_ESCAPE) {
      target_transfer(value);
      continue;
    }
    uint8_t code;
    if (next_argument(&code)) run_command(code);
  }
}

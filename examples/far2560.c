/* An ATmega2560 program with everything an AVR executable can carry: a table
 * past the first 64 KiB of flash, initialised data that the start-up code
 * copies from flash, EEPROM data, the fuse and lock bytes the program is meant
 * to run with, and the device signature. Writing far2560.elf puts the flash and EEPROM contents on
 * the chip; the fuse and lock bytes are named with the options that would
 * write them. It counts its starts in EEPROM and shows the table on port A. */
#include <avr/eeprom.h>
#include <avr/fuse.h>
#include <avr/io.h>
#include <avr/lock.h>
#include <avr/pgmspace.h>
#include <avr/signature.h> /* the device's signature, kept for tools; never written */
#include <stdint.h>

/* Internal 8 MHz RC oscillator without the divider, SPI programming on,
 * brown-out detection at 2.7 V; reading and writing the chip locked. */
FUSES = {.low = 0xE2, .high = 0xD9, .extended = 0xFD};
LOCKBITS = LB_MODE_3;

uint16_t EEMEM start_count = 0;
char EEMEM owner[] = "QOVIK far example";

/* Placed at 0x10000 by the linker (see build.sh): read with far addresses. */
static const uint8_t far_table[256] __attribute__((used, section(".farflash"))) = {
    0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF, 0xFE, 0xFC, 0xF8, 0xF0, 0xE0, 0xC0, 0x80,
};

volatile uint8_t step = 3;
char greeting[] = "hello from the far example";

int main(void) {
  uint16_t starts = eeprom_read_word(&start_count);
  eeprom_write_word(&start_count, starts + 1);
  DDRA = 0xFF;
  for (uint8_t i = 0;; i = (uint8_t)(i + step)) {
    PORTA = pgm_read_byte_far(pgm_get_far_address(far_table) + (i & 0x0F)) ^
            (uint8_t)greeting[i & 0x0F];
  }
}

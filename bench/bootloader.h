// The boot loader of the board of bench/arduino_board.h, which programs the
// board's own chip (the bench's target) over STK500 version 1 requests:
//
// - optiboot as Debian builds it for the Uno (version 4.4, 115200 baud,
//   375 ms of LED flashes before it listens): it takes the low byte of a
//   page's length only, ignores the memory type (an EEPROM page lands in
//   flash), always writes a whole page (what the last page left in its
//   buffer fills the rest), answers the universal command with 0, and
//   resets into the application through its watchdog 1 s after the last
//   byte it took, 16 ms after 'Q', and at once (16 ms) when a request does
//   not end in 0x20.
// - ATmegaBOOT as on a Diecimila (19200 baud): the same sign-on as the
//   ArduinoISP sketch, EEPROM pages, the signature through the universal
//   command; the application starts after its fifth bad request or about
//   1 s without a byte.
//
// Neither can write its own boot section (512 bytes for optiboot, 2 KiB for
// ATmegaBOOT at the top of flash): the lock bits a board ships with forbid
// it, and such pages are left as they are.
#pragma once

#include <cstdint>

#include "bench/config.h"

// Only the UART's own two bytes wait while the boot loader is busy.
constexpr uint32_t BOOTLOADER_RECEIVE_BUFFER = 2;

// The boot loader's variables after a reset.
void bootloader_start(const BenchConfig &config);
uint32_t bootloader_baud();
// The line speed of the boot loader the bench file describes.
uint32_t bootloader_config_baud(const BenchConfig &config);
// How long it waits for a byte before it starts the application.
uint64_t bootloader_timeout_ns();
// The size of its boot section, in bytes.
uint32_t bootloader_section_size(BenchBootLoader kind);
// As sketch_request_length and sketch_take.
uint32_t bootloader_request_length(const uint8_t *bytes, uint32_t available);
void bootloader_take(const uint8_t *request, uint32_t n);
void reset_bootloader();

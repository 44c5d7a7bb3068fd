// Helpers for the bench's tests: the default bench with a given cable, and a
// bit-banged SPI master written from the cables' line-assignment table that
// drives the bench only through platform.h, as the programmer does.
#pragma once

#include <cstdint>
#include <string>

#include "bench/config.h"
#include "platform/platform.h"
#include "tests/support/scratch_dir.h"

// The default workbench with the cable `cable` on `port` ("COM1", "LPT1").
BenchConfig bench_with(BenchCable cable, const char *port);

// How a directly driven cable carries the target's lines.
enum DriveKind : uint8_t { DRIVE_UART, DRIVE_SERIAL, DRIVE_PARALLEL };

struct CableLines {
  const char *name;
  BenchCable cable;
  DriveKind kind;
  uint8_t base, reset, sck, mosi;  // data-register values (parallel cables)
  uint8_t miso_bit;                // status bit that carries MISO
  uint8_t miso_inverted;           // 1: MISO is 1 when that bit reads 0
  uint8_t setup_control;           // written to the control register before use
};

// The line-assignment table, one row per directly driven cable.
extern const CableLines lpt_cable, stk200_cable, xilinx_cable, lattice_cable, byteblaster_cable,
    com_uart_cable, com_serial_cable;

// An SPI master on one cable, at `port` (COM or LPT number).
struct SpiMaster {
  const CableLines *cable;
  uint16_t base;          // port base address (UART or parallel cables)
  PlatformHandle handle;  // open COM device (serial-interface cable)
  uint8_t mosi_state;     // break state last set through the serial interface
  uint16_t delay;         // bit delay: port reads, or microseconds of the counter
};

// Opens the cable: parallel cables get the set-up write and the base value,
// the UART gets LCR 0x03, the serial interface opens "\\.\COMn".
bool spi_open(SpiMaster &spi, const CableLines &cable, uint16_t number);
void spi_close(SpiMaster &spi);
void spi_lines(SpiMaster &spi, uint8_t reset, uint8_t sck, uint8_t mosi);
uint8_t spi_miso(SpiMaster &spi);
void spi_tick(SpiMaster &spi);
void spi_wait_ms(uint32_t ms);
// RESET and SCK low 10 ms, a positive RESET pulse of two bit delays, 30 ms.
void spi_reset(SpiMaster &spi);
// One byte out on MOSI and in from MISO, most significant bit first.
uint8_t spi_transfer(SpiMaster &spi, uint8_t out);
// A 4-byte instruction; the answer bytes in `in`.
void spi_instruction(SpiMaster &spi, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t *in);

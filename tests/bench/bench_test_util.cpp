/*
 * Plays a bit-banged SPI master on the bench's cables, turning line levels into port or serial
 * calls according to one row of the cable table. spi_open binds a SpiMaster to a row and a port
 * number and has to come first, because spi_lines, spi_miso and spi_tick follow spi.cable without
 * a check. An instruction then runs from spi_instruction through spi_transfer, which sets outputs
 * with spi_lines, samples with spi_miso and paces itself with spi_tick. The SpiMaster carries the
 * port base or serial handle, the last MOSI state and the bit delay between calls.
 */
#include "bench_test_util.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/bench_config.h"
BenchConfig bench_with(BenchCable cable, const char *port) {
  return bench_config_for(cable, port, nullptr);
}

//                                       name            cable              kind            base
//                                       RESET SCK   MOSI  MISO bit inv  control
const CableLines lpt_cable = {"lpt", CABLE_LPT, DRIVE_PARALLEL, 0x08, 0x04,
                              0x01,  0x02,      0x80,           1,    0x00};
const CableLines stk200_cable = {"stk200", CABLE_STK200, DRIVE_PARALLEL, 0x00, 0x80,
                                 0x10,     0x20,         0x40,           0,    0x00};
const CableLines xilinx_cable = {"xilinx", CABLE_XILINX, DRIVE_PARALLEL, 0x10, 0x04,
                                 0x02,     0x01,         0x10,           0,    0x00};
const CableLines lattice_cable = {"lattice", CABLE_LATTICE, DRIVE_PARALLEL, 0x00, 0x04,
                                  0x02,      0x01,          0x40,           0,    0x00};
const CableLines byteblaster_cable = {
    "byteblaster", CABLE_BYTEBLASTER, DRIVE_PARALLEL, 0x00, 0x02, 0x01, 0x40, 0x80, 1, 0x02};
const CableLines com_uart_cable = {"com_uart", CABLE_COM, DRIVE_UART, 0x00, 0x01,
                                   0x02,       0x40,      0x20,       0,    0x00};
const CableLines com_serial_cable = {"com_serial", CABLE_COM, DRIVE_SERIAL, 0x00, 0x00,
                                     0x00,         0x00,      0x20,         0,    0x00};

namespace {

// Entry 0 is a filler so that the port number is the index; spi_open refuses 0 before looking
// here.
constexpr std::array<uint16_t, 5> com_bases = {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr std::array<uint16_t, 4> lpt_bases = {0, 0x378, 0x278, 0x3BC};

void serial_line(SpiMaster &spi, SerialOutput line, uint8_t level) {
  serial_drive(spi.handle, line, level ? 1 : 0);
}

}  // namespace

bool spi_open(SpiMaster &spi, const CableLines &cable, uint16_t number) {
  // The invalid handle lets spi_close skip cables that open no device, and MOSI state 0 agrees
  // with the break cleared below.
  spi = SpiMaster{&cable, 0, INVALID_PLATFORM_HANDLE, 0, 3};
  switch (cable.kind) {
    case DRIVE_PARALLEL:
      if (number < 1 || number > 3) return false;
      spi.base = lpt_bases[number];
      port_write(spi.base + 2, cable.setup_control);
      port_write(spi.base, cable.base);
      return true;
    case DRIVE_UART:
      if (number < 1 || number > 4) return false;
      spi.base = com_bases[number];
      port_write(spi.base + 3, 0x03);
      port_write(spi.base + 1, 0x00);
      port_write(spi.base + 4, 0x00);
      // The read-back tells a UART from an empty address, which would not return the 0x03 just
      // written.
      return port_read(spi.base + 3) == 0x03;
    case DRIVE_SERIAL: {
      spi.handle = serial_open(number, ACCESS_READ | ACCESS_WRITE);
      if (spi.handle == INVALID_PLATFORM_HANDLE) return false;
      serial_drive(spi.handle, SERIAL_RTS, 0);
      serial_drive(spi.handle, SERIAL_DTR, 0);
      serial_drive(spi.handle, SERIAL_BREAK, 0);
      return true;
    }
  }
  return false;
}

void spi_close(SpiMaster &spi) {
  if (spi.handle != INVALID_PLATFORM_HANDLE) serial_close(spi.handle);
  spi.handle = INVALID_PLATFORM_HANDLE;
}

void spi_lines(SpiMaster &spi, uint8_t reset, uint8_t sck, uint8_t mosi) {
  const CableLines &c = *spi.cable;
  switch (c.kind) {
    case DRIVE_PARALLEL:
      // One write sets all lines together: Xilinx with SCK and MOSI high is 0x10 | 0x02 | 0x01 =
      // 0x13.
      port_write(spi.base, static_cast<uint8_t>(c.base | (reset ? c.reset : 0) | (sck ? c.sck : 0) |
                                                (mosi ? c.mosi : 0)));
      return;
    case DRIVE_UART:
      port_write(spi.base + 3, mosi ? 0x40 : 0x00);
      port_write(spi.base + 4, static_cast<uint8_t>((reset ? 0x01 : 0) | (sck ? 0x02 : 0)));
      return;
    case DRIVE_SERIAL:
      // MOSI goes out before SCK so that the data is settled at the clock edge; an unchanged level
      // costs no break call.
      if (mosi != spi.mosi_state) serial_line(spi, SERIAL_BREAK, mosi);
      spi.mosi_state = mosi;
      serial_line(spi, SERIAL_DTR, reset);
      serial_line(spi, SERIAL_RTS, sck);
      return;
  }
}

uint8_t spi_miso(SpiMaster &spi) {
  const CableLines &c = *spi.cable;
  uint8_t bit = 0;
  switch (c.kind) {
    case DRIVE_PARALLEL: bit = (port_read(spi.base + 1) & c.miso_bit) != 0; break;
    case DRIVE_UART: bit = (port_read(spi.base + 6) & c.miso_bit) != 0; break;
    case DRIVE_SERIAL: {
      uint32_t status = 0;
      serial_modem_status(spi.handle, &status);
      bit = (status & MODEM_DSR_ON) != 0;
      break;
    }
  }
  return c.miso_inverted ? !bit : bit;
}

void spi_tick(SpiMaster &spi) {
  if (spi.cable->kind == DRIVE_SERIAL) {
    // Whole counter ticks per microsecond times the delay: at 10 MHz and delay 3, 10 * 3 = 30
    // ticks.
    int64_t target = counter_read() + counter_frequency() / 1000000 * spi.delay;
    while (counter_read() < target) {
    }
    return;
  }
  // The values read are dropped; the port accesses themselves are the delay and leave the lines
  // alone.
  for (uint16_t i = 0; i < spi.delay; ++i) port_read(spi.base);
}

void spi_wait_ms(uint32_t ms) {
  int64_t target = counter_read() + counter_frequency() / 1000 * ms;
  while (counter_read() < target) {
  }
}

void spi_reset(SpiMaster &spi) {
  spi_lines(spi, 0, 0, 0);
  spi_wait_ms(10);
  spi_lines(spi, 1, 0, 0);
  spi_tick(spi);
  spi_tick(spi);
  spi_lines(spi, 0, 0, 0);
  spi_wait_ms(30);
}

uint8_t spi_transfer(SpiMaster &spi, uint8_t out) {
  uint8_t in = 0;
  for (int bit = 7; bit >= 0; --bit) {
    uint8_t mosi = (out >> bit) & 1;
    // MOSI changes while SCK is low, and MISO is sampled at the end of that phase, just before the
    // rising edge.
    spi_lines(spi, 0, 0, mosi);
    spi_tick(spi);
    in = static_cast<uint8_t>(in << 1 | spi_miso(spi));
    spi_lines(spi, 0, 1, mosi);
    spi_tick(spi);
  }
  // Ends the last clock pulse with MOSI held, so that SCK alone changes.
  spi_lines(spi, 0, 0, out & 1);
  return in;
}

void spi_instruction(SpiMaster &spi, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t *in) {
  const uint8_t out[4] = {b1, b2, b3, b4};
  // Each answer byte arrives while its own byte goes out, so `in` needs room for four.
  for (int i = 0; i < 4; ++i) in[i] = spi_transfer(spi, out[i]);
}

// The wiring of every directly driven cable, as data: one row per adapter
// kind that the host drives bit by bit (which register bits carry RESET, SCK
// and MOSI, where MISO comes back, what the port is set to when the cable is
// opened and closed), and how each parallel-port cable is recognised. The
// bit engine of line_driver.cpp drives every row through the row's line
// operations; adding a cable is adding a row here, and for a parallel cable
// a row of its recognition test.
//
// Lifecycle: constant data. open_link makes a row's set-up write once it has
// chosen the row, close_link its idle writes; the line primitives use the
// row of link_state.active_adapter in between.
#pragma once

#include <cstdint>

#include "link/link_open.h"

// PC parallel port registers, as offsets from the port's base address.
constexpr uint16_t LPT_DATA = 0;
constexpr uint16_t LPT_STATUS = 1;
constexpr uint16_t LPT_CONTROL = 2;
// Status bit 3 carries the target's supply on every parallel cable.
constexpr uint8_t LPT_POWER_SENSE = 0x08;

// 8250-compatible UART registers, as offsets from the port's base address.
constexpr uint16_t UART_IER = 1;
constexpr uint16_t UART_LCR = 3;
constexpr uint16_t UART_MCR = 4;
constexpr uint16_t UART_MSR = 6;
// The tool's COM adapter: DTR is RESET, RTS is SCK, break is MOSI, DSR is MISO.
constexpr uint8_t MCR_DTR = 0x01;
constexpr uint8_t MCR_RTS = 0x02;
constexpr uint8_t LCR_BREAK = 0x40;
constexpr uint8_t LCR_8N1 = 0x03;
constexpr uint8_t MSR_DSR = 0x20;

// A line as a bit of a port register: the register's offset from port_base
// and the line's bit in it.
struct PortBit {
  uint16_t reg;
  uint8_t mask;
};

// One register write, at an offset from port_base; NO_WRITE is none.
struct PortWrite {
  int16_t reg;
  uint8_t value;
};
constexpr PortWrite NO_WRITE = {-1, 0};

struct DirectCable;

// How a cable's lines are reached: the line operations the bit engine is
// built from, and what one bit delay costs. Each takes the cable's row.
struct LineOps {
  // RESET to `level`; the lines that share its register are written low.
  void (*set_reset)(const DirectCable &cable, uint8_t level);
  // SCK to `level`; where MOSI shares its register MOSI is written as `mosi`,
  // any other line there low.
  void (*set_sck)(const DirectCable &cable, uint8_t level, uint8_t mosi);
  // MOSI to `level`; the lines that share its register are written low.
  void (*set_mosi)(const DirectCable &cable, uint8_t level);
  // MISO: 1 or 0.
  uint8_t (*get_miso)(const DirectCable &cable);
  // One bit delay, delay_loops long in the cable's own measure.
  void (*tick)(const DirectCable &cable);
  // 1: the lines are bits of port registers, and a write sets every line of
  // its register at once; 0: each line is switched on its own.
  uint8_t registers;
};

// The UART and parallel-port registers through direct port I/O, by the
// register bits of the row.
extern const LineOps port_lines;
// DTR (RESET), RTS (SCK), break (MOSI) and DSR (MISO) through the serial
// driver; the bit delay is counted in microseconds of the counter.
extern const LineOps serial_driver_lines;

struct DirectCable {
  AdapterKind adapter;   // the kind this row describes
  const LineOps *lines;  // how its lines are reached
  uint8_t base;          // register value with RESET, SCK and MOSI low
  PortBit reset;
  PortBit sck;
  PortBit mosi;
  PortBit miso;             // the register bit that returns MISO
  uint8_t miso_when_clear;  // 1: MISO is 1 when that bit reads 0 (status bit 7 is inverted)
  uint8_t tick_before_sck;  // 0: the clock pulse raises SCK without a delay first
  PortWrite setup;          // written once the cable is chosen
  PortWrite idle[2];        // written by close_link, in this order
};

// The serial-driver row leaves the register fields empty: its lines are the
// device's own.
// clang-format off
// adapter                  lines                 base  RESET                SCK                  MOSI                   MISO                  clr  tick set-up               idle
inline constexpr DirectCable direct_cables[] = {
  {ADAPTER_COM_PORTIO,      &port_lines,          0x00, {UART_MCR, MCR_DTR}, {UART_MCR, MCR_RTS}, {UART_LCR, LCR_BREAK}, {UART_MSR, MSR_DSR},  0,   1,   {UART_IER, 0x00},    {{UART_MCR, 0x00}, {UART_LCR, LCR_8N1}}},
  {ADAPTER_COM_API,         &serial_driver_lines, 0x00, {},                  {},                  {},                    {},                   0,   1,   NO_WRITE,            {NO_WRITE, NO_WRITE}},
  {ADAPTER_LPT_QOVIK,       &port_lines,          0x08, {LPT_DATA, 0x04},    {LPT_DATA, 0x01},    {LPT_DATA, 0x02},      {LPT_STATUS, 0x80},   1,   1,   {LPT_DATA, 0x08},    {{LPT_DATA, 0x00}, NO_WRITE}},
  {ADAPTER_LPT_STK200,      &port_lines,          0x00, {LPT_DATA, 0x80},    {LPT_DATA, 0x10},    {LPT_DATA, 0x20},      {LPT_STATUS, 0x40},   0,   1,   NO_WRITE,            {{LPT_DATA, 0x0C}, NO_WRITE}},
  {ADAPTER_LPT_XILINX,      &port_lines,          0x10, {LPT_DATA, 0x04},    {LPT_DATA, 0x02},    {LPT_DATA, 0x01},      {LPT_STATUS, 0x10},   0,   1,   NO_WRITE,            {{LPT_DATA, 0x18}, NO_WRITE}},
  {ADAPTER_LPT_LATTICE,     &port_lines,          0x00, {LPT_DATA, 0x04},    {LPT_DATA, 0x02},    {LPT_DATA, 0x01},      {LPT_STATUS, 0x40},   0,   1,   NO_WRITE,            {{LPT_DATA, 0x08}, NO_WRITE}},
  {ADAPTER_LPT_BYTEBLASTER, &port_lines,          0x00, {LPT_DATA, 0x02},    {LPT_DATA, 0x01},    {LPT_DATA, 0x40},      {LPT_STATUS, 0x80},   1,   0,   {LPT_CONTROL, 0x02}, {{LPT_CONTROL, 0x00}, NO_WRITE}},
};
// clang-format on

// The row of an adapter kind driven bit by bit, or null (no link, the bridge).
inline const DirectCable *direct_cable(AdapterKind adapter) {
  for (const DirectCable &cable : direct_cables) {
    if (cable.adapter == adapter) return &cable;
  }
  return nullptr;
}

// How a parallel cable answers: write `data`, the status under `mask` must
// read `with_data`; write 0, it must then read `with_zero`. Tried in this
// order: a Xilinx cable also passes the Lattice test, so Xilinx comes first.
struct CableTest {
  uint8_t data;
  uint8_t mask;
  uint8_t with_data;
  uint8_t with_zero;
  AdapterKind adapter;
  const char *notice;
};

// clang-format off
constexpr CableTest cable_tests[] = {
  {0x20, 0x40, 0x40, 0x00, ADAPTER_LPT_BYTEBLASTER, "Altera ByteBlasterMV was found.\n"},
  {0x80, 0x20, 0x20, 0x00, ADAPTER_LPT_QOVIK,       "QOVIK adapter was found.\n"},
  {0x40, 0xA0, 0x20, 0x80, ADAPTER_LPT_XILINX,      "Xilinx JTAG adapter was found.\n"},
  {0x40, 0x20, 0x20, 0x00, ADAPTER_LPT_LATTICE,     "Lattice ISP adapter was found.\n"},
  {0x01, 0x20, 0x20, 0x00, ADAPTER_LPT_STK200,      "STK200 ISP dongle was found.\n"},
};
// clang-format on

// A cable that is recognised but has no row is refused here rather than
// found on the bench.
constexpr bool recognised_cables_have_rows() {
  for (const CableTest &test : cable_tests) {
    bool found = false;
    for (const DirectCable &cable : direct_cables) found = found || cable.adapter == test.adapter;
    if (!found) return false;
  }
  return true;
}
static_assert(recognised_cables_have_rows(),
              "every recognised cable needs its row in direct_cables");

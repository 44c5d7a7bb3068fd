// The wiring of every directly driven cable, as data: how each parallel-port
// cable is recognised, which data-register bits carry its lines, where MISO
// comes back, and what it is left at when the port is opened and closed.
// One set of line primitives (line_driver.cpp) reads these rows.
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

struct LptCable {
  AdapterKind adapter;      // the kind this row describes
  uint8_t base;             // data byte with RESET, SCK and MOSI low
  uint8_t reset;            // data bit of RESET
  uint8_t sck;              // data bit of SCK
  uint8_t mosi;             // data bit of MOSI
  uint8_t miso_mask;        // status bit that returns MISO
  uint8_t miso_when_clear;  // 1: MISO is 1 when that bit reads 0 (status bit 7 is inverted)
  uint8_t tick_before_sck;  // 0: the clock pulse raises SCK without a delay first
  uint16_t setup_register;  // written once the cable is recognised
  int16_t setup_value;      // -1: no set-up write
  uint16_t idle_register;   // written by close_link
  uint8_t idle_value;
};

// clang-format off
//  adapter                  base  reset sck   mosi  miso  clear tick  setup reg    value idle reg     idle
constexpr LptCable lpt_cables[] = {
  {ADAPTER_LPT_QOVIK,        0x08, 0x04, 0x01, 0x02, 0x80, 1,    1,    LPT_DATA,    0x08, LPT_DATA,    0x00},
  {ADAPTER_LPT_STK200,       0x00, 0x80, 0x10, 0x20, 0x40, 0,    1,    LPT_DATA,    -1,   LPT_DATA,    0x0C},
  {ADAPTER_LPT_XILINX,       0x10, 0x04, 0x02, 0x01, 0x10, 0,    1,    LPT_DATA,    -1,   LPT_DATA,    0x18},
  {ADAPTER_LPT_LATTICE,      0x00, 0x04, 0x02, 0x01, 0x40, 0,    1,    LPT_DATA,    -1,   LPT_DATA,    0x08},
  {ADAPTER_LPT_BYTEBLASTER,  0x00, 0x02, 0x01, 0x40, 0x80, 1,    0,    LPT_CONTROL, 0x02, LPT_CONTROL, 0x00},
};
// clang-format on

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

// The row of a parallel-port adapter kind, or null for every other kind.
inline const LptCable *lpt_cable(AdapterKind adapter) {
  for (const LptCable &cable : lpt_cables) {
    if (cable.adapter == adapter) return &cable;
  }
  return nullptr;
}

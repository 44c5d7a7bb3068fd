// Cable wiring. The parallel cables are rows of one table; the lines they
// drive, their MISO pin and their recognition loop-backs are read from it.
#include "bench/cable.h"

#include "bench/arduino_board.h"
#include "bench/bridge.h"
#include "bench/pc.h"
#include "bench/target.h"

namespace {

constexpr LoopBack NO_WIRE = {0, 0, 0};

// What the PC reads after each recognition write follows from the loop-backs:
//   byteblaster: D5 -> ACK          0x20 sets status 0x40, 0x00 clears it
//   lpt:         D7 -> PE           0x80 sets status 0x20
//   xilinx:      D6 -> PE and BUSY  0x40 reads 0x20 under mask 0xA0, 0x00 reads 0x80
//   lattice:     D6 -> PE           0x40 sets status 0x20 (BUSY floats: reads 0)
//   stk200:      D0 -> PE           0x01 sets status 0x20
// Unwired pins float high, so an earlier test's second reading never matches.
// The driver enables follow the cables' idle values: the tool's LPT adapter
// holds D3 high while driving, the STK200's buffer is off with D2 or D3
// high, the Xilinx and Lattice cables' with D3 high, and the ByteBlasterMV's
// is switched on by control bit 1 (its AUTOFEED line).
// clang-format off
constexpr std::array<ParallelWiring, 5> parallel_cables = {{
    // cable             RESET SCK   MOSI  MISO pin       data enable  control enable  loop-backs
    {CABLE_LPT,          0x04, 0x01, 0x02, STATUS_BUSY,   0x08, 0x08,  0x00, 0x00,  {{{0x80, STATUS_PE, 0}, NO_WIRE}}},
    {CABLE_STK200,       0x80, 0x10, 0x20, STATUS_ACK,    0x0C, 0x00,  0x00, 0x00,  {{{0x01, STATUS_PE, 0}, NO_WIRE}}},
    {CABLE_XILINX,       0x04, 0x02, 0x01, STATUS_SELECT, 0x08, 0x00,  0x00, 0x00,  {{{0x40, STATUS_PE, 0}, {0x40, STATUS_BUSY, 0}}}},
    {CABLE_LATTICE,      0x04, 0x02, 0x01, STATUS_ACK,    0x08, 0x00,  0x00, 0x00,  {{{0x40, STATUS_PE, 0}, NO_WIRE}}},
    {CABLE_BYTEBLASTER,  0x02, 0x01, 0x40, STATUS_BUSY,   0x00, 0x00,  0x02, 0x02,  {{{0x20, STATUS_ACK, 0}, NO_WIRE}}},
}};
// clang-format on

constexpr uint8_t NO_LINES = 0xFF;

struct CableState {
  BenchCable cable;
  const ParallelWiring *wiring;  // the parallel cable, or null
  uint16_t com;                  // COM number of a serial cable, 0 none
  uint8_t lpt;                   // LPT number of a parallel cable, 0 none
  uint8_t power_on;
  uint8_t lines;       // last RESET | SCK << 1 | MOSI << 2 given to the target
  uint8_t bridge_dtr;  // last DTR level the bridge saw
};

CableState cable_state;

void drive_target(uint8_t reset, uint8_t sck, uint8_t mosi) {
  uint8_t lines = static_cast<uint8_t>(reset | sck << 1 | mosi << 2);
  if (lines == cable_state.lines) return;
  cable_state.lines = lines;
  target_lines(reset, sck, mosi);
}

bool driver_on(const ParallelWiring &wiring, const LptPort &port) {
  return (port.data & wiring.enable_data_mask) == wiring.enable_data_value &&
         (port.control & wiring.enable_control_mask) == wiring.enable_control_value;
}

void drive_from_lpt() {
  const ParallelWiring &wiring = *cable_state.wiring;
  const LptPort &port = pc_state.lpt[cable_state.lpt];
  if (!driver_on(wiring, port)) {
    drive_target(1, 0, 0);
    return;
  }
  drive_target((port.data & wiring.reset) != 0, (port.data & wiring.sck) != 0,
               (port.data & wiring.mosi) != 0);
}

// The tool's COM adapter: DTR is RESET, RTS is SCK, the break condition on
// TXD is MOSI. In the UART's loop-back mode its outputs are held inactive.
void drive_from_com() {
  const ComPort &port = pc_state.com[cable_state.com];
  if (port.mcr & MCR_LOOP) {
    drive_target(0, 0, 0);
    return;
  }
  drive_target((port.mcr & MCR_DTR) != 0, (port.mcr & MCR_RTS) != 0, (port.lcr & LCR_BREAK) != 0);
}

void drive_bridge_dtr() {
  const ComPort &port = pc_state.com[cable_state.com];
  uint8_t dtr = (port.mcr & MCR_DTR) != 0 && (port.mcr & MCR_LOOP) == 0;
  if (dtr == cable_state.bridge_dtr) return;
  cable_state.bridge_dtr = dtr;
  bridge_dtr(dtr);
}

}  // namespace

const ParallelWiring *parallel_wiring(BenchCable cable) {
  for (const ParallelWiring &wiring : parallel_cables)
    if (wiring.cable == cable) return &wiring;
  return nullptr;
}

void cable_setup(const BenchConfig &config) {
  reset_cable();
  cable_state.cable = config.cable;
  cable_state.power_on = config.power_on;
  cable_state.wiring = parallel_wiring(config.cable);
  uint16_t number = config.cable_port_number;
  switch (config.cable) {
    case CABLE_COM:
      if (config.cable_port_class == 'C' && number <= BENCH_COM_PORTS) cable_state.com = number;
      if (cable_state.com != 0) drive_from_com();
      return;
    case CABLE_BRIDGE:
    case CABLE_ARDUINOISP:
    case CABLE_BOOTLOADER:
      if (config.cable_port_class == 'C' && number <= BENCH_COM_PORTS) cable_state.com = number;
      return;
    case CABLE_LPT:
    case CABLE_STK200:
    case CABLE_XILINX:
    case CABLE_LATTICE:
    case CABLE_BYTEBLASTER:
      if (config.cable_port_class == 'L' && number >= 1 && number <= BENCH_LPT_PORTS)
        cable_state.lpt = static_cast<uint8_t>(number);
      if (cable_state.lpt != 0) drive_from_lpt();
      else cable_state.wiring = nullptr;
      return;
    case CABLE_USBASP:  // its firmware drives the lines: bench/usbasp.cpp
    case CABLE_NONE: return;
  }
}

void cable_com_changed(uint16_t com) {
  if (com != cable_state.com || com == 0) return;
  if (cable_state.cable == CABLE_BRIDGE) drive_bridge_dtr();
  else if (arduino_on(com)) arduino_dtr((pc_state.com[com].mcr & MCR_DTR) != 0);
  else drive_from_com();
}

void cable_lpt_changed(uint8_t lpt) {
  if (lpt != cable_state.lpt || cable_state.wiring == nullptr) return;
  drive_from_lpt();
}

uint8_t cable_com_modem_lines(uint16_t com) {
  if (com != cable_state.com || com == 0) return 0;
  // The bridge holds DSR and CTS on while its firmware runs.
  if (cable_state.cable == CABLE_BRIDGE) return MSR_CTS | MSR_DSR;
  return target_miso() ? MSR_DSR : 0;
}

uint8_t cable_lpt_status(uint8_t lpt) {
  uint8_t pins = STATUS_PINS;
  const ParallelWiring *wiring = lpt == cable_state.lpt ? cable_state.wiring : nullptr;
  if (wiring != nullptr) {
    const LptPort &port = pc_state.lpt[lpt];
    for (const LoopBack &loop : wiring->loops) {
      if (loop.data_bit == 0) continue;
      bool high = ((port.data & loop.data_bit) != 0) != (loop.inverted != 0);
      pins = high ? pins | loop.status_pin : pins & ~loop.status_pin;
    }
    if (driver_on(*wiring, port) && !target_miso()) pins &= ~wiring->miso_pin;
    if (!cable_state.power_on) pins &= static_cast<uint8_t>(~STATUS_ERROR);
  }
  return pins ^ STATUS_BUSY;
}

bool cable_bridge_on(uint16_t com) {
  return cable_state.cable == CABLE_BRIDGE && com != 0 && com == cable_state.com;
}

void reset_cable() {
  cable_state = CableState{};
  cable_state.lines = NO_LINES;
}

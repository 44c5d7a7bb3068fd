// Port I/O on the workbench's PC. This is the hot path of every bit-banged
// cable: no allocation and no formatting unless the trace is on.
#include "bench/pc.h"

#include <cstring>

#include "bench/cable.h"
#include "bench/clock.h"
#include "bench/serial.h"
#include "bench/trace.h"
#include "platform/platform.h"

PcState pc_state;

namespace {

constexpr uint8_t LPT_DEVICE_BASE = 4;  // device code of LPTn is 4 + n
constexpr int COM_REGISTERS = 8;
constexpr int LPT_REGISTERS = 3;
// The UART has no character waiting and its transmitter is empty.
constexpr uint8_t IIR_NONE_PENDING = 0x01;
constexpr uint8_t LSR_IDLE = 0x60;
constexpr uint8_t ABSENT = 0xFF;  // an empty ISA address reads all ones

void map_device(uint16_t base, int registers, uint8_t device) {
  for (int offset = 0; offset < registers; ++offset)
    pc_state.decode[base + offset] = static_cast<uint8_t>(device << 3 | offset);
}

uint8_t uart_read(uint16_t com, uint8_t offset) {
  const ComPort &port = pc_state.com[com];
  bool dlab = (port.lcr & LCR_DLAB) != 0;
  switch (offset) {
    case UART_DATA: return dlab ? port.divisor_low : 0x00;
    case UART_IER: return dlab ? port.divisor_high : port.ier;
    case UART_IIR: return IIR_NONE_PENDING;
    case UART_LCR: return port.lcr;
    case UART_MCR: return port.mcr;
    case UART_LSR: return LSR_IDLE;
    case UART_MSR: return pc_modem_status(com);
    default: return port.scratch;
  }
}

void uart_write(uint16_t com, uint8_t offset, uint8_t value) {
  ComPort &port = pc_state.com[com];
  bool dlab = (port.lcr & LCR_DLAB) != 0;
  switch (offset) {
    case UART_DATA:
      // A character for the transmitter: no cable of the bench listens to TXD.
      if (dlab) port.divisor_low = value;
      return;
    case UART_IER:
      if (dlab) port.divisor_high = value;
      else port.ier = value & 0x0F;
      return;
    case UART_LCR:
      port.lcr = value;
      cable_com_changed(com);
      return;
    case UART_MCR:
      port.mcr = value & 0x1F;
      cable_com_changed(com);
      return;
    case UART_SCRATCH: port.scratch = value; return;
    default: return;  // FIFO control, and the two status registers, which are read-only
  }
}

uint8_t lpt_read(uint8_t lpt, uint8_t offset) {
  const LptPort &port = pc_state.lpt[lpt];
  switch (offset) {
    case LPT_DATA: return port.data;
    case LPT_STATUS: return cable_lpt_status(lpt);
    default: return port.control;
  }
}

void lpt_write(uint8_t lpt, uint8_t offset, uint8_t value) {
  LptPort &port = pc_state.lpt[lpt];
  switch (offset) {
    case LPT_DATA:
      port.data = value;
      cable_lpt_changed(lpt);
      return;
    case LPT_STATUS: return;  // input only
    default:
      port.control = value;
      cable_lpt_changed(lpt);
      return;
  }
}

// The device behind a decoded address; 0 for a UART that, on a bench whose
// serial driver must open a port first, is not open.
uint8_t live_device(uint8_t code) {
  uint8_t device = code >> 3;
  if (device <= UART_COUNT && bench_config.uart_needs_open && !serial_is_open(device)) return 0;
  return device;
}

}  // namespace

void pc_setup(const BenchConfig &config) {
  reset_pc();
  for (int com = 1; com <= UART_COUNT; ++com)
    if (config.com_present[com])
      map_device(COM_ADDRESSES[static_cast<size_t>(com)], COM_REGISTERS, static_cast<uint8_t>(com));
  for (int lpt = 1; lpt <= BENCH_LPT_PORTS; ++lpt)
    if (config.lpt_present[lpt])
      map_device(LPT_ADDRESSES[static_cast<size_t>(lpt)], LPT_REGISTERS,
                 static_cast<uint8_t>(LPT_DEVICE_BASE + lpt));
}

uint8_t pc_modem_status(uint16_t com) {
  const ComPort &port = pc_state.com[com];
  if ((port.mcr & MCR_LOOP) == 0) return cable_com_modem_lines(com);
  // Loop-back mode: the UART feeds its own outputs back to its inputs.
  uint8_t status = 0;
  if (port.mcr & MCR_RTS) status |= MSR_CTS;
  if (port.mcr & MCR_DTR) status |= MSR_DSR;
  if (port.mcr & MCR_OUT1) status |= MSR_RI;
  if (port.mcr & MCR_OUT2) status |= MSR_DCD;
  return status;
}

void reset_pc() { memset(&pc_state, 0, sizeof pc_state); }

// The bench always has its ports.
const char *port_io_fault() { return nullptr; }

uint8_t port_read(uint16_t address) {
  clock_advance_ns(PORT_ACCESS_NS);
  ++bench_counters.port_reads;
  uint8_t code = address < PC_DECODE_SIZE ? pc_state.decode[address] : 0;
  uint8_t value = ABSENT;
  uint8_t device = code != 0 ? live_device(code) : 0;
  if (device != 0) {
    uint8_t offset = code & 7;
    value = device > LPT_DEVICE_BASE ? lpt_read(device - LPT_DEVICE_BASE, offset)
                                     : uart_read(device, offset);
  }
  if (trace_enabled()) trace_event("in %X %02X", address, value);
  return value;
}

void port_write(uint16_t address, uint8_t value) {
  clock_advance_ns(PORT_ACCESS_NS);
  ++bench_counters.port_writes;
  uint8_t code = address < PC_DECODE_SIZE ? pc_state.decode[address] : 0;
  uint8_t device = code != 0 ? live_device(code) : 0;
  if (device != 0) {
    uint8_t offset = code & 7;
    if (device > LPT_DEVICE_BASE) lpt_write(device - LPT_DEVICE_BASE, offset, value);
    else uart_write(device, offset, value);
  }
  if (trace_enabled()) trace_event("out %X %02X", address, value);
}

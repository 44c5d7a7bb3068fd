// Opening the programming port, recognising the cable, and closing it.
#pragma once

#include <cstdint>

#include "cli/options.h"
#include "platform/platform.h"

enum AdapterKind : int16_t {
  ADAPTER_NONE = 0,
  ADAPTER_COM_PORTIO = 1,
  ADAPTER_COM_API = 2,
  ADAPTER_BRIDGE = 3,
  ADAPTER_LPT_QOVIK = 4,
  ADAPTER_LPT_STK200 = 5,
  ADAPTER_LPT_XILINX = 6,
  ADAPTER_LPT_LATTICE = 7,
  ADAPTER_LPT_BYTEBLASTER = 8,
};

constexpr int LINK_MESSAGE_SIZE = 100;

// The open link, on which every line primitive dispatches.
struct LinkState {
  int16_t active_adapter;        // an AdapterKind
  uint16_t port_base;            // UART or parallel port I/O address
  PlatformHandle serial_handle;  // open COM device, or INVALID_PLATFORM_HANDLE
  uint16_t delay_loops;          // copy of the settings' bit delay
  char link_message[LINK_MESSAGE_SIZE];
};

extern LinkState link_state;
extern SerialSettings link_dcb;
extern const SerialTimeouts link_timeouts;

// 0 open (and, on a parallel cable, the target powered), 1 otherwise; the
// texts for the caller are left in settings.notice and settings.fault.
int open_link(LinkSettings &settings);
// Idles the lines of the active cable and releases the port. Harmless when
// nothing was opened.
void close_link();
int probe_uart();
int probe_lpt();

// Start values, for tests that run several links in one process.
void reset_link_state();

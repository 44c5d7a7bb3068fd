// Opening the programming port, recognising the cable, and closing it.
//
// Lifecycle, once per run: open_link at most once, before any primitive of
// line_driver.h or bridge.h; close_link exactly once at the end, whatever
// open_link returned and also when it was never called. Between the two the
// primitives drive the programmer of link_state.adapter; after a failed
// open that is no_adapter (they drive nothing), except for an unpowered
// target, whose recognised cable stays active so that close_link idles it.
// reset_link_state puts everything back to the start for the next run.
//
// Results across link/: a call that can fail returns 0 when it did its work
// and non-zero when it did not (1, or -1 for the two probes); a question
// answers 1 for yes and 0 for no. The platform's calls
// answer the other way round, non-zero for success; the link turns them into
// its own results where a failure matters, and says so where it does not.
#pragma once

#include <cstdint>

#include "link/adapter.h"
#include "link/link_settings.h"
#include "platform/platform.h"

constexpr int LINK_MESSAGE_SIZE = 100;

// The open link, on which every line primitive dispatches.
struct LinkState {
  AdapterKind active_adapter;    // which programmer is open; ADAPTER_NONE none
  const Adapter *adapter;        // its row (adapter.h), never null: no_adapter when none
  uint16_t port_base;            // UART or parallel port I/O address
  PlatformHandle serial_handle;  // open COM device, or INVALID_PLATFORM_HANDLE
  uint16_t delay_loops;          // copy of the settings' bit delay
  char link_message[LINK_MESSAGE_SIZE];
  SerialLine link_line;                   // what the COM device is set to
  char failure_reason[PORT_REASON_SIZE];  // the platform's, after a failed open
  uint32_t reserved_top;  // bytes at the top of flash the programmer keeps for itself
};

extern LinkState link_state;
extern const SerialTimeouts link_timeouts;

// 0 open (and, on a parallel cable, the target powered), 1 otherwise; the
// texts for the caller in `messages`: notice and fault, and after a failure
// the platform's reason (port_failure_reason).
int open_link(const LinkSettings &settings, LinkMessages &messages);
// Idles the lines of the active cable and releases the port. Harmless when
// nothing was opened.
void close_link();

// The bytes at the top of the target's flash that the open programmer
// cannot write: a boot loader's own section; 0 for every other programmer.
uint32_t link_reserved_top();

// Start values, for tests that run several links in one process.
void reset_link_state();

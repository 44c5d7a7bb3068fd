// The port selection: which kind of port and which number the user chose;
// and the texts that opening the link hands back to its caller.
//
// Lifecycle: the front end fills one LinkSettings before the run's first
// operation; open_link (link_open.h) reads it and fills a LinkMessages of
// the caller's, who prints notice, fault and reason in that order and never
// frees them.
#pragma once

#include <cstdint>

enum LinkKind : int16_t {
  LINK_LPT = 0,
  LINK_COM = 1,
  LINK_COM_API = 2,
  LINK_BRIDGE = 3,
  LINK_USBASP = 4,      // the n-th USBasp on the USB
  LINK_ARDUINOISP = 5,  // the ArduinoISP sketch on COMn
  LINK_BOOTLOADER = 6,  // a board's own boot loader on COMn
};

struct LinkSettings {
  LinkKind kind;
  uint16_t number;       // COM1.., LPT1.., the n-th USBasp (0: the first)
  uint32_t baud;         // LINK_COM_API and LINK_BRIDGE only
  uint16_t delay_loops;  // the bit delay, see tick_wait
};

// What open_link has to say; null where it has nothing.
struct LinkMessages {
  const char *notice;  // a recognised cable, a missing port, an old bridge
  const char *fault;   // second message: recognised cable, target unpowered
  // After a failed open, one line without its line end: the device the port
  // reached and the system's reason, where the platform knows one.
  const char *reason;
};

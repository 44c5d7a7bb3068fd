// The port selection: which kind of port and which number the user chose,
// and the texts that opening the link leaves for its caller.
//
// Lifecycle: the front end fills one LinkSettings before the run's first
// operation; open_link (link_open.h) reads kind, number, baud and
// delay_loops and sets notice, fault and reason; the caller prints them in
// that order and never frees them.
#pragma once

#include <cstdint>

enum LinkKind : int16_t {
  LINK_LPT = 0,
  LINK_COM = 1,
  LINK_COM_API = 2,
  LINK_BRIDGE = 3,
};

struct LinkSettings {
  LinkKind kind;
  uint16_t number;       // COM1.., LPT1..
  uint32_t baud;         // LINK_COM_API and LINK_BRIDGE only
  uint16_t delay_loops;  // the bit delay, see tick_wait
  const char *notice;    // left by open_link for its caller to print
  const char *fault;     // second message: recognised cable, target unpowered
  // After a failed open, one line without its line end: the device the port
  // reached and the system's reason, where the platform knows one; else null.
  const char *reason;
};

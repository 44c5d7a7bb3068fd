// A pseudo-terminal linked as COMn in the working directory, for the
// programs that serve a simulated bridge to the real programmer
// (qovik-bridge-emu, qovik-bridge-sim). Linux only.
//
// Lifecycle: check the name with valid_com_link_name, then open_linked_pty
// once; the caller keeps both ends open for as long as it serves.
#pragma once

#include <cstdint>

// "COM" and one to three digits: the only names a link may take, so that
// it never replaces a file of another name.
bool valid_com_link_name(const char *name);

// CLOCK_MONOTONIC in nanoseconds, the real time the simulations follow.
uint64_t monotonic_ns();

struct PtyEnds {
  int master;
  int slave;  // held open so the master never sees a hang-up
};

// Opens a pseudo-terminal (the master with `master_flags` besides
// O_RDWR | O_NOCTTY), puts its slave in raw mode and links it as `link`,
// replacing only an old symbolic link; prints "LINK -> SLAVE" on standard
// output. 0, or 1 with errno set.
int open_linked_pty(const char *link, int master_flags, PtyEnds &ends);

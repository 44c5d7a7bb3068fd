// A made-up machine for the tests of the Linux platform layer: a scratch
// directory with proc/, sys/ and dev/ trees that the platform layer is
// pointed at, which is also the working directory while a test runs (COMn
// links live there), and pseudo-terminals to stand in for serial ports.
//
// Lifecycle: a FakeMachine is the machine from its construction (in a
// fixture's member list) until its destruction, which releases any ports
// the platform layer took and removes the trees.
#pragma once

#include <fcntl.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/linux/linux_roots.h"
#include "tests/support/scratch_dir.h"

// The machine's own list of terminal drivers, so that its pseudo-terminals
// count as terminals in the made-up tree too.
inline void copy_tty_drivers(const std::string &proc) {
  write_text(proc + "/tty/drivers", read_text("/proc/tty/drivers"));
}

struct FakeMachine {
  WorkingScratch scratch{"platform"};
  std::string root = scratch.dir.path;  // empty when it could not be made

  FakeMachine() {
    if (root.empty()) return;
    for (const char *tree : {"/proc", "/sys", "/dev"})
      std::filesystem::create_directories(root + tree);
    copy_tty_drivers(root + "/proc");
    platform_linux_set_roots((root + "/proc").c_str(), (root + "/sys").c_str(),
                             (root + "/dev").c_str());
  }
  ~FakeMachine() { platform_linux_release_ports(); }
  FakeMachine(const FakeMachine &) = delete;
  FakeMachine &operator=(const FakeMachine &) = delete;
};

// A pseudo-terminal pair: the master, and the path of its slave.
struct Pty {
  int master;
  std::string slave;
};

inline Pty pty_open() {
  Pty pty = {posix_openpt(O_RDWR | O_NOCTTY), ""};
  if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) return pty;
  pty.slave = ptsname(pty.master);
  return pty;
}

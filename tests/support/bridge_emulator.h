// qovik-bridge-emu as the tests run it: in a directory of the test's, serving
// the SPI bridge and chip of the qovik-bench.ini there on a pseudo-terminal
// that it links as COMn in that directory.
//
// Lifecycle: start_bridge_emulator, then the test talks to the link; at the
// end bridge_emulator_exit (when the emulator is to leave by itself) or
// stop_bridge_emulator, which is harmless once it has gone.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct BridgeEmulator {
  pid_t pid = -1;      // -1 once it has ended and been waited for
  int exit_code = -1;  // once it has ended: its code, 128 + the signal that ended it
  std::string link;    // the full path of its COMn
};

// Long enough for a loaded machine to start a process; a healthy start takes
// milliseconds, and the wait ends as soon as the link is there.
constexpr int EMULATOR_START_MS = 20000;

// Starts qovik-bridge-emu COMn with `flags` in `dir`, its standard output
// and error going to `log` there. With `wait_for_link`, waits until COMn
// leads to a pseudo-terminal: false when the emulator ended first or the
// link did not come within EMULATOR_START_MS. Without it, returns at once.
bool start_bridge_emulator(BridgeEmulator &emulator, const std::string &dir, const char *com,
                           const std::vector<std::string> &flags = {},
                           const char *log = "emulator.log", bool wait_for_link = true);
// True while the emulator runs and its COMn leads to a pseudo-terminal.
bool bridge_emulator_linked(BridgeEmulator &emulator);
// Its exit code once it has ended (128 + the signal when one ended it), or
// -1 when it is still running after `ms`.
int bridge_emulator_exit(BridgeEmulator &emulator, int ms);
// SIGTERM and a wait for its end; nothing when it has already gone.
void stop_bridge_emulator(BridgeEmulator &emulator);

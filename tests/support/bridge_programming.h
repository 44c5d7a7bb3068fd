// The programmer over the bridge emulator, the same on every platform: the
// example written, verified and read back through a real serial device.
// Only the way to the device (a COMn link in the test's directory, or a
// Wine COM name) is the platform's. GoogleTest checks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/run_command.h"

// The bench file the emulator serves the example's chip with.
constexpr const char *EXAMPLE_BRIDGE_BENCH = "target = mega328P\ntarget_clock_hz = 16000000\n";

// Runs the programmer with `args` in the test's directory; a run it refuses
// (the device is not the emulator's) comes back with code -1 and the reason.
using ProgrammerRun = std::function<RunResult(const std::vector<std::string> &args)>;

// With the emulator serving EXAMPLE_BRIDGE_BENCH and main.hex and main.eep
// in the directory: `port` ("-PB5") writes and verifies both, and reads the
// flash and the EEPROM back as `flash` and `eeprom`.
void expect_examples_through_bridge(const std::string &port, const ProgrammerRun &run,
                                    const std::vector<uint8_t> &flash,
                                    const std::vector<uint8_t> &eeprom);

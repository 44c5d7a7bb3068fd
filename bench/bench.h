// The simulated workbench as a whole: starting and ending a run on it, and
// the costs that the PC's serial interface adds to the virtual clock.
#pragma once

#include <cstdint>

#include "bench/config.h"

// Every call into the PC's serial interface (open, close, settings, a
// modem-line switch, a modem-status read) costs this much virtual time: a
// few microseconds of driver work on a legacy UART. Bytes on the line cost
// their own ten bit times on top.
constexpr uint64_t SERIAL_CALL_NS = 5000;

// The bench file's name, looked for in the working directory.
constexpr const char *BENCH_FILE_NAME = "qovik-bench.ini";
// Exit code for a bench that cannot be set up.
constexpr int BENCH_EXIT_CODE = 7;

// Sets up a run on the workbench `config` describes: the PC's ports, the
// cable, the target, the bridge, the trace. 0, or prints
// "qovik-bench.ini (LINE) : REASON" and returns 7. platform_begin() loads
// the bench file and calls this; tests may call it with a record they built.
int bench_start(const BenchConfig &config);
// Ends the run: report, saved memories, trace closed. Called by platform_end().
void bench_finish();

// Forgets everything of the last run (clock, counters, ports, open serial
// devices, trace, chip), for tests that run several benches in one process.
void bench_reset();

// A port-I/O library whose ports are the workbench's PC: qovik.exe drives
// the simulated cable and chip of qovik-bench.ini in its working directory
// through its real port-I/O path. The bench starts at the first port access
// and ends, writing its report and saved memories, when the library is let
// go at the end of the process.
//
// The program times its waits by the performance counter and its bit
// delays by port reads. So the bench's clock moves on by the counter's time
// between two accesses, and each access adds its cost on the hardware as
// in qovik-sim: a wait the program measured has passed for the chip too,
// and a clock phase of a few port reads is as long as on a real port.
#include <windows.h>

#include <cstdio>

#include "bench/clock.h"
#include "platform/platform.h"

namespace {

enum BenchState : uint8_t { BENCH_NOT_STARTED, BENCH_RUNNING };

struct LibraryState {
  BenchState state;
  LARGE_INTEGER start;
  LARGE_INTEGER frequency;
  uint64_t last_ns;  // the counter's time at the last access
};

LibraryState library = {BENCH_NOT_STARTED, {}, {}, 0};

constexpr uint64_t NS_PER_S = 1000000000;

uint64_t counter_ns() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const uint64_t ticks = static_cast<uint64_t>(now.QuadPart - library.start.QuadPart);
  const uint64_t hz = static_cast<uint64_t>(library.frequency.QuadPart);
  return ticks / hz * NS_PER_S + ticks % hz * NS_PER_S / hz;
}

// A bad bench file ends the program as qovik-sim ends: its message is out.
void start_bench() {
  if (library.state == BENCH_RUNNING) return;
  QueryPerformanceFrequency(&library.frequency);
  QueryPerformanceCounter(&library.start);
  library.last_ns = 0;
  const int code = platform_begin();
  if (code != 0) {
    fflush(stderr);
    ExitProcess(static_cast<UINT>(code));
  }
  library.state = BENCH_RUNNING;
}

void follow_counter() {
  const uint64_t now = counter_ns();
  if (now > library.last_ns) clock_advance_ns(now - library.last_ns);
  library.last_ns = now;
}

}  // namespace

extern "C" UCHAR WINAPI bench_read_port(ULONG port) {
  start_bench();
  follow_counter();
  return port_read(static_cast<uint16_t>(port));
}

extern "C" void WINAPI bench_write_port(ULONG port, UCHAR value) {
  start_bench();
  follow_counter();
  port_write(static_cast<uint16_t>(port), value);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH && library.state == BENCH_RUNNING) {
    platform_end();
    library.state = BENCH_NOT_STARTED;
  }
  return TRUE;
}

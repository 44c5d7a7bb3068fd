// How fast the workbench simulates port accesses: a bit-banged cable's byte
// loop, on a parallel-port cable and on the COM adapter's UART registers,
// with the chip model behind the cable. The bench is meant to manage at
// least two million accesses per second of host CPU.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/bench.h"
#include "bench/config.h"
#include "platform/platform.h"
#include "tests/support/bench_config.h"

namespace {

BenchConfig bench_for(BenchCable cable, char port_class) {
  return bench_config_for(cable, port_class == 'L' ? "LPT1" : "COM1", nullptr);
}

// One byte on the STK200 dongle at LPT1: per bit MOSI, three delay reads,
// a MISO read, SCK high, three delay reads, SCK low. 8 * 9 = 72 accesses.
void BM_ParallelCableByte(benchmark::State &state) {
  if (bench_start(bench_for(CABLE_STK200, 'L')) != 0) {
    state.SkipWithError("bench did not start");
    return;
  }
  uint8_t value = 0xAC;
  for ([[maybe_unused]] auto _ : state) {
    uint8_t in = 0;
    for (int bit = 7; bit >= 0; --bit) {
      uint8_t data = (value >> bit) & 1 ? 0x20 : 0x00;
      port_write(0x378, data);
      for (int i = 0; i < 3; ++i) port_read(0x378);
      in = static_cast<uint8_t>(in << 1 | ((port_read(0x379) & 0x40) != 0));
      port_write(0x378, data | 0x10);
      for (int i = 0; i < 3; ++i) port_read(0x378);
    }
    port_write(0x378, 0x00);
    benchmark::DoNotOptimize(in);
    ++value;
  }
  state.SetItemsProcessed(state.iterations() * 73);
  bench_reset();
}
BENCHMARK(BM_ParallelCableByte);

// One byte on the tool's COM adapter by UART registers at COM1.
void BM_UartCableByte(benchmark::State &state) {
  if (bench_start(bench_for(CABLE_COM, 'C')) != 0) {
    state.SkipWithError("bench did not start");
    return;
  }
  uint8_t value = 0x53;
  for ([[maybe_unused]] auto _ : state) {
    uint8_t in = 0;
    for (int bit = 7; bit >= 0; --bit) {
      port_write(0x3FB, (value >> bit) & 1 ? 0x40 : 0x00);
      for (int i = 0; i < 3; ++i) port_read(0x3F8);
      in = static_cast<uint8_t>(in << 1 | ((port_read(0x3FE) & 0x20) != 0));
      port_write(0x3FC, 0x02);
      for (int i = 0; i < 3; ++i) port_read(0x3F8);
      port_write(0x3FC, 0x00);
    }
    benchmark::DoNotOptimize(in);
    ++value;
  }
  state.SetItemsProcessed(state.iterations() * 80);
  bench_reset();
}
BENCHMARK(BM_UartCableByte);

// The same parallel loop with the trace on (to /dev/null): the price of a
// formatted line per access.
void BM_ParallelCableByteTraced(benchmark::State &state) {
  BenchConfig config = bench_for(CABLE_STK200, 'L');
  snprintf(config.trace_file, sizeof config.trace_file, "%s", "/dev/null");
  if (bench_start(config) != 0) {
    state.SkipWithError("bench did not start");
    return;
  }
  for ([[maybe_unused]] auto _ : state) {
    for (int bit = 0; bit < 8; ++bit) {
      port_write(0x378, 0x20);
      for (int i = 0; i < 3; ++i) port_read(0x378);
      benchmark::DoNotOptimize(port_read(0x379));
      port_write(0x378, 0x30);
      for (int i = 0; i < 3; ++i) port_read(0x378);
    }
  }
  state.SetItemsProcessed(state.iterations() * 72);
  bench_finish();
  bench_reset();
}
BENCHMARK(BM_ParallelCableByteTraced);

}  // namespace

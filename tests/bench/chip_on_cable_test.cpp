// The whole bench with its chip model: a bit-banged SPI master, written
// from the cables' line-assignment table and the AVR data sheets' serial
// programming instructions, talks to the chip through each directly driven
// cable the way a programmer would.
#include <gtest/gtest.h>

#include <string>

#include "bench/bench.h"
#include "bench/target.h"
#include "bench_test_util.h"
#include "platform/platform.h"

namespace {

class ChipOnCableTest : public ::testing::Test {
 protected:
  void TearDown() override { bench_reset(); }
};

struct Setting {
  const CableLines *cable;
  const char *port;  // where the cable is plugged in
  uint16_t number;   // the master's COM or LPT number
};

const Setting settings[] = {
    {&lpt_cable, "LPT1", 1},      {&stk200_cable, "LPT2", 2},      {&xilinx_cable, "LPT1", 1},
    {&lattice_cable, "LPT3", 3},  {&byteblaster_cable, "LPT1", 1}, {&com_uart_cable, "COM1", 1},
    {&com_uart_cable, "COM2", 2}, {&com_serial_cable, "COM1", 1},  {&com_serial_cable, "COM6", 6},
};

BenchConfig bench_for(const Setting &s, const char *target) {
  BenchConfig config = bench_with(s.cable->cable, s.port);
  config.com_present[6] = 1;
  config.lpt_present[2] = config.lpt_present[3] = 1;
  snprintf(config.target, sizeof config.target, "%s", std::string(target) == "none" ? "" : target);
  return config;
}

// Programming Enable, then the three signature bytes.
struct Identity {
  uint8_t echo;
  uint8_t signature[3];
};

Identity identify(SpiMaster &spi) {
  Identity id = {};
  uint8_t in[4];
  spi_reset(spi);
  spi_instruction(spi, 0xAC, 0x53, 0x00, 0x00, in);
  id.echo = in[2];
  for (uint8_t i = 0; i < 3; ++i) {
    spi_instruction(spi, 0x30, 0x00, i, 0x00, in);
    id.signature[i] = in[3];
  }
  return id;
}

TEST_F(ChipOnCableTest, ProgrammingEnableAndSignatureOnEveryDrivenCable) {
  struct Chip {
    const char *name;
    uint8_t signature[3];
  };
  const Chip chips[] = {
      {"mega328P", {0x1E, 0x95, 0x0F}},
      {"tiny85", {0x1E, 0x93, 0x0B}},
      {"mega2560", {0x1E, 0x98, 0x01}},
  };
  for (const Setting &s : settings) {
    for (const Chip &chip : chips) {
      SCOPED_TRACE(std::string(s.cable->name) + " on " + s.port + ", " + chip.name);
      ASSERT_EQ(bench_start(bench_for(s, chip.name)), 0);
      SpiMaster spi;
      ASSERT_TRUE(spi_open(spi, *s.cable, s.number));
      Identity id = identify(spi);
      EXPECT_EQ(id.echo, 0x53);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(id.signature[i], chip.signature[i]) << "byte " << i;
      spi_close(spi);
      bench_reset();
    }
  }
}

TEST_F(ChipOnCableTest, WhatTheMasterReadsWithoutAWorkingChip) {
  struct Case {
    const char *description;
    const char *target;
    const Setting &setting;
    uint16_t master_number;  // the master may look at the wrong port
    uint8_t power;
  };
  const Case cases[] = {
      // No chip: MISO floats high, everything reads 0xFF.
      {"no chip on the STK200", "none", settings[1], 2, 1},
      {"no chip on the COM adapter", "none", settings[5], 1, 1},
      // The cable is on LPT2; the master drives LPT1, where nothing is plugged.
      {"STK200 looked for on the wrong port", "mega328P", settings[1], 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.description);
    BenchConfig config = bench_for(c.setting, c.target);
    config.power_on = c.power;
    ASSERT_EQ(bench_start(config), 0);
    SpiMaster spi;
    ASSERT_TRUE(spi_open(spi, *c.setting.cable, c.master_number));
    Identity id = identify(spi);
    EXPECT_NE(id.echo, 0x53);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(id.signature[i], 0xFF);
    spi_close(spi);
    bench_reset();
  }
}

TEST_F(ChipOnCableTest, BenchFileSignatureReplacesTheChipsOwn) {
  BenchConfig config = bench_for(settings[0], "mega328P");
  config.has_signature = 1;
  config.signature[0] = 0x00;
  config.signature[1] = 0x01;
  config.signature[2] = 0x02;
  ASSERT_EQ(bench_start(config), 0);
  SpiMaster spi;
  ASSERT_TRUE(spi_open(spi, lpt_cable, 1));
  Identity id = identify(spi);
  EXPECT_EQ(id.echo, 0x53);
  EXPECT_EQ(id.signature[0], 0x00);
  EXPECT_EQ(id.signature[1], 0x01);
  EXPECT_EQ(id.signature[2], 0x02);
}

// One reset, then Programming Enable attempts: two at once, then each
// failed attempt followed by one extra SCK pulse. The attempt that got the
// echo, or 0 after `limit` attempts.
int enter_programming(SpiMaster &spi, int limit) {
  spi_reset(spi);
  uint8_t in[4];
  for (int attempt = 1; attempt <= limit; ++attempt) {
    spi_instruction(spi, 0xAC, 0x53, 0x00, 0x00, in);
    if (in[2] == 0x53) return attempt;
    if (attempt >= 3) {
      spi_tick(spi);
      spi_lines(spi, 0, 1, 0);
      spi_tick(spi);
      spi_lines(spi, 0, 0, 0);
    }
  }
  return 0;
}

void read_signature(SpiMaster &spi, uint8_t *signature) {
  uint8_t in[4];
  for (uint8_t i = 0; i < 3; ++i) {
    spi_instruction(spi, 0x30, 0x00, i, 0x00, in);
    signature[i] = in[3];
  }
}

TEST_F(ChipOnCableTest, BenchFaultsShowAtTheCable) {
  // Each fault of the bench file, seen through the STK200 dongle: at which
  // Programming Enable attempt the echo comes, and the signature after it.
  struct Case {
    const char *description;
    void (*set)(BenchConfig &);
    uint16_t delay;  // the master's bit delay in port reads
    int attempt;     // 0: never in 34 attempts
    uint8_t signature[3];
  };
  // clang-format off
  const Case cases[] = {
      {"no fault", [](BenchConfig &) {}, 3, 1, {0x1E, 0x95, 0x0F}},
      {"echo first at attempt 3", [](BenchConfig &c) { c.sync_after = 3; }, 3, 3, {0x1E, 0x95, 0x0F}},
      {"echo first at attempt 7", [](BenchConfig &c) { c.sync_after = 7; }, 3, 7, {0x1E, 0x95, 0x0F}},
      {"pulled after the first instruction", [](BenchConfig &c) { c.unplug_after = 4; }, 3, 1,
       {0xFF, 0xFF, 0xFF}},
      {"pulled before anything was sent", [](BenchConfig &c) { c.unplug_after = 0; }, 3, 0,
       {0xFF, 0xFF, 0xFF}},
      {"every MISO bit flipped", [](BenchConfig &c) { c.miso_noise = 1.0; }, 3, 0, {0xE1, 0x6A, 0xF0}},
      {"signature of a blank chip",
       [](BenchConfig &c) {
         c.has_signature = 1;
         c.signature[0] = c.signature[1] = c.signature[2] = 0xFF;
       },
       3, 1, {0xFF, 0xFF, 0xFF}},
      // At 100 kHz SCK phases of 4 us are shorter than two chip clocks...
      {"clock too fast for the chip", [](BenchConfig &c) { c.target_clock_hz = 100000; }, 3, 0, {}},
      // ... and 21 us ones are long enough.
      {"slow enough for a slow chip", [](BenchConfig &c) { c.target_clock_hz = 100000; }, 20, 1,
       {0x1E, 0x95, 0x0F}},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.description);
    BenchConfig config = bench_for(settings[1], "mega328P");
    c.set(config);
    ASSERT_EQ(bench_start(config), 0);
    SpiMaster spi;
    ASSERT_TRUE(spi_open(spi, stk200_cable, 2));
    spi.delay = c.delay;
    EXPECT_EQ(enter_programming(spi, 34), c.attempt);
    if (c.signature[0] != 0) {
      uint8_t signature[3];
      read_signature(spi, signature);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(signature[i], c.signature[i]) << "byte " << i;
    }
    bench_reset();
  }
}

// The whole run as qovik-sim would make it: bench file in, report and trace out.
std::pair<std::string, std::string> run_once() {
  write_text("qovik-bench.ini",
             "ports = COM1 LPT1\n"
             "cable = stk200\n"
             "report = report.txt\n"
             "trace = trace.txt\n"
             "miso_noise = 0.01 7\n");
  EXPECT_EQ(platform_begin(), 0);
  SpiMaster spi;
  spi_open(spi, stk200_cable, 1);
  for (int attempt = 0; attempt < 3; ++attempt) identify(spi);
  platform_end();
  bench_reset();
  return {read_text("trace.txt"), read_text("report.txt")};
}

TEST_F(ChipOnCableTest, TheSameRunGivesTheSameTraceAndReportByteForByte) {
  WorkingScratch scratch("bench");
  auto first = run_once();
  auto second = run_once();
  EXPECT_GT(first.first.size(), 10000u);
  EXPECT_EQ(first.first, second.first);
  EXPECT_EQ(first.second, second.second);
  EXPECT_EQ(
      first.second.rfind("target = mega328P\nfuse_low = 62\nfuse_high = D9\nfuse_ext = FF\n", 0),
      0u)
      << first.second;
  EXPECT_NE(first.second.find("\nspi_bytes = 48\n"), std::string::npos) << first.second;
}

}  // namespace

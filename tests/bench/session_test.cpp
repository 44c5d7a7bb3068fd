// A run on the bench: the virtual clock and counter, the version query,
// the report and trace files, saved memories, and runs that repeat byte
// for byte.
#include <gtest/gtest.h>

#include <ctime>

#include "bench/bench.h"
#include "bench/clock.h"
#include "bench/hex_save.h"
#include "bench/trace.h"
#include "bench_test_util.h"
#include "platform/platform.h"
#include "probe_target.h"

namespace {

// Runs whole bench sessions on virtual time and checks what they leave behind: the clock and
// counter, the report and trace files, and the saved memories. The usual path is to fill a
// BenchConfig, call bench_start, make accesses or set what the shared `probe` holds, call
// bench_finish, and only then read the files. Tests that write files create a WorkingScratch
// first, as the names they use are relative. A second bench_start in one test comes after a
// bench_reset.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { probe_reset(); }
  void TearDown() override { bench_reset(); }
};

TEST_F(SessionTest, CounterFollowsVirtualTime) {
  // The expected values come from hz * time / 1e9, cut to a whole number. For the day at 10 GHz
  // the product is about 8.64e23, far beyond 64 bits, so the bench cannot simply multiply first in
  // a 64-bit integer.
  struct Case {
    uint64_t hz;
    uint64_t start_ns;
    int64_t expected;  // the value read at start + 1 us
  };
  // clang-format off
  const Case cases[] = {
      {10000000, 0, 10},
      {10000000, 2500000000ULL, 25000010},
      {3579545, 1000000000ULL, 3579548},  // the legacy PC timer's rate truncates
      {1000, 999000, 1},
      {10000000000ULL, 86400ULL * 1000000000ULL, 864000000010000LL},  // a day at 10 GHz, no overflow
      {0, 5000, 0},
  };
  // clang-format on
  for (const Case &c : cases) {
    BenchConfig config = bench_with(CABLE_COM, "COM1");
    config.counter_hz = c.hz;
    ASSERT_EQ(bench_start(config), 0);
    bench_clock.now_ns = c.start_ns;
    EXPECT_EQ(counter_frequency(), static_cast<int64_t>(c.hz));
    // The read's own cost is charged before the value is taken. At 3579545 Hz, 1.000001 s gives
    // 3579548.58, hence 3579548.
    EXPECT_EQ(counter_read(), c.expected) << c.hz;
    // The match is exact, so asking for the frequency costs no time.
    EXPECT_EQ(bench_clock.now_ns, c.start_ns + COUNTER_READ_NS);
    bench_reset();
  }
}

TEST_F(SessionTest, TimedWaitOnTheCounterTakesItsVirtualTime) {
  BenchConfig config = bench_with(CABLE_COM, "COM1");
  ASSERT_EQ(bench_start(config), 0);
  spi_wait_ms(40);
  // The wait must not end early, and may overshoot by no more than 2 us, the cost of two counter
  // reads.
  EXPECT_GE(bench_clock.now_ns, 40000000u);
  EXPECT_LE(bench_clock.now_ns, 40002000u);
}

TEST_F(SessionTest, UartsNeedTheirPortOpen) {
  int needed = 0;
  // No bench is started here, so the answer must not depend on one.
  EXPECT_NE(serial_registers_need_open(&needed), 0);
  EXPECT_EQ(needed, 1);
}

TEST_F(SessionTest, ReportHasTheKeysInOrder) {
  WorkingScratch scratch("bench");
  BenchConfig config = bench_with(CABLE_STK200, "LPT1");
  snprintf(config.report_file, sizeof config.report_file, "%s", "report.txt");
  ASSERT_EQ(bench_start(config), 0);
  // Set after the start and before bench_finish, which writes the report from it. 131200 does not
  // fit in 16 bits, so a count cut to that width would show.
  probe.report = TargetReport{"mega328P", 0x62, 0xD9, 0xFF, 0xFF, {0x9A, 0, 0, 0}, 1, 1, 131200};
  port_write(0x378, 0x00);
  port_read(0x379);
  port_read(0x379);
  // The three port accesses above take 1 us each, and this wait takes 1001 us with its last
  // counter read, which makes the 1004 in the report.
  spi_wait_ms(1);
  bench_finish();
  EXPECT_EQ(read_text("report.txt"),
            "target = mega328P\n"
            "fuse_low = 62\n"
            "fuse_high = D9\n"
            "fuse_ext = FF\n"
            "lock = FF\n"
            "calibration = 9A\n"
            "erase_count = 1\n"
            "virtual_us = 1004\n"
            "port_reads = 2\n"
            "port_writes = 1\n"
            "serial_tx_bytes = 0\n"
            "serial_rx_bytes = 0\n"
            "spi_bytes = 131200\n");
}

TEST_F(SessionTest, ReportCalibrationListAndMissingChip) {
  WorkingScratch scratch("bench");
  struct Case {
    // The number after the calibration bytes says how many to print: 4 lists them all, 0 leaves
    // the key with an empty value. A null name is reported as "none".
    TargetReport report;
    const char *first_lines;
  };
  const Case cases[] = {
      {{"mega16", 0xE1, 0x99, 0xFF, 0x3F, {0xA1, 0xA2, 0xA3, 0xA4}, 4, 0, 0},
       "target = mega16\nfuse_low = E1\nfuse_high = 99\nfuse_ext = FF\nlock = 3F\n"
       "calibration = A1 A2 A3 A4\nerase_count = 0\n"},
      {{"90S2313", 0xFF, 0xFF, 0xFF, 0xFF, {0, 0, 0, 0}, 0, 3, 0},
       "target = 90S2313\nfuse_low = FF\nfuse_high = FF\nfuse_ext = FF\nlock = FF\n"
       "calibration = \nerase_count = 3\n"},
      {{nullptr, 0xFF, 0xFF, 0xFF, 0xFF, {0, 0, 0, 0}, 0, 0, 0},
       "target = none\nfuse_low = FF\nfuse_high = FF\nfuse_ext = FF\nlock = FF\n"
       "calibration = \nerase_count = 0\n"},
  };
  for (const Case &c : cases) {
    BenchConfig config = bench_with(CABLE_COM, "COM1");
    snprintf(config.report_file, sizeof config.report_file, "%s", "r.txt");
    ASSERT_EQ(bench_start(config), 0);
    probe.report = c.report;
    bench_finish();
    // rfind with position 0 can match only at the start, so this tests a prefix; the time and
    // counts further down are not compared.
    EXPECT_EQ(read_text("r.txt").rfind(c.first_lines, 0), 0u) << read_text("r.txt");
    bench_reset();
  }
}

TEST_F(SessionTest, TraceHasOneLinePerPortAccess) {
  WorkingScratch scratch("bench");
  BenchConfig config = bench_with(CABLE_LPT, "LPT1");
  snprintf(config.trace_file, sizeof config.trace_file, "%s", "trace.txt");
  ASSERT_EQ(bench_start(config), 0);
  port_write(0x378, 0x20);
  port_read(0x379);
  port_write(0x3FB, 0x0C);
  port_read(0x3FB);
  // No device answers at this address, so the read gives FF, yet it still costs time and gets its
  // line.
  port_read(0x2E8);
  // The wait's counter reads leave no lines, only a gap: 5 us, then 2001 us of waiting, then 1 us
  // for the next write gives 2007.
  spi_wait_ms(2);
  port_write(0x37A, 0x02);
  bench_finish();
  EXPECT_EQ(read_text("trace.txt"),
            "1 out 378 20\n"
            "2 in 379 58\n"
            "3 out 3FB 0C\n"
            "4 in 3FB 0C\n"
            "5 in 2E8 FF\n"
            "2007 out 37A 02\n");
}

// A fixed session through every kind of access; returns trace and report.
std::pair<std::string, std::string> scripted_run() {
  BenchConfig config = bench_with(CABLE_BYTEBLASTER, "LPT1");
  snprintf(config.trace_file, sizeof config.trace_file, "%s", "trace.txt");
  snprintf(config.report_file, sizeof config.report_file, "%s", "report.txt");
  // Clears what an earlier run left in the probe, so that both runs begin alike.
  probe_reset();
  // EXPECT_EQ, because ASSERT_EQ cannot be used in a function that returns a value.
  EXPECT_EQ(bench_start(config), 0);
  SpiMaster spi;
  spi_open(spi, byteblaster_cable, 1);
  spi_reset(spi);
  uint8_t in[4];
  // The AVR's programming-enable instruction. The answer is not looked at; its bits are in the
  // trace.
  spi_instruction(spi, 0xAC, 0x53, 0x00, 0x00, in);
  PlatformHandle handle = serial_open(2, ACCESS_READ | ACCESS_WRITE);
  serial_drive(handle, SERIAL_DTR, 1);
  serial_close(handle);
  bench_finish();
  // The contents are returned, not the names, because the next run writes to the same two files.
  return {read_text("trace.txt"), read_text("report.txt")};
}

TEST_F(SessionTest, SameRunGivesTheSameTraceAndReport) {
  WorkingScratch scratch("bench");
  auto first = scripted_run();
  bench_reset();
  auto second = scripted_run();
  // Guards the comparison below: two empty or nearly empty traces would also be equal.
  EXPECT_GT(first.first.size(), 1000u);
  EXPECT_EQ(first.first, second.first);
  EXPECT_EQ(first.second, second.second);
}

TEST_F(SessionTest, SaveWritesBothMemoriesAsIntelHex) {
  WorkingScratch scratch("bench");
  BenchConfig config = bench_with(CABLE_COM, "COM1");
  snprintf(config.flash_file, sizeof config.flash_file, "%s", "chip.hex");
  snprintf(config.eeprom_file, sizeof config.eeprom_file, "%s", "chip.eep");
  config.save = 1;
  ASSERT_EQ(bench_start(config), 0);
  // Files that do not exist yet: the chip starts erased.
  EXPECT_EQ(probe.setup_flash_file, "");
  EXPECT_EQ(probe.setup_eeprom_file, "");
  probe.flash.assign(64, 0xFF);
  probe.flash[0] = 0x0C;
  probe.flash[1] = 0x94;
  // Byte 33 falls in the third row of 16. Rows that hold only FF are left out, so the file has
  // rows 0x00 and 0x20 but not 0x10 or 0x30. Each row ends with the two's complement of its byte
  // sum: the first adds up to A2, giving 5E.
  probe.flash[33] = 0x00;
  // A fully erased memory still gives a file, holding just the end record.
  probe.eeprom.assign(16, 0xFF);
  bench_finish();
  EXPECT_EQ(read_text("chip.hex"),
            ":100000000C94FFFFFFFFFFFFFFFFFFFFFFFFFFFF5E\n"
            ":10002000FF00FFFFFFFFFFFFFFFFFFFFFFFFFFFFDF\n"
            ":00000001FF\n");
  EXPECT_EQ(read_text("chip.eep"), ":00000001FF\n");
  // The next run finds them and hands them to the chip.
  bench_reset();
  ASSERT_EQ(bench_start(config), 0);
  EXPECT_EQ(probe.setup_flash_file, "chip.hex");
  EXPECT_EQ(probe.setup_eeprom_file, "chip.eep");
}

TEST_F(SessionTest, NothingIsSavedUnlessAsked) {
  WorkingScratch scratch("bench");
  write_text("chip.hex", ":00000001FF\n");
  BenchConfig config = bench_with(CABLE_COM, "COM1");
  snprintf(config.flash_file, sizeof config.flash_file, "%s", "chip.hex");
  ASSERT_EQ(bench_start(config), 0);
  // The memory now differs from the file, so a save made by mistake would change the text compared
  // below.
  probe.flash.assign(16, 0x00);
  bench_finish();
  EXPECT_EQ(read_text("chip.hex"), ":00000001FF\n");
}

TEST_F(SessionTest, SaveWithoutAChipKeepsTheFiles) {
  WorkingScratch scratch("bench");
  const std::string flash = ":020000000C9462\n:00000001FF\n";
  const std::string eeprom = ":0100000042BD\n:00000001FF\n";
  write_text("chip.hex", flash);
  write_text("chip.eep", eeprom);
  BenchConfig config = bench_with(CABLE_COM, "COM1");
  // An empty target name means a bench with no chip. Saving is on, so the files survive only if
  // missing memories are told apart from erased ones.
  config.target[0] = 0;
  snprintf(config.flash_file, sizeof config.flash_file, "%s", "chip.hex");
  snprintf(config.eeprom_file, sizeof config.eeprom_file, "%s", "chip.eep");
  config.save = 1;
  ASSERT_EQ(bench_start(config), 0);
  bench_finish();  // the probe has no memories, as a bench with no chip
  EXPECT_EQ(read_text("chip.hex"), flash);
  EXPECT_EQ(read_text("chip.eep"), eeprom);
}

TEST_F(SessionTest, HexSaveAboveSixtyFourKilobytes) {
  WorkingScratch scratch("bench");
  std::vector<uint8_t> flash(0x20010, 0xFF);
  // The last two bytes share the row at 0x20000. The first 64 KiB is blank and gives no records;
  // each later 64 KiB with data is opened by a type 04 record holding the upper address half.
  flash[0x10000] = 0x11;
  flash[0x20000] = 0x22;
  flash[0x2000F] = 0x33;
  ASSERT_EQ(hex_save("big.hex", flash.data(), static_cast<uint32_t>(flash.size())), 0);
  EXPECT_EQ(read_text("big.hex"),
            ":020000040001F9\n"
            ":1000000011FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEE\n"
            ":020000040002F8\n"
            ":1000000022FFFFFFFFFFFFFFFFFFFFFFFFFFFF33A9\n"
            ":00000001FF\n");
  // An odd size ends with a short record; a file that cannot be made fails.
  const uint8_t three[3] = {1, 2, 3};
  ASSERT_EQ(hex_save("odd.hex", three, 3), 0);
  EXPECT_EQ(read_text("odd.hex"), ":03000000010203F7\n:00000001FF\n");
  EXPECT_NE(hex_save("no-such-dir/x.hex", three, 3), 0);
}

TEST_F(SessionTest, PortAccessIsFastEnough) {
  // The bench must simulate at least two million port accesses per second
  // of host CPU; a cable's bit loop is the pattern measured.
  BenchConfig config = bench_with(CABLE_STK200, "LPT1");
  ASSERT_EQ(bench_start(config), 0);
  constexpr int accesses = 2000000;
  // std::clock counts processor time, so other load on the host hardly affects the result.
  std::clock_t start = std::clock();
  // Each pass makes four accesses, hence the division. The 0x20 bit flips every 32 passes, so the
  // data line changes too, while 0x10 rises and falls in each pass.
  for (int i = 0; i < accesses / 4; ++i) {
    port_write(0x378, static_cast<uint8_t>(i & 0x20));
    port_read(0x378);
    port_write(0x378, static_cast<uint8_t>((i & 0x20) | 0x10));
    port_read(0x379);
  }
  double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  EXPECT_LT(seconds, 1.0) << accesses / seconds << " accesses per second";
}

}  // namespace

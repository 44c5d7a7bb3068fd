// The cables as the programmer meets them: the parallel-port recognition
// tests and power sense, and the lines each directly driven cable presents
// to the chip, checked against the line-assignment table.
#include <gtest/gtest.h>

#include <initializer_list>

#include "bench/bench.h"
#include "bench_test_util.h"
#include "platform/platform.h"
#include "probe_target.h"

namespace {

// The five recognition tests in the order the programmer runs them: write
// `data`, status & mask must read `first`; write 0, it must read `second`.
struct RecognitionTest {
  uint8_t data, mask, first, second;
};
constexpr RecognitionTest recognition[5] = {
    {0x20, 0x40, 0x40, 0x00},  // 0 ByteBlasterMV
    {0x80, 0x20, 0x20, 0x00},  // 1 the tool's LPT adapter
    {0x40, 0xA0, 0x20, 0x80},  // 2 Xilinx
    {0x40, 0x20, 0x20, 0x00},  // 3 Lattice
    {0x01, 0x20, 0x20, 0x00},  // 4 STK200
};

bool answers(uint16_t base, const RecognitionTest &test) {
  port_write(base, test.data);
  if ((port_read(base + 1) & test.mask) != test.first) return false;
  port_write(base, 0x00);
  return (port_read(base + 1) & test.mask) == test.second;
}

// Index of the first test that matches, -1 for none.
int recognise(uint16_t base) {
  port_write(base + 2, 0x00);
  for (int i = 0; i < 5; ++i)
    if (answers(base, recognition[i])) return i;
  return -1;
}

class CableTest : public ::testing::Test {
 protected:
  void SetUp() override { probe_reset(); }
  void TearDown() override { bench_reset(); }
  void start(BenchCable cable, const char *port, uint8_t power = 1) {
    BenchConfig config = bench_with(cable, port);
    config.power_on = power;
    ASSERT_EQ(bench_start(config), 0);
  }
};

TEST_F(CableTest, EachParallelCableIsRecognisedByItsOwnTestOnly) {
  struct Case {
    BenchCable cable;
    const char *plugged;
    uint16_t probed;
    int expected;
  };
  const Case cases[] = {
      {CABLE_BYTEBLASTER, "LPT1", 0x378, 0}, {CABLE_LPT, "LPT1", 0x378, 1},
      {CABLE_XILINX, "LPT1", 0x378, 2},      {CABLE_LATTICE, "LPT1", 0x378, 3},
      {CABLE_STK200, "LPT1", 0x378, 4},      {CABLE_NONE, "LPT1", 0x378, -1},
      {CABLE_STK200, "LPT2", 0x278, 4},      {CABLE_STK200, "LPT2", 0x378, -1},
      {CABLE_XILINX, "LPT3", 0x3BC, 2},      {CABLE_COM, "COM1", 0x378, -1},
  };
  for (const Case &c : cases) {
    // Neither MISO (an unprogrammed chip lets it float high; a busy one may
    // pull it low) nor the target's power may change which cable is found.
    for (uint8_t miso : std::initializer_list<uint8_t>{1, 0}) {
      for (uint8_t power : std::initializer_list<uint8_t>{1, 0}) {
        SCOPED_TRACE(testing::Message()
                     << "cable " << c.cable << " on " << c.plugged << " probed at " << std::hex
                     << c.probed << " miso " << int(miso) << " power " << int(power));
        BenchConfig config = bench_with(c.cable, c.plugged);
        config.com_present[1] = 1;
        config.lpt_present[1] = config.lpt_present[2] = config.lpt_present[3] = 1;
        config.power_on = power;
        ASSERT_EQ(bench_start(config), 0);
        probe.miso = miso;
        EXPECT_EQ(recognise(c.probed), c.expected);
        bench_reset();
      }
    }
  }
}

TEST_F(CableTest, XilinxCableAlsoAnswersTheLatticeTest) {
  start(CABLE_XILINX, "LPT1");
  EXPECT_TRUE(answers(0x378, recognition[3]));
  EXPECT_TRUE(answers(0x378, recognition[2]));
}

TEST_F(CableTest, PowerSenseOnStatusBit3AfterTheSetUpWrite) {
  struct SetUp {
    BenchCable cable;
    uint16_t address;  // where the set-up write goes
    uint8_t value;
  };
  const SetUp cables[] = {
      {CABLE_BYTEBLASTER, 0x37A, 0x02}, {CABLE_LPT, 0x378, 0x08},    {CABLE_XILINX, 0x378, 0x00},
      {CABLE_LATTICE, 0x378, 0x00},     {CABLE_STK200, 0x378, 0x00},
  };
  for (const SetUp &c : cables) {
    for (uint8_t power : std::initializer_list<uint8_t>{1, 0}) {
      SCOPED_TRACE(testing::Message() << "cable " << c.cable << " power " << int(power));
      start(c.cable, "LPT1", power);
      port_write(0x37A, 0x00);
      port_write(0x378, 0x00);
      port_write(c.address, c.value);
      EXPECT_EQ((port_read(0x379) & 0x08) != 0, power == 1);
      bench_reset();
    }
  }
}

TEST_F(CableTest, NothingPluggedInReadsTheFloatingStatusPins) {
  // All five status pins float high; the PC reads BUSY inverted.
  start(CABLE_NONE, "LPT1", 0);
  const uint8_t written[] = {0x00, 0x01, 0x20, 0x40, 0x80, 0xFF};
  for (uint8_t data : written) {
    port_write(0x378, data);
    EXPECT_EQ(port_read(0x379), 0x78) << static_cast<int>(data);
  }
}

const CableLines *const driven_cables[] = {&lpt_cable,       &stk200_cable,      &xilinx_cable,
                                           &lattice_cable,   &byteblaster_cable, &com_uart_cable,
                                           &com_serial_cable};

TEST_F(CableTest, EachLineReachesTheTargetAsTheTableAssignsIt) {
  for (const CableLines *cable : driven_cables) {
    SCOPED_TRACE(cable->name);
    start(cable->cable, cable->kind == DRIVE_PARALLEL ? "LPT1" : "COM1");
    SpiMaster spi;
    ASSERT_TRUE(spi_open(spi, *cable, 1));
    // clang-format off
    const ProbeLines expected[] = {
        {0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {0, 0, 0, 0},
    };
    // clang-format on
    for (const ProbeLines &lines : expected) {
      spi_lines(spi, lines.reset, lines.sck, lines.mosi);
      ProbeLines seen = probe_last_lines();
      EXPECT_TRUE(seen == lines) << "sent " << static_cast<int>(lines.reset)
                                 << static_cast<int>(lines.sck) << static_cast<int>(lines.mosi)
                                 << " target saw " << static_cast<int>(seen.reset)
                                 << static_cast<int>(seen.sck) << static_cast<int>(seen.mosi);
    }
    spi_close(spi);
    bench_reset();
    probe_reset();
  }
}

TEST_F(CableTest, MisoReachesTheStatusBitTheTableNames) {
  for (const CableLines *cable : driven_cables) {
    SCOPED_TRACE(cable->name);
    start(cable->cable, cable->kind == DRIVE_PARALLEL ? "LPT1" : "COM1");
    SpiMaster spi;
    ASSERT_TRUE(spi_open(spi, *cable, 1));
    for (uint8_t miso : std::initializer_list<uint8_t>{0, 1, 0}) {
      probe.miso = miso;
      EXPECT_EQ(spi_miso(spi), miso);
    }
    spi_close(spi);
    bench_reset();
  }
}

TEST_F(CableTest, TargetSeesOnlyChangesOfItsLines) {
  // Writes that change no line of the cable (here D3, the STK200 has no use
  // for D6) are not edges for the chip.
  start(CABLE_STK200, "LPT1");
  port_write(0x378, 0x00);
  size_t before = probe.lines.size();
  port_write(0x378, 0x40);
  port_write(0x378, 0x00);
  EXPECT_EQ(probe.lines.size(), before);
  port_write(0x378, 0x10);
  EXPECT_EQ(probe.lines.size(), before + 1);
}

TEST_F(CableTest, IdleValuesReleaseTheTarget) {
  // A cable's line driver is off in its idle state, so RESET is pulled up by
  // the chip and it runs; the recognition writes happen before the driver
  // is switched on.
  struct Case {
    BenchCable cable;
    uint8_t control, data;
    ProbeLines expected;
  };
  // clang-format off
  const Case cases[] = {
      {CABLE_STK200, 0x00, 0x0C, {0, 1, 0, 0}},      {CABLE_STK200, 0x00, 0x80 | 0x10, {0, 1, 1, 0}},
      {CABLE_STK200, 0x00, 0x08 | 0x10, {0, 1, 0, 0}}, {CABLE_STK200, 0x00, 0x04 | 0x10, {0, 1, 0, 0}},
      {CABLE_LPT, 0x00, 0x00, {0, 1, 0, 0}},
      {CABLE_LPT, 0x00, 0x01, {0, 1, 0, 0}},         {CABLE_LPT, 0x00, 0x08 | 0x01, {0, 0, 1, 0}},
      {CABLE_XILINX, 0x00, 0x18, {0, 1, 0, 0}},      {CABLE_XILINX, 0x00, 0x10 | 0x02, {0, 0, 1, 0}},
      {CABLE_LATTICE, 0x00, 0x08, {0, 1, 0, 0}},     {CABLE_LATTICE, 0x00, 0x02, {0, 0, 1, 0}},
      {CABLE_BYTEBLASTER, 0x00, 0x01, {0, 1, 0, 0}}, {CABLE_BYTEBLASTER, 0x02, 0x01, {0, 0, 1, 0}},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "cable " << c.cable << " control " << int(c.control)
                                    << " data " << int(c.data));
    start(c.cable, "LPT1");
    port_write(0x37A, c.control);
    port_write(0x378, c.data);
    EXPECT_TRUE(probe_last_lines() == c.expected);
    bench_reset();
  }
}

TEST_F(CableTest, MisoFloatsHighWhileTheDriverIsOff) {
  // STK200 with its buffer off (idle 0x0C): ACK floats high whatever MISO does.
  start(CABLE_STK200, "LPT1");
  probe.miso = 0;
  port_write(0x378, 0x0C);
  EXPECT_NE(port_read(0x379) & 0x40, 0);
  port_write(0x378, 0x00);
  EXPECT_EQ(port_read(0x379) & 0x40, 0);
}

}  // namespace

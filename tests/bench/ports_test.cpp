// The PC's ports: which addresses answer, what the UART and parallel-port
// registers read back, and the tool's COM adapter on the UART's registers.
#include <gtest/gtest.h>

#include "bench/bench.h"
#include "bench/clock.h"
#include "bench/trace.h"
#include "bench_test_util.h"
#include "platform/platform.h"
#include "probe_target.h"

namespace {

class PortsTest : public ::testing::Test {
 protected:
  void SetUp() override { probe_reset(); }
  void TearDown() override { bench_reset(); }
  void start_with_ports(const char *ports_line) {
    BenchConfig config = bench_with(CABLE_NONE, "COM1");
    for (auto &p : config.com_present) p = 0;
    for (auto &p : config.lpt_present) p = 0;
    for (const char *p = ports_line; *p != 0;) {
      int number = atoi(p + 3);
      if (p[0] == 'C') config.com_present[number] = 1;
      else config.lpt_present[number] = 1;
      while (*p != 0 && *p != ' ') ++p;
      while (*p == ' ') ++p;
    }
    ASSERT_EQ(bench_start(config), 0);
  }
};

// The UART probe: LCR reads back 0x0C, then 0x03.
bool uart_answers(uint16_t base) {
  port_write(base + 3, 0x0C);
  if (port_read(base + 3) != 0x0C) return false;
  port_write(base + 3, 0x03);
  return port_read(base + 3) == 0x03;
}

// The parallel-port probe: data reads back 0x08, then 0x40.
bool lpt_answers(uint16_t base) {
  port_write(base + 2, 0x00);
  port_write(base, 0x08);
  if (port_read(base) != 0x08) return false;
  port_write(base, 0x40);
  return port_read(base) == 0x40;
}

TEST_F(PortsTest, OnlyTheListedPortsAnswerAtTheirLegacyAddresses) {
  struct Case {
    const char *ports;
    bool com[4];
    bool lpt[3];
  };
  const Case cases[] = {
      {"COM1 COM2 LPT1", {true, true, false, false}, {true, false, false}},
      {"COM3 COM4 LPT2 LPT3", {false, false, true, true}, {false, true, true}},
      {"COM9", {false, false, false, false}, {false, false, false}},
      {"", {false, false, false, false}, {false, false, false}},
  };
  const uint16_t com_bases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
  const uint16_t lpt_bases[] = {0x378, 0x278, 0x3BC};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ports);
    start_with_ports(c.ports);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(uart_answers(com_bases[i]), c.com[i]) << "COM" << i + 1;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lpt_answers(lpt_bases[i]), c.lpt[i]) << "LPT" << i + 1;
    bench_reset();
  }
}

TEST_F(PortsTest, AbsentAddressesReadAllOnesAndIgnoreWrites) {
  start_with_ports("COM1 LPT1");
  const uint16_t addresses[] = {0x2F8 + 3, 0x278, 0x3BC + 1, 0x300, 0x3FF + 1, 0xFFFF, 0x000};
  for (uint16_t address : addresses) {
    port_write(address, 0x5A);
    EXPECT_EQ(port_read(address), 0xFF) << std::hex << address;
  }
}

TEST_F(PortsTest, UartRegistersBehaveAsAn8250) {
  start_with_ports("COM2");
  const uint16_t base = 0x2F8;
  port_write(base + 3, 0x83);  // divisor latch open
  port_write(base + 0, 0x0C);
  port_write(base + 1, 0x00);
  EXPECT_EQ(port_read(base + 0), 0x0C);
  port_write(base + 3, 0x03);
  port_write(base + 1, 0xFF);
  EXPECT_EQ(port_read(base + 1), 0x0F);  // four interrupt-enable bits
  EXPECT_EQ(port_read(base + 2), 0x01);  // no interrupt pending
  EXPECT_EQ(port_read(base + 5), 0x60);  // transmitter empty
  port_write(base + 4, 0xFF);
  EXPECT_EQ(port_read(base + 4), 0x1F);
  port_write(base + 7, 0xA5);
  EXPECT_EQ(port_read(base + 7), 0xA5);
}

TEST_F(PortsTest, UartLoopBackFeedsTheModemOutputsBack) {
  start_with_ports("COM1");
  const struct {
    uint8_t mcr, msr;
  } cases[] = {{0x10, 0x00}, {0x11, 0x20}, {0x12, 0x10}, {0x14, 0x40}, {0x18, 0x80}, {0x1F, 0xF0}};
  for (auto c : cases) {
    port_write(0x3FC, c.mcr);
    EXPECT_EQ(port_read(0x3FE), c.msr) << std::hex << static_cast<int>(c.mcr);
  }
}

TEST_F(PortsTest, ComAdapterOnUartRegisters) {
  // DTR is RESET, RTS is SCK, break is MOSI, DSR is MISO.
  BenchConfig config = bench_with(CABLE_COM, "COM2");
  ASSERT_EQ(bench_start(config), 0);
  port_write(0x2FC, 0x01);
  EXPECT_TRUE(probe_last_lines() == (ProbeLines{0, 1, 0, 0}));
  port_write(0x2FC, 0x02);
  EXPECT_TRUE(probe_last_lines() == (ProbeLines{0, 0, 1, 0}));
  port_write(0x2FB, 0x40);
  EXPECT_TRUE(probe_last_lines() == (ProbeLines{0, 0, 1, 1}));
  port_write(0x2FB, 0x00);
  port_write(0x2FC, 0x00);
  EXPECT_TRUE(probe_last_lines() == (ProbeLines{0, 0, 0, 0}));
  probe.miso = 1;
  EXPECT_EQ(port_read(0x2FE), 0x20);
  probe.miso = 0;
  EXPECT_EQ(port_read(0x2FE), 0x00);
  // The same adapter's lines do not show on another UART.
  probe.miso = 1;
  EXPECT_EQ(port_read(0x3FE), 0x00);
  size_t before = probe.lines.size();
  port_write(0x3FC, 0x03);
  EXPECT_EQ(probe.lines.size(), before);
}

TEST_F(PortsTest, LoopBackModeHoldsTheAdaptersLinesInactive) {
  BenchConfig config = bench_with(CABLE_COM, "COM1");
  ASSERT_EQ(bench_start(config), 0);
  port_write(0x3FC, 0x13);
  EXPECT_TRUE(probe_last_lines() == (ProbeLines{0, 0, 0, 0}));
  port_write(0x3FC, 0x03);
  EXPECT_TRUE(probe_last_lines() == (ProbeLines{0, 1, 1, 0}));
}

// The bridge's reset input follows DTR as it leaves the UART: in loop-back
// mode DTR is held inactive there, so the bridge sees it drop.
TEST_F(PortsTest, LoopBackModeHoldsTheBridgesDtrInactive) {
  BenchConfig config = bench_with(CABLE_BRIDGE, "COM1");
  ASSERT_EQ(bench_start(config), 0);
  port_write(0x3FC, 0x11);
  EXPECT_TRUE(probe.bridge_dtr.empty());
  port_write(0x3FC, 0x01);
  port_write(0x3FC, 0x11);
  EXPECT_EQ(probe.bridge_dtr, (std::vector<uint8_t>{1, 0}));
}

TEST_F(PortsTest, UartsThatNeedTheirDeviceOpenAnswerOnlyWhileItIs) {
  BenchConfig config = bench_with(CABLE_COM, "COM1");
  config.uart_needs_open = 1;
  ASSERT_EQ(bench_start(config), 0);
  EXPECT_FALSE(uart_answers(0x3F8));
  port_write(0x3FC, 0x01);  // lost: the adapter's lines do not move
  EXPECT_TRUE(probe_last_lines() == (ProbeLines{0, 0, 0, 0}));
  PlatformHandle handle = serial_open(1, ACCESS_READ);
  ASSERT_NE(handle, INVALID_PLATFORM_HANDLE);
  EXPECT_TRUE(uart_answers(0x3F8));
  EXPECT_FALSE(uart_answers(0x2F8));  // COM2's device is not open
  port_write(0x3FC, 0x01);
  EXPECT_TRUE(probe_last_lines() == (ProbeLines{0, 1, 0, 0}));
  serial_close(handle);
  EXPECT_FALSE(uart_answers(0x3F8));
  EXPECT_TRUE(lpt_answers(0x378));  // parallel ports are not affected
}

TEST_F(PortsTest, ParallelRegisters) {
  start_with_ports("LPT1");
  port_write(0x378, 0x5A);
  EXPECT_EQ(port_read(0x378), 0x5A);
  port_write(0x37A, 0x02);
  EXPECT_EQ(port_read(0x37A), 0x02);
  port_write(0x379, 0x00);  // the status register is input only
  EXPECT_EQ(port_read(0x379), 0x78);
}

TEST_F(PortsTest, EveryAccessCostsOneMicrosecondAndIsCounted) {
  start_with_ports("COM1 LPT1");
  uint64_t start = bench_clock.now_ns;
  for (int i = 0; i < 10; ++i) port_write(0x378, static_cast<uint8_t>(i));
  for (int i = 0; i < 5; ++i) port_read(0x1234);  // absent ports cost the same bus cycle
  EXPECT_EQ(bench_clock.now_ns - start, 15000u);
  EXPECT_EQ(bench_counters.port_writes, 10u);
  EXPECT_EQ(bench_counters.port_reads, 5u);
}

}  // namespace

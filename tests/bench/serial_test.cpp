// The PC's serial devices: which ports open, exclusive use, the tool's
// adapter through modem lines and break, and the SPI bridge's byte stream.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>

#include "bench/bench.h"
#include "bench/clock.h"
#include "bench/trace.h"
#include "bench_test_util.h"
#include "platform/platform.h"
#include "probe_target.h"

namespace {

// Drives the platform's serial and port calls against a bench on virtual time, then checks what
// reached a recording probe that stands where the chip would be. A test picks the cable and its
// port through start() or its own BenchConfig, opens a port by number, acts through the handle,
// and compares results with the shared `probe`, `bench_clock` and `bench_counters`. That state is
// global, so the probe is cleared before a test and the bench reset after it; a test that starts
// the bench more than once has to do both itself.
class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override { probe_reset(); }
  void TearDown() override { bench_reset(); }
  // `extra_com` must begin with three letters, which are skipped to reach the number: "COM12"
  // marks entry 12 of com_present. The helper returns void because ASSERT_EQ leaves a function by
  // a plain return.
  void start(BenchCable cable, const char *port, const char *extra_com = nullptr) {
    BenchConfig config = bench_with(cable, port);
    if (extra_com != nullptr) config.com_present[atoi(extra_com + 3)] = 1;
    ASSERT_EQ(bench_start(config), 0);
  }
};

constexpr uint32_t READ_WRITE = ACCESS_READ | ACCESS_WRITE;

TEST_F(SerialTest, PortsOpenOnlyWhereListed) {
  start(CABLE_COM, "COM1", "COM12");
  struct Case {
    uint16_t number;
    bool opens;
  };
  // Port 2 opens although start() names only 1 and 12, so the starting configuration already lists
  // it. 0, 255 and 65535 probe the edges of the number range.
  const Case cases[] = {
      {1, true},  {2, true},  {12, true},   {3, false},
      {9, false}, {0, false}, {255, false}, {65535, false},
  };
  for (const Case &c : cases) {
    PlatformHandle handle = serial_open(c.number, READ_WRITE);
    EXPECT_EQ(handle != INVALID_PLATFORM_HANDLE, c.opens) << c.number;
    if (handle != INVALID_PLATFORM_HANDLE) {
      EXPECT_NE(serial_close(handle), 0);
    }
  }
}

TEST_F(SerialTest, ADeviceIsOpenOnceAtATime) {
  start(CABLE_COM, "COM1");
  PlatformHandle first = serial_open(1, READ_WRITE);
  ASSERT_NE(first, INVALID_PLATFORM_HANDLE);
  // Asking for less access does not get round the exclusive use, and the open of port 2 below
  // shows that the limit holds per port.
  EXPECT_EQ(serial_open(1, ACCESS_READ), INVALID_PLATFORM_HANDLE);
  PlatformHandle other = serial_open(2, READ_WRITE);
  EXPECT_NE(other, INVALID_PLATFORM_HANDLE);
  EXPECT_NE(other, first);
  EXPECT_NE(serial_close(first), 0);
  EXPECT_EQ(serial_close(first), 0);  // already closed
  uint32_t status = 0;
  EXPECT_EQ(serial_drive(first, SERIAL_DTR, 1), 0);
  EXPECT_EQ(serial_modem_status(first, &status), 0);
  // Opening port 1 again shows that the close released the device and did not merely retire the
  // handle.
  PlatformHandle again = serial_open(1, READ_WRITE);
  EXPECT_NE(again, INVALID_PLATFORM_HANDLE);
  EXPECT_EQ(serial_close(INVALID_PLATFORM_HANDLE), 0);
  EXPECT_EQ(serial_close(12345), 0);
}

TEST_F(SerialTest, AccessModesAreKept) {
  start(CABLE_COM, "COM1");
  PlatformHandle read_only = serial_open(1, ACCESS_READ);
  ASSERT_NE(read_only, INVALID_PLATFORM_HANDLE);
  const uint8_t byte = 0x55;
  // The odd starting value makes the check for 0 meaningful: a refused write must still set the
  // count.
  uint32_t done = 99;
  EXPECT_EQ(serial_write(read_only, &byte, 1, &done), 0);
  EXPECT_EQ(done, 0u);
  uint8_t in = 0;
  EXPECT_NE(serial_read(read_only, &in, 1, &done), 0);
  serial_close(read_only);
}

TEST_F(SerialTest, ComAdapterThroughModemLinesAndBreak) {
  // The same adapter on a port with a UART and on one without.
  for (const char *port : {"COM1", "COM7"}) {
    SCOPED_TRACE(port);
    // The port is passed twice, once as the adapter's place and once to mark it present, so COM7
    // can be opened as well as COM1.
    start(CABLE_COM, port, port);
    PlatformHandle handle = serial_open(static_cast<uint16_t>(atoi(port + 3)), READ_WRITE);
    ASSERT_NE(handle, INVALID_PLATFORM_HANDLE);
    struct Step {
      SerialOutput line;
      uint8_t on;
      ProbeLines lines;
    };
    // Each step changes one output and the expected lines carry the earlier ones along: DTR moves
    // the second field, RTS the third and break the fourth. After DTR on, RTS on and DTR off, only
    // the third is still 1.
    const Step steps[] = {
        {SERIAL_DTR, 1, {0, 1, 0, 0}}, {SERIAL_RTS, 1, {0, 1, 1, 0}},
        {SERIAL_DTR, 0, {0, 0, 1, 0}}, {SERIAL_BREAK, 1, {0, 0, 1, 1}},
        {SERIAL_RTS, 0, {0, 0, 0, 1}}, {SERIAL_BREAK, 0, {0, 0, 0, 0}},
    };
    for (const Step &step : steps) {
      EXPECT_NE(serial_drive(handle, step.line, step.on), 0);
      EXPECT_TRUE(probe_last_lines() == step.lines) << step.line << " " << int{step.on};
    }
    EXPECT_EQ(serial_drive(handle, static_cast<SerialOutput>(7), 1), 0);  // not a line
    uint32_t status = 0;
    for (uint8_t miso : std::initializer_list<uint8_t>{1, 0}) {
      probe.miso = miso;
      EXPECT_NE(serial_modem_status(handle, &status), 0);
      // Equality, not a bit test: no other modem bit may be set along with DSR.
      EXPECT_EQ(status, miso ? MODEM_DSR_ON : 0u);
    }
    serial_close(handle);
    // The fixture's SetUp and TearDown run once around the whole loop, so each port's pass has to
    // clean up for the next.
    bench_reset();
    probe_reset();
  }
}

TEST_F(SerialTest, RegistersAndSerialInterfaceShareOneUart) {
  // Opened as a device, the adapter's UART still answers register probes,
  // and both paths see the same modem-control and line-control state.
  start(CABLE_COM, "COM1");
  // Read access is enough here: the checks below show that DTR and break still change on this
  // handle.
  PlatformHandle handle = serial_open(1, ACCESS_READ);
  ASSERT_NE(handle, INVALID_PLATFORM_HANDLE);
  port_write(0x3FB, 0x0C);
  EXPECT_EQ(port_read(0x3FB), 0x0C);
  port_write(0x3FB, 0x03);
  EXPECT_EQ(port_read(0x3FB), 0x03);
  serial_drive(handle, SERIAL_DTR, 1);
  serial_drive(handle, SERIAL_BREAK, 1);
  EXPECT_EQ(port_read(0x3FC) & 0x03, 0x01);
  // 0x43 is the 0x03 written above plus 0x40, the line-control register's break bit, so driving
  // break keeps the word format.
  EXPECT_EQ(port_read(0x3FB), 0x43);
  // Bit 1 is RTS and bit 0 DTR, so this one write raises RTS and drops DTR. Break lives in the
  // other register and stays on.
  port_write(0x3FC, 0x02);
  EXPECT_TRUE(probe_last_lines() == (ProbeLines{0, 0, 1, 1}));
  serial_close(handle);
}

TEST_F(SerialTest, SerialCallsCostVirtualTime) {
  start(CABLE_COM, "COM1");
  uint64_t t0 = bench_clock.now_ns;
  PlatformHandle handle = serial_open(1, READ_WRITE);
  uint64_t t1 = bench_clock.now_ns;
  serial_drive(handle, SERIAL_RTS, 1);
  uint64_t t2 = bench_clock.now_ns;
  uint32_t status = 0;
  serial_modem_status(handle, &status);
  uint64_t t3 = bench_clock.now_ns;
  EXPECT_EQ(t1 - t0, SERIAL_CALL_NS);
  EXPECT_EQ(t2 - t1, SERIAL_CALL_NS);
  EXPECT_EQ(t3 - t2, SERIAL_CALL_NS);
  // Bytes nobody listens to still take their ten bit times on the line.
  serial_set_line(handle, SerialLine{9600, SERIAL_FLOW_NONE});
  const uint8_t bytes[96] = {};
  uint32_t done = 0;
  uint64_t t4 = bench_clock.now_ns;
  // The exact match below also shows that a write is charged for its bits alone, with no
  // SERIAL_CALL_NS on top.
  EXPECT_NE(serial_write(handle, bytes, 96, &done), 0);
  EXPECT_EQ(done, 96u);
  EXPECT_EQ(bench_clock.now_ns - t4, 100000000u);  // 96 * 10 bits at 9600 baud
  serial_close(handle);
}

TEST_F(SerialTest, ReadsOnAQuietPortWaitOutTheirTimeOut) {
  start(CABLE_COM, "COM1");
  // The adapter is on COM1, so nothing on COM2 ever answers.
  PlatformHandle handle = serial_open(2, READ_WRITE);
  uint8_t in[4];
  uint32_t done = 7;
  uint64_t t0 = bench_clock.now_ns;
  // No time-out set: a real driver would wait for ever; the bench returns.
  EXPECT_NE(serial_read(handle, in, 4, &done), 0);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(bench_clock.now_ns, t0);
  // The second field is milliseconds per byte read and the third a fixed part, so a 4-byte read
  // waits 4 * 1 + 100 = 104 ms. The last two do the same for writes.
  const SerialTimeouts timeouts = {0, 1, 100, 1, 300};
  serial_set_timeouts(handle, timeouts);
  uint64_t t1 = bench_clock.now_ns;
  EXPECT_NE(serial_read(handle, in, 4, &done), 0);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(bench_clock.now_ns - t1, 104000000u);
  serial_close(handle);
}

TEST_F(SerialTest, BridgeGetsTheLineSettingsDtrAndByteStream) {
  start(CABLE_BRIDGE, "COM3", "COM3");
  EXPECT_EQ(probe.bridge_setups, 1);
  PlatformHandle handle = serial_open(3, READ_WRITE);
  ASSERT_NE(handle, INVALID_PLATFORM_HANDLE);
  EXPECT_NE(serial_set_line(handle, SerialLine{57600, SERIAL_FLOW_RTS_CTS}), 0);
  EXPECT_EQ(probe.bridge_baud, 57600u);
  EXPECT_EQ(probe.bridge_rts_cts, 1);
  serial_set_line(handle, SerialLine{57600, SERIAL_FLOW_NONE});
  EXPECT_EQ(probe.bridge_rts_cts, 0);
  const SerialTimeouts timeouts = {0, 1, 100, 1, 300};
  serial_set_timeouts(handle, timeouts);

  serial_drive(handle, SERIAL_DTR, 1);
  serial_drive(handle, SERIAL_DTR, 0);
  serial_drive(handle, SERIAL_RTS, 1);  // RTS is flow control, not a bridge input
  EXPECT_EQ(probe.bridge_dtr, (std::vector<uint8_t>{1, 0}));
  EXPECT_TRUE(probe.lines.empty());  // the bridge, not the PC, drives the chip

  const uint8_t hello[] = {0xFE, 0xFF, 0x01, 0xFF, 0x08, 0x03};
  uint32_t done = 0;
  EXPECT_NE(serial_write(handle, hello, 6, &done), 0);
  EXPECT_EQ(done, 6u);
  // One serial_write reaches the bridge as one piece, with its limit worked out from the length: 6
  // * 1 + 300 = 306 ms.
  ASSERT_EQ(probe.bridge_writes.size(), 1u);
  EXPECT_EQ(probe.bridge_writes[0].bytes, std::vector<uint8_t>(hello, hello + 6));
  EXPECT_EQ(probe.bridge_writes[0].timeout_ms, 306u);

  probe.bridge_answers = {0x01, 0x08, 0x04};
  uint8_t in[6] = {};
  EXPECT_NE(serial_read(handle, in, 2, &done), 0);
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(in[0], 0x01);
  EXPECT_EQ(in[1], 0x08);
  // Only one of the three queued answers is left. A short read still succeeds and reports the
  // count it got, while its limit follows the six bytes asked for: 106 ms.
  EXPECT_NE(serial_read(handle, in, 6, &done), 0);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(probe.bridge_read_timeouts, (std::vector<uint32_t>{102, 106}));
  EXPECT_EQ(bench_counters.serial_tx_bytes, 6u);
  EXPECT_EQ(bench_counters.serial_rx_bytes, 3u);
  serial_close(handle);
}

TEST_F(SerialTest, BridgeTimeOutsWithoutSettingsAreUnbounded) {
  start(CABLE_BRIDGE, "COM1");
  PlatformHandle handle = serial_open(1, READ_WRITE);
  uint8_t in = 0;
  uint32_t done = 0;
  // The result is left unchecked because the test is about the limit handed to the bridge.
  serial_read(handle, &in, 1, &done);
  ASSERT_EQ(probe.bridge_read_timeouts.size(), 1u);
  EXPECT_EQ(probe.bridge_read_timeouts[0], UINT32_MAX);
  serial_close(handle);
}

TEST_F(SerialTest, SerialEventsInTheTrace) {
  WorkingScratch scratch("bench");
  BenchConfig config = bench_with(CABLE_BRIDGE, "COM2");
  snprintf(config.trace_file, sizeof config.trace_file, "%s", "trace.txt");
  ASSERT_EQ(bench_start(config), 0);
  PlatformHandle handle = serial_open(2, READ_WRITE);
  serial_drive(handle, SERIAL_DTR, 1);
  serial_drive(handle, SERIAL_BREAK, 0);
  uint32_t status = 0;
  serial_modem_status(handle, &status);
  const uint8_t out[] = {0xFF, 0x11, 0x80, 0x0F, 0x80};
  uint32_t done = 0;
  serial_write(handle, out, 5, &done);
  probe.bridge_answers = {0x01, 0x0a};
  uint8_t in[4];
  serial_read(handle, in, 2, &done);
  // Both answers are used up, so this read gives the "rx -" line. Neither read moves the clock,
  // which is why both lines carry the time of the write before them.
  serial_read(handle, in, 1, &done);
  // A write cut short shows the bytes that went; one that moved none shows nothing.
  probe.bridge_write_limit = 2;
  // Two bytes take 20 bits at 115200 baud, about 173.6 us, so the clock goes from 454.03 to 627.64
  // us. The trace drops the fraction and prints 627.
  serial_write(handle, out, 5, &done);
  probe.bridge_write_limit = 0;
  // This write costs no time either: the close comes 5 us after the line at 627.
  serial_write(handle, out, 5, &done);
  EXPECT_EQ(done, 0u);
  serial_close(handle);
  bench_finish();
  // open, two switches and the modem read cost 5 us each; five bytes at
  // 115200 baud (the probe bridge's pace) take 434 us.
  EXPECT_EQ(read_text("trace.txt"),
            "5 open COM2\n"
            "10 line SETDTR\n"
            "15 line CLRBREAK\n"
            "20 modem 30\n"
            "454 tx FF 11 80 0F 80\n"
            "454 rx 01 0A\n"
            "454 rx -\n"
            "627 tx FF 11\n"
            "632 close COM2\n");
}

}  // namespace

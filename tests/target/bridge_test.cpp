// The SPI bridge's firmware and its serial line, driven through the bridge's
// own functions as the bench's serial device calls them: the handshake, the
// revision, reads, drains, waits, block commands, line speed, flow control,
// time-outs, stale input and restarts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bench/bridge.h"
#include "bench/clock.h"
#include "bench/target.h"
#include "tests/target/target_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t MS = 1000000;

// The bench with a bridge in front of `target`; the host's UART at `host_baud`.
BenchConfig bridge_bench(const char *target = "mega328P") {
  BenchConfig config = bench_for(target);
  config.cable = CABLE_BRIDGE;
  config.cable_port_class = 'C';
  config.cable_port_number = 2;
  return config;
}

void start(const BenchConfig &config, uint32_t host_baud = 0, int rts_cts = 1) {
  setup_chip(config);
  bridge_setup(config);
  bridge_line_settings(host_baud != 0 ? host_baud : config.bridge_baud, rts_cts);
}

// The host's time-outs: 300 ms + 1 ms a byte to write, 100 ms + 1 ms a byte to read.
uint32_t send(const Bytes &bytes) {
  return bridge_host_write(bytes.data(), static_cast<uint32_t>(bytes.size()),
                           300 + static_cast<uint32_t>(bytes.size()));
}

Bytes receive(uint32_t n) {
  Bytes buffer(n);
  uint32_t got = bridge_host_read(buffer.data(), n, 100 + n);
  buffer.resize(got);
  return buffer;
}

const Bytes hello = {0xFE, 0xFF, 0x01, 0xFF, 0x08, 0x03};
// wait 10 ms, reset, wait 30 ms, then Programming Enable with its third byte read.
const Bytes programming_enable = {0xFF, 0x05, 0x0A, 0xFF, 0x06, 0xFF, 0x05,
                                  0x1E, 0xAC, 0x53, 0xFF, 0x04, 0x00};

uint64_t byte_time_ns(uint32_t baud) { return 10000000000ull / baud; }

void enter_programming_through_bridge() {
  ASSERT_EQ(send(programming_enable), programming_enable.size());
  ASSERT_EQ(receive(1), Bytes{0x53});
}

std::string flash_file(const ScratchDir &dir, const Bytes &data, uint32_t address = 0) {
  return dir.write("flash.hex", make_hex(data, address));
}

TEST(Bridge, AnswersTheHandshakeAndItsRevision) {
  struct RevisionCase {
    int16_t revision;
    Bytes answer;
  };
  const RevisionCase cases[] = {{4, {0x04}}, {3, {0x03}}, {0, {0x00}}, {254, {0xFE}}, {-1, {}}};
  for (const RevisionCase &c : cases) {
    BenchConfig config = bridge_bench();
    config.bridge_revision = c.revision;
    start(config);
    ASSERT_EQ(send(hello), hello.size());
    EXPECT_EQ(receive(2), (Bytes{0x01, 0x08})) << c.revision;
    ASSERT_EQ(send({0xFF, 0x14}), 2u);
    uint64_t asked = bench_clock.now_ns;
    EXPECT_EQ(receive(1), c.answer) << c.revision;
    if (c.answer.empty()) {
      EXPECT_EQ(bench_clock.now_ns - asked, 101 * MS);  // the whole time-out
    }
  }
}

TEST(Bridge, AnswersWaitOnTheLineSpeed) {
  for (uint32_t baud : {115200u, 57600u, 9600u}) {
    BenchConfig config = bridge_bench();
    config.bridge_baud = baud;
    start(config);
    uint64_t begin = bench_clock.now_ns;
    ASSERT_EQ(send(hello), hello.size());
    // Ten bits a byte.
    EXPECT_NEAR(static_cast<double>(bench_clock.now_ns - begin),
                6.0 * static_cast<double>(byte_time_ns(baud)), 10)
        << baud;
    EXPECT_EQ(receive(2), (Bytes{0x01, 0x08})) << baud;
    // The 0x08 goes out once the sixth byte is in: one more byte time.
    uint64_t elapsed = bench_clock.now_ns - begin;
    EXPECT_GE(elapsed, 7 * byte_time_ns(baud)) << baud;
    EXPECT_LE(elapsed, 7 * byte_time_ns(baud) + 10000) << baud;
  }
}

TEST(Bridge, ReadsTheTargetAndPipelinesTheAnswers) {
  start(bridge_bench());
  enter_programming_through_bridge();
  // Three signature reads sent before any answer is taken.
  Bytes reads;
  for (uint8_t i = 0; i < 3; ++i) reads.insert(reads.end(), {0x30, 0x00, i, 0xFF, 0x04});
  ASSERT_EQ(send(reads), reads.size());
  EXPECT_EQ(receive(3), (Bytes{0x1E, 0x95, 0x0F}));
  // A data byte 0xFF travels doubled: the target echoes it during the next byte.
  ASSERT_EQ(send({0x4D, 0xFF, 0xFF, 0xFF, 0x04, 0xFF, 0x04}), 7u);
  EXPECT_EQ(receive(2), (Bytes{0xFF, 0x00}));
}

TEST(Bridge, DrainAnswersOnlyOnceEverythingBeforeItIsDone) {
  start(bridge_bench());
  uint64_t begin = bench_clock.now_ns;
  ASSERT_EQ(send({0xFF, 0x05, 0xC8, 0xFF, 0x00}), 5u);  // wait 200 ms, then drain
  uint64_t asked = bench_clock.now_ns;
  EXPECT_EQ(receive(1), Bytes{});
  EXPECT_EQ(bench_clock.now_ns - asked, 101 * MS);
  EXPECT_EQ(receive(1), Bytes{0x00});
  EXPECT_GE(bench_clock.now_ns - begin, 200 * MS);
  // Close answers one byte and lets the target go.
  ASSERT_EQ(send({0xFF, 0x02}), 2u);
  EXPECT_EQ(receive(1).size(), 1u);
}

TEST(Bridge, BlockCommandsFromRevisionFour) {
  ScratchDir dir{"target"};
  Bytes data(512);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  BenchConfig config = bridge_bench();
  std::string path = flash_file(dir, data);
  snprintf(config.flash_file, sizeof config.flash_file, "%s", path.c_str());
  std::string eeprom = dir.write("eeprom.hex", make_hex(Bytes(data.begin(), data.begin() + 300)));
  snprintf(config.eeprom_file, sizeof config.eeprom_file, "%s", eeprom.c_str());
  start(config);
  enter_programming_through_bridge();

  // 256 bytes of flash from byte address 0x100: word address 0x0080, 128 words.
  ASSERT_EQ(send({0xFF, 0x11, 0x80, 0x00, 0x80}), 5u);
  EXPECT_EQ(receive(256), Bytes(data.begin() + 0x100, data.begin() + 0x200));
  // EEPROM: a count of 0 is 256 bytes; 128 from 0.
  ASSERT_EQ(send({0xFF, 0x12, 0x00, 0x00, 0x00}), 5u);
  EXPECT_EQ(receive(256), Bytes(data.begin(), data.begin() + 256));
  ASSERT_EQ(send({0xFF, 0x12, 0x10, 0x01, 0x03}), 5u);
  EXPECT_EQ(receive(3), Bytes(data.begin() + 0x110, data.begin() + 0x113));

  // A page of 128 bytes at byte address 0x400 (word 0x200), 0xFF bytes sent once.
  Bytes page(128);
  for (size_t i = 0; i < page.size(); ++i) page[i] = i % 5 == 0 ? 0xFF : static_cast<uint8_t>(i);
  Bytes stream = {0xFF, 0x13, 0x00, 0x02, 0x40};
  stream.insert(stream.end(), page.begin(), page.end());
  stream.insert(stream.end(), {0x4C, 0x02, 0x00, 0x00, 0xFF, 0x05, 0x06, 0xFF, 0x00});
  ASSERT_EQ(send(stream), stream.size());
  EXPECT_EQ(receive(1), Bytes{0x00});
  uint32_t size = 0;
  const uint8_t *flash = target_flash(&size);
  EXPECT_EQ(Bytes(flash + 0x400, flash + 0x480), page);
}

TEST(Bridge, OldRevisionsDoNotKnowTheBlockCommands) {
  BenchConfig config = bridge_bench();
  config.bridge_revision = 3;
  start(config);
  enter_programming_through_bridge();
  ASSERT_EQ(send({0xFF, 0x12, 0x00, 0x00, 0x04}), 5u);
  EXPECT_EQ(receive(4), Bytes{});
  // Its three arguments went to the target as data; a fourth byte completes
  // that instruction, and the byte stream goes on.
  ASSERT_EQ(send({0x00, 0x30, 0x00, 0x01, 0xFF, 0x04}), 6u);
  EXPECT_EQ(receive(1), Bytes{0x95});
}

TEST(Bridge, AWrongBaudGetsNoSensibleAnswer) {
  for (uint32_t host : {9600u, 38400u, 57600u, 230400u, 460800u}) {
    start(bridge_bench(), host);
    send(hello);
    Bytes answer = receive(2);
    EXPECT_NE(answer, (Bytes{0x01, 0x08})) << host;
    send({0xFF, 0x14});
    EXPECT_NE(receive(1), Bytes{0x04}) << host;
  }
}

// A long wait, then more bytes than the firmware's receive FIFO holds.
Bytes page_behind_a_wait(const Bytes &page) {
  Bytes stream = {0xFF, 0x05, 0xFF, 0xFF, 0x13, 0x00, 0x00, 0x40};
  stream.insert(stream.end(), page.begin(), page.end());
  stream.insert(stream.end(), {0x4C, 0x00, 0x00, 0x00, 0xFF, 0x05, 0x06, 0xFF, 0x00});
  return stream;
}

TEST(Bridge, FlowControlHoldsTheHostBackAndNothingIsLost) {
  Bytes page(128);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(0x80 + i);
  struct FlowCase {
    int rts_cts;
    bool page_intact;
  };
  for (FlowCase c : {FlowCase{1, true}, FlowCase{0, false}}) {
    start(bridge_bench(), 0, c.rts_cts);
    enter_programming_through_bridge();
    Bytes stream = page_behind_a_wait(page);
    uint64_t begin = bench_clock.now_ns;
    ASSERT_EQ(send(stream), stream.size());
    uint64_t took = bench_clock.now_ns - begin;
    EXPECT_EQ(took >= 255 * MS, c.rts_cts == 1) << took;  // with RTS/CTS it waited out the pause
    receive(1);
    uint32_t size = 0;
    const uint8_t *flash = target_flash(&size);
    EXPECT_EQ(Bytes(flash, flash + 128) == page, c.page_intact) << c.rts_cts;
  }
}

TEST(Bridge, AWriteHeldBackPastItsTimeOutGivesUp) {
  start(bridge_bench());
  Bytes stream = {0xFF, 0x05, 0xFF, 0xFF, 0x05, 0xFF};  // 510 ms of waiting
  stream.resize(stream.size() + 100, 0x00);
  uint64_t begin = bench_clock.now_ns;
  uint32_t moved = send(stream);
  EXPECT_LT(moved, stream.size());
  EXPECT_GT(moved, 32u);
  EXPECT_EQ(bench_clock.now_ns - begin, (300 + stream.size()) * MS);
}

TEST(Bridge, StaleBytesComeBeforeTheAnswers) {
  BenchConfig config = bridge_bench();
  config.stale = 13;
  start(config);
  wait_ms(10);
  EXPECT_EQ(receive(6).size(), 6u);
  EXPECT_EQ(receive(6).size(), 6u);
  EXPECT_EQ(receive(6).size(), 1u);
  ASSERT_EQ(send(hello), hello.size());
  EXPECT_EQ(receive(2), (Bytes{0x01, 0x08}));
}

TEST(Bridge, AHugeStaleCountBabblesForAsLongAsItLasts) {
  BenchConfig config = bridge_bench();
  config.stale = 1000000;
  start(config);
  wait_ms(10);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(receive(6).size(), 6u) << i;
  // At 115200 baud each byte is 86.8 us on the line: the reads follow the line.
  EXPECT_GE(bench_clock.now_ns, 11999 * byte_time_ns(115200));
  // A host that gives up purging gets babble for its handshake.
  ASSERT_EQ(send(hello), hello.size());
  Bytes answer = receive(2);
  EXPECT_EQ(answer.size(), 2u);
  EXPECT_NE(answer, (Bytes{0x01, 0x08}));
}

TEST(Bridge, ADtrPulseRestartsTheFirmware) {
  for (bool pulse : {true, false}) {
    start(bridge_bench());
    ASSERT_EQ(send({0xFF, 0x05}), 2u);  // a wait command cut short
    if (pulse) {
      bridge_dtr(1);
      bridge_dtr(0);
    }
    wait_ms(10);
    ASSERT_EQ(send(hello), hello.size());
    // Without the restart 0xFE is the wait's length: the answer comes 254 ms late.
    EXPECT_EQ(receive(2) == (Bytes{0x01, 0x08}), pulse) << pulse;
  }
}

TEST(Bridge, ItsSckRespectsASlowTarget) {
  for (uint32_t clock_hz : {1000000u, 100000u, 32768u}) {
    BenchConfig config = bridge_bench();
    config.target_clock_hz = clock_hz;
    start(config);
    enter_programming_through_bridge();
    ASSERT_EQ(send({0x30, 0x00, 0x01, 0xFF, 0x04}), 5u);
    uint64_t asked = bench_clock.now_ns;
    EXPECT_EQ(receive(1), Bytes{0x95}) << clock_hz;
    // Four bytes of SCK pulses, each phase at least two target clocks.
    uint64_t two_clocks_ns = 2000000000ull / clock_hz;
    EXPECT_GE(bench_clock.now_ns - asked + 5 * byte_time_ns(115200), 64 * two_clocks_ns)
        << clock_hz;
  }
}

}  // namespace

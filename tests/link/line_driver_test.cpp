// The line primitives of every directly driven cable, on the workbench:
// the register sequences, the bytes read back from a real (simulated) AVR,
// the break economy of the serial-API cable, the two waits and the queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "tests/link/link_bench.h"
#include "tests/link/spi_bytes.h"

namespace {

struct Opened {
  const char *name;
  BenchCable cable;
  char port_class;
  LinkKind kind;
  uint16_t number;
};

// One of each way the host drives a cable bit by bit, and the bridge.
const Opened every_cable[] = {
    {"com by registers", CABLE_COM, 'C', LINK_COM, 1},
    {"com by driver", CABLE_COM, 'C', LINK_COM_API, 1},
    {"bridge", CABLE_BRIDGE, 'C', LINK_BRIDGE, 1},
    {"lpt", CABLE_LPT, 'L', LINK_LPT, 1},
    {"stk200", CABLE_STK200, 'L', LINK_LPT, 1},
    {"xilinx", CABLE_XILINX, 'L', LINK_LPT, 1},
    {"lattice", CABLE_LATTICE, 'L', LINK_LPT, 1},
    {"byteblaster", CABLE_BYTEBLASTER, 'L', LINK_LPT, 1},
};

class LineDriver : public ::testing::Test {
 protected:
  void TearDown() override { stop_bench(); }
  // Opens the cable on a bench with `target` on it; the open's events are dropped.
  void open(const Opened &cable, const char *target = "mega328P", uint16_t delay_loops = 3,
            uint64_t counter_hz = 10000000) {
    BenchConfig config = bench_with("COM1 COM2 LPT1", cable.cable, cable.port_class, 1);
    snprintf(config.target, sizeof config.target, "%s", target);
    config.counter_hz = counter_hz;
    ASSERT_EQ(start_bench(config), 0);
    LinkSettings settings = settings_for(cable.kind, cable.number, delay_loops);
    LinkMessages messages{};
    ASSERT_EQ(open_link(settings, messages), 0) << text_or_null(messages.notice);
    take_events();
  }
};

TEST_F(LineDriver, ByteOutOnStk200IsTheWholeRegisterSequence) {
  open(every_cable[4], "mega328P", 1);
  spi_put(0xAC);
  // MOSI then SCK for each bit, 1010 1100, a bit delay of one port read
  // after every write but the last, which lowers SCK.
  const char *writes[] = {"20", "30", "00", "10", "20", "30", "00", "10",
                          "20", "30", "20", "30", "00", "10", "00", "10"};
  Events expected;
  for (const char *value : writes) {
    expected.push_back(std::string("out 378 ") + value);
    expected.push_back(std::string("in 378 ") + value);
  }
  expected.push_back("out 378 00");
  EXPECT_EQ(take_events(), expected);
}

TEST_F(LineDriver, NoDelayLoopsMeansNoDelayReads) {
  open(every_cable[4], "mega328P", 0);
  spi_put(0xAC);
  const Events events = take_events();
  EXPECT_EQ(only(events, "in ").size(), 0u);
  EXPECT_EQ(only(events, "out ").size(), 17u);
}

// Programming Enable, then the first signature byte: on every cable the
// target echoes 0x53 in the third byte and gives 1E for the ATmega328P.
TEST_F(LineDriver, EveryCableReadsTheTargetsAnswers) {
  for (const Opened &cable : every_cable) {
    SCOPED_TRACE(cable.name);
    open(cable);
    link_reset_pulse();
    spi_put(0xAC);
    spi_put(0x53);
    EXPECT_EQ(spi_get(0), 0x53);
    EXPECT_EQ(spi_get(0), 0x00) << "the echo of the 00 sent as byte 3";
    spi_put(0x30);
    spi_put(0x00);
    spi_put(0x00);
    EXPECT_EQ(spi_get(0), 0x1E);
    // The same read, deferred: on the cable it is returned and queued, on
    // the bridge it waits in the reply stream.
    spi_put(0x30);
    spi_put(0x00);
    spi_put(0x01);
    const uint8_t returned = spi_get(1);
    uint8_t collected = 0;
    readback_collect(&collected, 1);
    EXPECT_EQ(collected, 0x95);
    EXPECT_EQ(returned, cable.cable == CABLE_BRIDGE ? 0x00 : 0x95);
    stop_bench();
  }
}

TEST_F(LineDriver, NoTargetReadsFFOnEveryCable) {
  for (const Opened &cable : every_cable) {
    SCOPED_TRACE(cable.name);
    open(cable, "none");
    link_reset_pulse();
    EXPECT_EQ(spi_get(0), 0xFF);
    stop_bench();
  }
}

TEST_F(LineDriver, SerialApiCableSwitchesBreakOnlyWhenMosiChanges) {
  struct {
    const char *what;
    std::vector<uint8_t> bytes;  // sent with spi_put, then one spi_get
    int breaks_set;
    int breaks_cleared;  // by the bytes and the read together
  } const cases[] = {
      {"two 1-bits in a row", {0xC0}, 1, 1},
      {"ends in a 1-bit: the read clears it first", {0x01}, 1, 1},
      {"all zero", {0x00}, 0, 0},
      {"alternating", {0xAA}, 4, 4},
      {"all ones, twice", {0xFF, 0xFF}, 1, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    open(every_cable[1]);
    for (uint8_t byte : c.bytes) spi_put(byte);
    const Events lines = only(take_events(), "line ");
    spi_get(0);
    const Events read = take_events();
    int set = 0;
    int cleared = 0;
    for (const std::string &event : lines) {
      set += event == "line SETBREAK";
      cleared += event == "line CLRBREAK";
    }
    const bool read_clears = !read.empty() && read.front() == "line CLRBREAK";
    EXPECT_EQ(set, c.breaks_set);
    EXPECT_EQ(cleared + (read_clears ? 1 : 0), c.breaks_cleared);
    EXPECT_EQ(read_clears, (c.bytes.back() & 1) != 0);
    // Each bit is one SCK pulse on RTS.
    EXPECT_EQ(static_cast<int>(only(lines, "line SETRTS").size()), 8 * int(c.bytes.size()));
    stop_bench();
  }
}

TEST_F(LineDriver, SerialApiByteIsBreakThenRtsPulsePerBit) {
  open(every_cable[1]);
  spi_put(0xC0);
  Events expected = {"line SETBREAK", "line SETRTS", "line CLRRTS",
                     "line SETRTS",   "line CLRRTS", "line CLRBREAK"};
  for (int bit = 0; bit < 6; ++bit) {
    expected.push_back("line SETRTS");
    expected.push_back("line CLRRTS");
  }
  EXPECT_EQ(take_events(), expected);
  spi_get(0);
  const Events read = take_events();
  // MOSI is already low: no break call, then eight samples and pulses.
  ASSERT_EQ(read.size(), 24u);
  for (size_t bit = 0; bit < 8; ++bit) {
    EXPECT_EQ(read[3 * bit].substr(0, 6), "modem ");
    EXPECT_EQ(read[3 * bit + 1], "line SETRTS");
    EXPECT_EQ(read[3 * bit + 2], "line CLRRTS");
  }
}

// MOSI, the line-control register, is written where its level changes.
TEST_F(LineDriver, UartCableDrivesModemAndLineControl) {
  open(every_cable[0], "mega328P", 0);
  spi_put(0x80);
  Events expected = {"out 3FB 40", "out 3FC 02", "out 3FC 00",
                     "out 3FB 00", "out 3FC 02", "out 3FC 00"};
  for (int bit = 0; bit < 6; ++bit) {
    expected.insert(expected.end(), {"out 3FC 02", "out 3FC 00"});
  }
  EXPECT_EQ(take_events(), expected);
  link_clock_pulse();
  EXPECT_EQ(take_events(), (Events{"out 3FC 02", "out 3FC 00"}));
}

// A register write that would leave every line of it as it is is left out;
// a write that moves a line is always made, also the first after opening.
TEST_F(LineDriver, UnchangedRegistersAreNotWrittenAgain) {
  struct {
    const char *what;
    const Opened &cable;
    void (*before)();  // its writes set the registers; they are not compared
    void (*action)();
    Events writes;  // of the action
  } const cases[] = {
      // clang-format off
      {"stk200: a byte that starts at the level the last one ended", every_cable[4],
       [] { spi_put(0x01); }, [] { spi_put(0x80); },
       {"out 378 30", "out 378 00", "out 378 10", "out 378 00", "out 378 10", "out 378 00",
        "out 378 10", "out 378 00", "out 378 10", "out 378 00", "out 378 10", "out 378 00",
        "out 378 10", "out 378 00", "out 378 10", "out 378 00"}},
      {"stk200: a byte that starts at another level", every_cable[4], [] { spi_put(0x00); },
       [] { spi_put(0x80); },
       {"out 378 20", "out 378 30", "out 378 00", "out 378 10", "out 378 00", "out 378 10",
        "out 378 00", "out 378 10", "out 378 00", "out 378 10", "out 378 00", "out 378 10",
        "out 378 00", "out 378 10", "out 378 00", "out 378 10", "out 378 00"}},
      {"xilinx: a read after a byte that ended low", every_cable[5], [] { spi_put(0x02); },
       [] { spi_get(0); },
       {"out 378 12", "out 378 10", "out 378 12", "out 378 10", "out 378 12", "out 378 10",
        "out 378 12", "out 378 10", "out 378 12", "out 378 10", "out 378 12", "out 378 10",
        "out 378 12", "out 378 10", "out 378 12", "out 378 10"}},
      {"byteblaster: a read after a byte that ended high", every_cable[7], [] { spi_put(0x01); },
       [] { spi_get(0); },
       {"out 378 00", "out 378 01", "out 378 00", "out 378 01", "out 378 00", "out 378 01",
        "out 378 00", "out 378 01", "out 378 00", "out 378 01", "out 378 00", "out 378 01",
        "out 378 00", "out 378 01", "out 378 00", "out 378 01", "out 378 00"}},
      {"lpt adapter: the reset pulse starts at the base value already there", every_cable[3],
       [] { spi_put(0x00); }, [] { link_reset_pulse(); }, {"out 378 0C", "out 378 08"}},
      {"com: all ones twice sets the break once", every_cable[0], [] { spi_put(0x00); },
       [] {
         spi_put(0xFF);
         spi_put(0xFF);
       },
       {"out 3FB 40"}},
      {"com: a read after a byte that ended low", every_cable[0], [] { spi_put(0x00); },
       [] { spi_get(0); }, {}},
      {"com: a read after a byte that ended high", every_cable[0], [] { spi_put(0x01); },
       [] { spi_get(0); }, {"out 3FB 00"}},
      // clang-format on
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    open(c.cable, "mega328P", 0);
    c.before();
    take_events();
    c.action();
    Events writes = only(take_events(), "out ");
    // On the UART only the line-control register (MOSI) can go unwritten;
    // the SCK pulses on the modem-control register are all there.
    if (c.cable.port_class == 'C') {
      const Events pulses = only(writes, "out 3FC ");
      EXPECT_EQ(pulses.size() % 16, 0u);
      EXPECT_FALSE(pulses.empty());
      writes = only(writes, "out 3FB ");
    }
    EXPECT_EQ(writes, c.writes);
    stop_bench();
  }
}

// The writes left out all fall where SCK is low and still leave a bit delay
// and the rising write before the next edge, so no SCK phase gets shorter
// than a high phase: one port write and the bit delay. Every phase of a
// Programming Enable and of reads and bytes that start at the level the
// last one ended, timed from the trace, on every cable driven by port
// registers; at 1 MHz from -D1 on, the chip (two clocks a phase) answers.
TEST_F(LineDriver, SckPhasesAreNeverShorterThanAWriteAndTheBitDelay) {
  struct {
    const Opened &cable;
    std::string sck_port;
    uint8_t sck_mask;
  } const cables[] = {
      {every_cable[0], "3FC", 0x02}, {every_cable[3], "378", 0x01}, {every_cable[4], "378", 0x10},
      {every_cable[5], "378", 0x02}, {every_cable[6], "378", 0x02}, {every_cable[7], "378", 0x01},
  };
  for (const auto &c : cables) {
    for (uint16_t delay = 0; delay <= 2; ++delay) {
      SCOPED_TRACE(testing::Message() << c.cable.name << ", -D" << delay);
      open(c.cable, "mega328P", delay);
      link_reset_pulse();
      spi_put_all({0xAC, 0x53});
      const uint8_t echo = spi_get(0);
      spi_put(0x00);
      uint8_t signature[3] = {};
      for (uint8_t i = 0; i < 3; ++i) {
        spi_put_all({0x30, 0x00});
        spi_put(i);
        signature[i] = spi_get(0);
      }
      spi_put_all({0x01, 0x80, 0xFF, 0xFF, 0x00});
      spi_get(0);
      uint64_t last_rise = 0, last_fall = 0, shortest_high = UINT64_MAX, shortest_low = UINT64_MAX;
      bool high = false, risen = false;
      for (const TimedEvent &event : take_timed_events()) {
        if (event.text.compare(0, 8, "out " + c.sck_port + " ") != 0) continue;
        const bool level = (std::stoul(event.text.substr(8), nullptr, 16) & c.sck_mask) != 0;
        if (level && !high) {
          if (risen) shortest_low = std::min(shortest_low, event.us - last_fall);
          last_rise = event.us;
          risen = true;
        } else if (!level && high) {
          shortest_high = std::min(shortest_high, event.us - last_rise);
          last_fall = event.us;
        }
        high = level;
      }
      EXPECT_EQ(shortest_high, 1u + delay);
      EXPECT_GE(shortest_low, 1u + delay);
      if (delay >= 1) {
        EXPECT_EQ(echo, 0x53);
        EXPECT_EQ(signature[0], 0x1E);
        EXPECT_EQ(signature[1], 0x95);
        EXPECT_EQ(signature[2], 0x0F);
      }
      stop_bench();
    }
  }
}

TEST_F(LineDriver, ResetPulseOnEachCable) {
  struct {
    const Opened &cable;
    Events writes;
  } const cases[] = {
      {every_cable[0], {"out 3FC 00", "out 3FC 01", "out 3FC 00"}},
      {every_cable[3], {"out 378 08", "out 378 0C", "out 378 08"}},
      {every_cable[4], {"out 378 00", "out 378 80", "out 378 00"}},
      {every_cable[5], {"out 378 10", "out 378 14", "out 378 10"}},
      {every_cable[7], {"out 378 00", "out 378 02", "out 378 00"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cable.name);
    open(c.cable, "mega328P", 0);
    const uint64_t start = bench_clock.now_ns;
    link_reset_pulse();
    // RESET and SCK low for 10 ms, then the settle of 30 ms.
    EXPECT_GE(bench_clock.now_ns - start, 40000000u);
    EXPECT_LT(bench_clock.now_ns - start, 41000000u);
    EXPECT_EQ(take_events(), c.writes);
    EXPECT_EQ(readback_get(), 0xFF);
    stop_bench();
  }
}

// A read drives MOSI low, waits, then eight times samples MISO while SCK is
// low and pulses SCK; "in ?" stands for a sample, whatever it read.
TEST_F(LineDriver, ByteInSamplesBeforeEachRisingEdge) {
  struct {
    const Opened &cable;
    Events start;  // MOSI low and the first delay
    Events bit;    // one sample and one SCK pulse
  } const cases[] = {
      // clang-format off
      {every_cable[4], {"out 378 00", "in 378 00"},
       {"in ?", "out 378 10", "in 378 10", "out 378 00", "in 378 00"}},
      {every_cable[7], {"out 378 00", "in 378 00"},
       {"in ?", "out 378 01", "in 378 01", "out 378 00", "in 378 00"}},
      {every_cable[0], {"out 3FB 00", "in 3F8 ?"},
       {"in ?", "out 3FC 02", "in 3F8 ?", "out 3FC 00", "in 3F8 ?"}},
      // clang-format on
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cable.name);
    open(c.cable, "none", 1);
    spi_get(0);
    Events expected = c.start;
    for (int bit = 0; bit < 8; ++bit) expected.insert(expected.end(), c.bit.begin(), c.bit.end());
    Events events = take_events();
    ASSERT_EQ(events.size(), expected.size());
    const std::string status = c.cable.port_class == 'L' ? "in 379 " : "in 3FE ";
    for (size_t i = 0; i < events.size(); ++i) {
      if (expected[i] == "in ?") {
        EXPECT_EQ(events[i].substr(0, 7), status) << i;
      } else if (expected[i] == "in 3F8 ?") {
        EXPECT_EQ(events[i].substr(0, 7), "in 3F8 ") << i;
      } else {
        EXPECT_EQ(events[i], expected[i]) << i;
      }
    }
    stop_bench();
  }
}

TEST_F(LineDriver, ResetPulseThroughTheSerialDriver) {
  open(every_cable[1], "mega328P", 0);
  const uint64_t start = bench_clock.now_ns;
  link_reset_pulse();
  EXPECT_GE(bench_clock.now_ns - start, 40000000u);
  EXPECT_LT(bench_clock.now_ns - start, 41000000u);
  // The break (MOSI) is left alone.
  EXPECT_EQ(take_events(), (Events{"line CLRDTR", "line CLRRTS", "line SETDTR", "line CLRDTR"}));
}

TEST_F(LineDriver, ClockPulseOnEachCable) {
  struct {
    const Opened &cable;
    Events events;
  } const cases[] = {
      // A bit delay of one read before the rising edge, except the ByteBlaster.
      {every_cable[3], {"in 378 08", "out 378 09", "in 378 09", "out 378 08"}},
      {every_cable[6], {"in 378 00", "out 378 02", "in 378 02", "out 378 00"}},
      {every_cable[7], {"out 378 01", "in 378 01", "out 378 00"}},
      {every_cable[0], {"in 3F8 00", "out 3FC 02", "in 3F8 00", "out 3FC 00"}},
      {every_cable[1], {"line SETRTS", "line CLRRTS"}},
      {every_cable[2], {}},  // queued for the bridge, not yet sent
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cable.name);
    open(c.cable, "mega328P", 1);
    link_clock_pulse();
    EXPECT_EQ(take_events(), c.events);
    stop_bench();
  }
}

// The serial-API cable times its bit delays by the counter, unseen in the
// trace: a delay before SCK rises and another before it falls.
TEST_F(LineDriver, ClockPulseThroughTheSerialDriverHoldsBothPhases) {
  open(every_cable[1], "mega328P", 50);
  const uint64_t start = bench_clock.now_ns;
  link_clock_pulse();
  const Events events = take_events();
  EXPECT_GE(bench_clock.now_ns - start, 100000u);
  EXPECT_LT(bench_clock.now_ns - start, 120000u);
  EXPECT_EQ(events, (Events{"line SETRTS", "line CLRRTS"}));
}

TEST_F(LineDriver, NothingOpenDrivesNothing) {
  ASSERT_EQ(start_bench(bench_with("COM1 LPT1", CABLE_STK200, 'L', 1)), 0);
  link_clock_pulse();
  spi_put(0xAC);
  EXPECT_EQ(spi_get(0), 0);
  EXPECT_EQ(spi_get(1), 0);
  tick_wait();
  EXPECT_EQ(readback_get(), 0xFF) << "nothing was queued";
  const uint64_t start = bench_clock.now_ns;
  link_reset_pulse();
  EXPECT_GE(bench_clock.now_ns - start, 30000000u) << "only the 30 ms settle";
  EXPECT_LT(bench_clock.now_ns - start, 31000000u);
  EXPECT_EQ(take_events(), Events{});
}

TEST_F(LineDriver, BitDelayOnTheSerialApiCableCountsMicroseconds) {
  struct {
    uint64_t counter_hz;
    uint16_t delay_loops;
    uint64_t min_ns;
    uint64_t max_ns;
  } const cases[] = {
      {10000000, 0, 0, 0},       // no delay asked: not even a counter read
      {999999, 50, 1000, 1000},  // under 1 MHz the rate truncates to 0
      {10000000, 20, 20000, 22000},
      {1000000, 5, 5000, 7000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.counter_hz << " Hz, " << c.delay_loops);
    open(every_cable[1], "mega328P", c.delay_loops, c.counter_hz);
    const uint64_t start = bench_clock.now_ns;
    tick_wait();
    EXPECT_GE(bench_clock.now_ns - start, c.min_ns);
    EXPECT_LE(bench_clock.now_ns - start, c.max_ns);
    EXPECT_EQ(take_events(), Events{}) << "timed by the counter, not by ports";
    stop_bench();
  }
}

TEST_F(LineDriver, MillisecondWaitIsTimedByTheCounter) {
  struct {
    uint64_t counter_hz;
    uint16_t ms;
    uint64_t min_ns;
    uint64_t max_ns;
  } const cases[] = {
      {10000000, 0, 1000, 1000},  // one counter read
      {10000000, 1, 1000000, 1001000},
      {10000000, 40, 40000000, 40001000},
      {3579545, 20, 19990000, 20001000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ms);
    open(every_cable[4], "mega328P", 3, c.counter_hz);
    const uint64_t start = bench_clock.now_ns;
    wait_ms(c.ms);
    EXPECT_GE(bench_clock.now_ns - start, c.min_ns);
    EXPECT_LE(bench_clock.now_ns - start, c.max_ns);
    stop_bench();
  }
}

TEST_F(LineDriver, TimeBoundsAreKeptOnTheCounter) {
  for (uint64_t counter_hz : {10000000ull, 3579545ull}) {
    SCOPED_TRACE(counter_hz);
    open(every_cable[4], "mega328P", 3, counter_hz);
    const uint64_t start = bench_clock.now_ns;
    const int64_t when = link_time_after_ms(5);
    EXPECT_EQ(link_time_passed(when), 0);
    bench_clock.now_ns = start + 4990000;
    EXPECT_EQ(link_time_passed(when), 0);
    bench_clock.now_ns = start + 5001000;
    EXPECT_EQ(link_time_passed(when), 1);
    EXPECT_EQ(take_events(), Events{}) << "the counter only";
    stop_bench();
  }
}

TEST(ReadbackQueue, HoldsTwoHundredFiftySixAndDropsTheRest) {
  reset_program_state();
  for (int i = 0; i < 257; ++i) readback_put(static_cast<uint8_t>(i ^ 0x5A));
  uint8_t collected[258];
  readback_collect(collected, 258);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(collected[i], static_cast<uint8_t>(i ^ 0x5A)) << i;
  EXPECT_EQ(collected[256], 0xFF) << "the 257th was lost";
  EXPECT_EQ(collected[257], 0xFF);
}

TEST(ReadbackQueue, KeepsOrderAcrossTheWrapAndEmptiesAtReset) {
  reset_program_state();
  for (int i = 0; i < 200; ++i) readback_put(static_cast<uint8_t>(i));
  for (int i = 0; i < 150; ++i) EXPECT_EQ(readback_get(), i);
  for (int i = 200; i < 400; ++i) readback_put(static_cast<uint8_t>(i));
  EXPECT_EQ(line_state.readback_queue.count, 250u);
  for (int i = 150; i < 400; ++i) EXPECT_EQ(readback_get(), static_cast<uint8_t>(i)) << i;
  EXPECT_EQ(readback_get(), 0xFF);
  readback_put(0x12);
  link_reset_pulse();  // nothing open: the queue is emptied all the same
  EXPECT_EQ(readback_get(), 0xFF);
}

}  // namespace

// The SPI bridge's byte stream on the workbench: start-up, escapes, waits,
// reset and clock bytes, block headers, buffering and flush points, drain,
// collection, and closing.
#include <gtest/gtest.h>

#include "tests/link/link_bench.h"
#include "tests/link/spi_bytes.h"

namespace {

// Drives the host's side of the SPI bridge protocol against a simulated bench and checks the exact
// bytes, reads and timing that come out. A typical case starts the bench, opens the link, calls
// the link primitives and compares the recorded events, which taking them also clears. The
// primitives only fill a shared transmit buffer, so nothing shows up as an event until the buffer
// is full, a read needs its answer or `link_send(nullptr, 0)` flushes it. Link, bridge and bench
// state are global, so a bench has to be stopped before the next one starts.
std::string tx_of(const std::vector<uint8_t> &bytes) {
  std::string text = "tx";
  char hex[4];
  for (uint8_t byte : bytes) {
    snprintf(hex, sizeof hex, " %02X", byte);
    text += hex;
  }
  return text;
}

class Bridge : public ::testing::Test {
 protected:
  void TearDown() override { stop_bench(); }
  BenchConfig bench(int16_t revision = 4, uint32_t stale = 0) {
    BenchConfig config = bench_with("COM1 COM2", CABLE_BRIDGE, 'C', 1);
    config.bridge_revision = revision;
    config.stale = stale;
    return config;
  }
  // Opens the bridge on COM1 and drops the start-up's events.
  void open(int16_t revision = 4) {
    ASSERT_EQ(start_bench(bench(revision)), 0);
    LinkSettings settings = settings_for(LINK_BRIDGE, 1);
    LinkMessages messages{};
    ASSERT_EQ(open_link(settings, messages), 0) << text_or_null(messages.notice);
    take_events();
  }
  // Enters programming mode, so that reads return the chip's bytes.
  void programming_enable() {
    link_reset_pulse();
    spi_put_all({0xAC, 0x53, 0x00, 0x00});
  }
};

TEST_F(Bridge, StartUpPulsesDtrShakesHandsAndAsksTheRevision) {
  ASSERT_EQ(start_bench(bench()), 0);
  LinkSettings settings = settings_for(LINK_BRIDGE, 1, 7);
  LinkMessages messages{};
  EXPECT_EQ(open_link(settings, messages), 0);
  EXPECT_EQ(messages.notice, nullptr);
  EXPECT_EQ(link_state.active_adapter, ADAPTER_BRIDGE);
  EXPECT_EQ(bridge_state.bridge_revision, 4);
  EXPECT_EQ(link_state.link_line.flow, SERIAL_FLOW_RTS_CTS);
  Events events = take_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "open COM1");
  events.erase(events.begin());
  // The drain request first, the key past a boot loader; a bridge answers it.
  EXPECT_EQ(events, (Events{"line SETDTR", "line CLRDTR", "tx FF 00", "rx 00", "rx -",
                            "tx FE FF 01 FF 08 07", "rx 01 08", "tx FF 14", "rx 04"}));
  close_link();
  const Events closing = take_events();
  ASSERT_EQ(closing.size(), 3u);
  EXPECT_EQ(closing[0], "tx FF 02");
  EXPECT_EQ(closing[1].substr(0, 3), "rx ");
  EXPECT_EQ(closing[2], "close COM1");
}

TEST_F(Bridge, OldOrSilentFirmwareGetsTheAdvice) {
  struct {
    int16_t bench_revision;  // -1: no answer to the query
    uint16_t revision;
    bool advice;
  } const cases[] = {
      {-1, 0, true}, {0, 0, true}, {3, 3, true}, {4, 4, false}, {9, 9, false}, {254, 254, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bench_revision);
    ASSERT_EQ(start_bench(bench(c.bench_revision)), 0);
    LinkSettings settings = settings_for(LINK_BRIDGE, 1);
    LinkMessages messages{};
    EXPECT_EQ(open_link(settings, messages), 0) << "the link opens all the same";
    EXPECT_EQ(bridge_state.bridge_revision, c.revision);
    EXPECT_EQ(link_adapter().read_block != nullptr, !c.advice);
    EXPECT_EQ(text_or_null(messages.notice),
              c.advice ? "*** Use SPI bridge R4+ for fast operation ***\n" : "(null)");
    stop_bench();
  }
}

TEST_F(Bridge, FailedHandshakeLeavesTheDeviceForClose) {
  struct {
    const char *what;
    BenchCable cable;
    uint32_t bridge_baud;
  } const cases[] = {
      {"nothing answers", CABLE_COM, 115200},
      {"wrong line speed", CABLE_BRIDGE, 57600},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    BenchConfig config = bench_with("COM1 COM2", c.cable, 'C', 2);
    config.bridge_baud = c.bridge_baud;
    ASSERT_EQ(start_bench(config), 0);
    LinkSettings settings = settings_for(LINK_BRIDGE, 2);
    LinkMessages messages{};
    EXPECT_EQ(open_link(settings, messages), 1);
    EXPECT_EQ(text_or_null(messages.notice), "No SPI bridge on the \\\\.\\COM2.\n");
    EXPECT_EQ(link_state.active_adapter, ADAPTER_NONE);
    EXPECT_NE(link_state.serial_handle, INVALID_PLATFORM_HANDLE);
    take_events();
    close_link();
    EXPECT_EQ(take_events(), (Events{"close COM2"})) << "no close command to a stranger";
    stop_bench();
  }
}

// A speed the port refuses (the bench refuses 0) is named, and nothing
// reaches the bridge: it would not understand a line at another speed.
TEST_F(Bridge, RefusedLineSpeedEndsTheOpenBeforeTheStartUp) {
  ASSERT_EQ(start_bench(bench()), 0);
  LinkSettings settings = settings_for(LINK_BRIDGE, 1, 3, 0);
  LinkMessages messages{};
  EXPECT_EQ(open_link(settings, messages), 1);
  EXPECT_EQ(text_or_null(messages.notice), "\\\\.\\COM1 could not be set to 0 baud.\n");
  EXPECT_EQ(messages.fault, nullptr);
  EXPECT_EQ(link_state.active_adapter, ADAPTER_NONE);
  EXPECT_EQ(take_events(), (Events{"open COM1"}));
  close_link();
  EXPECT_EQ(take_events(), (Events{"close COM1"}));
}

TEST_F(Bridge, StaleBytesArePurgedInReadsOfSix) {
  ASSERT_EQ(start_bench(bench(4, 13)), 0);
  LinkSettings settings = settings_for(LINK_BRIDGE, 1);
  LinkMessages messages{};
  EXPECT_EQ(open_link(settings, messages), 0);
  Events reads;
  for (const std::string &event : take_events()) {
    if (event.compare(0, 3, "rx ") == 0 || event.compare(0, 3, "tx ") == 0) {
      reads.push_back(event.substr(0, 3) + std::to_string((event.size() - 2) / 3));
    }
  }
  // The drain request and the read of its answer, which takes a stale byte;
  // two full reads, one of a single byte, then the handshake.
  EXPECT_EQ(reads,
            (Events{"tx 2", "rx 1", "rx 6", "rx 6", "rx 1", "tx 6", "rx 2", "tx 2", "rx 1"}));
}

// The purge ends once the line has been quiet: a six-byte read gives up
// after 10 ms and 1 ms a byte, not after the link's read time-out of 106 ms.
// The handshake follows the 10 ms start-up wait and that one quiet read.
TEST_F(Bridge, PurgeEndsOnceTheLineIsQuiet) {
  for (uint32_t stale : {0u, 5u, 13u}) {
    SCOPED_TRACE(stale);
    ASSERT_EQ(start_bench(bench(4, stale)), 0);
    LinkSettings settings = settings_for(LINK_BRIDGE, 1);
    LinkMessages messages{};
    EXPECT_EQ(open_link(settings, messages), 0);
    uint64_t pulse_us = 0, hello_us = 0;
    for (const TimedEvent &event : take_timed_events()) {
      if (event.text == "line CLRDTR") pulse_us = event.us;
      if (event.text.compare(0, 5, "tx FE") == 0) hello_us = event.us;
    }
    EXPECT_GE(hello_us - pulse_us, 26000u);
    EXPECT_LE(hello_us - pulse_us, 27000u);
    EXPECT_EQ(link_state.active_adapter, ADAPTER_BRIDGE);
    stop_bench();
  }
}

TEST_F(Bridge, DeviceThatNeverStopsSendingFailsTheHandshakeInBoundedTime) {
  ASSERT_EQ(start_bench(bench(4, 1000000)), 0);
  LinkSettings settings = settings_for(LINK_BRIDGE, 1);
  LinkMessages messages{};
  EXPECT_EQ(open_link(settings, messages), 1);
  EXPECT_EQ(text_or_null(messages.notice), "No SPI bridge on the \\\\.\\COM1.\n");
  EXPECT_EQ(link_state.active_adapter, ADAPTER_NONE);
  const Events events = take_events();
  // Neither the drain request's read, the first, nor the handshake's, the last.
  const size_t purge_reads = only(events, "rx ").size() - 2;
  EXPECT_GE(purge_reads * 6, BRIDGE_PURGE_MAX_BYTES);
  EXPECT_LE(purge_reads * 6, BRIDGE_PURGE_MAX_BYTES + 6);
  EXPECT_LT(bench_clock.now_ns, 2000000000u) << "about a second at most";
  close_link();
}

TEST_F(Bridge, PurgeStopsAfterAboutASecondOnASlowLine) {
  BenchConfig config = bench(4, 1000000);
  config.bridge_baud = 9600;
  ASSERT_EQ(start_bench(config), 0);
  LinkSettings settings = settings_for(LINK_BRIDGE, 1, 3, 9600);
  LinkMessages messages{};
  EXPECT_EQ(open_link(settings, messages), 1);
  // 4096 bytes would take over four seconds at 9600 baud.
  EXPECT_LT(only(take_events(), "rx ").size() * 6, BRIDGE_PURGE_MAX_BYTES);
  EXPECT_GE(bench_clock.now_ns, 1000000000u);
  EXPECT_LT(bench_clock.now_ns, 1300000000u);
}

TEST_F(Bridge, PrimitivesBecomeStreamBytes) {
  struct {
    const char *what;
    void (*action)();
    std::vector<uint8_t> bytes;
  } const cases[] = {
      {"data byte", [] { spi_put(0x12); }, {0x12}},
      {"0xFE is plain data", [] { spi_put(0xFE); }, {0xFE}},
      {"0xFF is doubled", [] { spi_put(0xFF); }, {0xFF, 0xFF}},
      {"wait of 40 ms", [] { wait_ms(40); }, {0xFF, 0x05, 0x28}},
      {"wait of 0 ms", [] { wait_ms(0); }, {0xFF, 0x05, 0x00}},
      {"wait of 255 ms", [] { wait_ms(255); }, {0xFF, 0x05, 0xFF}},
      // Longer waits than one command holds are split, not cut short.
      {"wait of 300 ms", [] { wait_ms(300); }, {0xFF, 0x05, 0xFF, 0xFF, 0x05, 0x2D}},
      {"reset pulse", [] { link_reset_pulse(); }, {0xFF, 0x05, 0x0A, 0xFF, 0x06, 0xFF, 0x05, 0x1E}},
      {"clock pulse", [] { link_clock_pulse(); }, {0xFF, 0x07}},
      {"deferred read", [] { spi_get(1); }, {0xFF, 0x04}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    open();
    const uint64_t start = bench_clock.now_ns;
    c.action();
    EXPECT_EQ(bench_clock.now_ns, start) << "buffered: the host neither waits nor writes";
    EXPECT_EQ(take_events(), Events{});
    EXPECT_EQ(bridge_state.link_tx_count, c.bytes.size());
    stream_send(nullptr, 0);
    EXPECT_EQ(take_events(), Events{tx_of(c.bytes)});
    stop_bench();
  }
}

TEST_F(Bridge, ImmediateReadFlushesAndTakesItsByte) {
  open();
  programming_enable();
  spi_put(0x30);
  spi_put(0x00);
  spi_put(0x00);
  EXPECT_EQ(spi_get(0), 0x1E);
  const Events events = take_events();
  ASSERT_EQ(events.size(), 2u);
  // One write carries all 17 bytes: 8 of the reset pulse, 4 of Programming Enable, 3 of the
  // command and the FF 04 that asks for the answer. The read adds FF 04 to the buffer before
  // flushing it.
  EXPECT_EQ(events[0], tx_of({0xFF, 0x05, 0x0A, 0xFF, 0x06, 0xFF, 0x05, 0x1E, 0xAC, 0x53, 0x00,
                              0x00, 0x30, 0x00, 0x00, 0xFF, 0x04}));
  EXPECT_EQ(events[1], "rx 1E");
}

// After 256 bytes without an answer the link queues a drain request of its
// own, which moves the window when it is answered.
TEST_F(Bridge, FullBufferGoesOutAtOnceAndTheRestAtTheNextRead) {
  open();
  for (int i = 0; i < 300; ++i) spi_put(0x11);
  Events events = take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], tx_of(std::vector<uint8_t>(256, 0x11)));
  EXPECT_EQ(bridge_state.link_tx_count, 46u);
  link_flush();
  events = take_events();
  std::vector<uint8_t> rest = {0xFF, 0x00};
  rest.insert(rest.end(), 44, 0x11);
  rest.push_back(0xFF);
  rest.push_back(0x00);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], tx_of(rest));
  EXPECT_EQ(events.back(), "rx 00 00");
  EXPECT_EQ(bridge_state.link_tx_count, 0u);
}

// The write time-out leaves room for a whole buffer on a slow line.
TEST_F(Bridge, FullBufferGoesOutWholeAt4800Baud) {
  BenchConfig config = bench();
  config.bridge_baud = 4800;
  ASSERT_EQ(start_bench(config), 0);
  LinkSettings settings = settings_for(LINK_BRIDGE, 1, 3, 4800);
  LinkMessages messages{};
  ASSERT_EQ(open_link(settings, messages), 0) << text_or_null(messages.notice);
  take_events();
  for (int i = 0; i < 256; ++i) spi_put(0x11);
  EXPECT_EQ(take_events(), Events{tx_of(std::vector<uint8_t>(256, 0x11))});
  EXPECT_EQ(bridge_state.link_tx_count, 0u);
}

TEST_F(Bridge, DrainDropsLateAnswersUntilItsZero) {
  open();
  programming_enable();
  spi_put_all({0x30, 0x00, 0x01});
  spi_get(1);  // its answer, 0x95, comes back before the drain's 0x00
  link_flush();
  EXPECT_EQ(only(take_events(), "rx "), (Events{"rx 95 00"}));
}

TEST_F(Bridge, DrainGivesUpAfterFiftySilentReads) {
  // A line on which nothing answers, taken for a bridge: the drain's zero
  // never comes.
  ASSERT_EQ(start_bench(bench_with("COM1 COM2", CABLE_COM, 'C', 1)), 0);
  LinkSettings settings = settings_for(LINK_BRIDGE, 2);
  LinkMessages messages{};
  ASSERT_EQ(open_link(settings, messages), 1);
  take_events();
  const uint64_t start = bench_clock.now_ns;
  stream_drain();
  const Events events = take_events();
  EXPECT_EQ(events.front(), "tx FF 00");
  EXPECT_EQ(only(events, "rx "), Events(50, "rx -"));
  // Each read waits its 101 ms.
  EXPECT_GE(bench_clock.now_ns - start, 50 * 101000000ull);
  EXPECT_LT(bench_clock.now_ns - start, 50 * 103000000ull);
}

TEST_F(Bridge, DrainElsewhereSendsNothing) {
  ASSERT_EQ(start_bench(bench_with("COM1 LPT1", CABLE_STK200, 'L', 1)), 0);
  LinkSettings settings = settings_for(LINK_LPT, 1);
  LinkMessages messages{};
  ASSERT_EQ(open_link(settings, messages), 0);
  take_events();
  link_flush();
  EXPECT_EQ(take_events(), Events{});
}

BlockRead block_of(BlockMemory memory, uint32_t address, uint32_t count) {
  return BlockRead{memory, address, count, {}, 0};
}

// A block read's request: its prefix instruction, then five raw bytes: the
// command, the address low byte first (of words in flash) and the count
// (words in flash, 0 for 256).
TEST_F(Bridge, BlockRequestsAreFiveRawBytes) {
  BlockRead prefixed = block_of(BLOCK_FLASH, 0x20000, 256);
  prefixed.prefix = {0x4D, 0x00, 0x01, 0x00};
  prefixed.prefixed = 1;
  struct {
    const char *what;
    BlockRead block;
    std::vector<uint8_t> request;
  } const cases[] = {
      {"256 flash bytes at 0x1F00",
       block_of(BLOCK_FLASH, 0x1F00, 256),
       {0xFF, 0x11, 0x80, 0x0F, 0x80}},
      {"256 EEPROM bytes at 0x100",
       block_of(BLOCK_EEPROM, 0x100, 256),
       {0xFF, 0x12, 0x00, 0x01, 0x00}},
      {"128 EEPROM bytes at 0", block_of(BLOCK_EEPROM, 0, 128), {0xFF, 0x12, 0x00, 0x00, 0x80}},
      {"0xFF in the address is not doubled",
       block_of(BLOCK_EEPROM, 0x00FF, 0xFF),
       {0xFF, 0x12, 0xFF, 0x00, 0xFF}},
      {"the extended address first",
       prefixed,
       {0x4D, 0x00, 0x01, 0x00, 0xFF, 0x11, 0x00, 0x00, 0x80}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    open();
    std::vector<uint8_t> data(c.block.count);
    bridge_read_block(c.block, BlockRead{}, data.data());
    const Events events = take_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], tx_of(c.request));
    stop_bench();
  }
}

TEST_F(Bridge, BlockReadsCollectEveryAnswerInOneRead) {
  open();
  programming_enable();
  std::vector<uint8_t> block(256, 0x00);
  bridge_read_block(block_of(BLOCK_FLASH, 0x1F00, 256), BlockRead{}, block.data());
  EXPECT_EQ(block, std::vector<uint8_t>(256, 0xFF)) << "an erased chip";
  const Events reads = only(take_events(), "rx ");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].size(), 2 + 3 * 256u);
}

// Two EEPROM rows of 128 with their first bytes set, for the read-ahead cases.
void write_eeprom_marks() {
  for (uint8_t address : std::initializer_list<uint8_t>{0x00, 0x80}) {
    for (uint8_t byte :
         {uint8_t{0xC0}, uint8_t{0x00}, address, static_cast<uint8_t>(0x40 | (address >> 7))}) {
      spi_put(byte);
    }
    wait_ms(10);
  }
  stream_send(nullptr, 0);
}

// The next block's request goes out with the flush of the current block's
// collection, its answers follow those of the current block, and reading
// it sends nothing more.
TEST_F(Bridge, NextBlockIsRequestedBeforeTheCurrentIsCollected) {
  open();
  programming_enable();
  write_eeprom_marks();
  take_events();
  std::vector<uint8_t> first(128), second(128);
  bridge_read_block(block_of(BLOCK_EEPROM, 0, 128), block_of(BLOCK_EEPROM, 0x80, 128),
                    first.data());
  Events events = take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], tx_of({0xFF, 0x12, 0x00, 0x00, 0x80, 0xFF, 0x12, 0x80, 0x00, 0x80}));
  EXPECT_EQ(events[1].size(), 2 + 3 * 128u);
  EXPECT_EQ(first[0], 0x40);
  bridge_read_block(block_of(BLOCK_EEPROM, 0x80, 128), BlockRead{}, second.data());
  events = take_events();
  ASSERT_EQ(events.size(), 1u) << "nothing more to send";
  EXPECT_EQ(events[0].size(), 2 + 3 * 128u);
  EXPECT_EQ(second[0], 0x41);
  // Taken once: the same block again is requested again.
  bridge_read_block(block_of(BLOCK_EEPROM, 0x80, 128), BlockRead{}, second.data());
  events = take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], tx_of({0xFF, 0x12, 0x80, 0x00, 0x80}));
  EXPECT_EQ(second[0], 0x41);
}

// A block sent ahead that is not the one asked for next, or not asked for
// at all: its answers are read and dropped before the next answer is taken.
TEST_F(Bridge, AnswersOfABlockSentAheadAndNotTakenAreDropped) {
  struct {
    const char *what;
    uint8_t (*next_read)();
  } const cases[] = {
      {"another block",
       [] {
         uint8_t block[128] = {};
         bridge_read_block(block_of(BLOCK_EEPROM, 0, 128), BlockRead{}, block);
         return block[0];
       }},
      {"the same address in flash",
       [] {
         uint8_t block[128] = {};
         bridge_read_block(block_of(BLOCK_FLASH, 0x80, 128), BlockRead{}, block);
         spi_put_all({0xA0, 0x00, 0x00});
         return spi_get(0);
       }},
      {"an immediate read",
       [] {
         spi_put_all({0xA0, 0x00, 0x00});
         return spi_get(0);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    open();
    programming_enable();
    write_eeprom_marks();
    uint8_t block[128] = {};
    bridge_read_block(block_of(BLOCK_EEPROM, 0x80, 128), block_of(BLOCK_EEPROM, 0x80, 128), block);
    EXPECT_EQ(block[0], 0x41);
    EXPECT_EQ(c.next_read(), 0x40) << "the byte at 0, not one of the block ahead";
    link_flush();
    EXPECT_EQ(only(take_events(), "rx ").back(), "rx 00") << "nothing left in the stream";
    stop_bench();
  }
}

TEST_F(Bridge, PageBytesGoRawAfterTheirHeader) {
  open();
  std::vector<uint8_t> page(128);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(0xC0 + i);  // 0xFF at 63
  bridge_load_page(0x100, page.data(), static_cast<uint32_t>(page.size()));
  stream_send(nullptr, 0);
  std::vector<uint8_t> expected = {0xFF, 0x13, 0x80, 0x00, 0x40};
  expected.insert(expected.end(), page.begin(), page.end());
  expected.insert(expected.end(), {0xFF, 0x00});  // the window's drain request
  EXPECT_EQ(take_events(), Events{tx_of(expected)});
}

TEST_F(Bridge, ShortCollectionIsAllFF) {
  open();
  programming_enable();
  for (int i = 0; i < 3; ++i) {
    spi_put_all({0x30, 0x00});
    spi_put(static_cast<uint8_t>(i));
    spi_get(1);
  }
  // Filled with values other than FF, so that a place left untouched would be noticed.
  uint8_t answers[5] = {1, 2, 3, 4, 5};
  readback_collect(answers, 5);  // three answers for five places
  // The three answers that did arrive are given up too: the caller gets a whole block or FF
  // throughout, never a mix.
  for (uint8_t answer : answers) EXPECT_EQ(answer, 0xFF);
}

TEST_F(Bridge, DeferredReadsComeBackInOrder) {
  open();
  programming_enable();
  for (int i = 0; i < 3; ++i) {
    spi_put_all({0x30, 0x00});
    spi_put(static_cast<uint8_t>(i));
    // A deferred read returns 0x00 as a placeholder; the real byte comes only with the collection,
    // which must ask for as many bytes as reads were deferred.
    EXPECT_EQ(spi_get(1), 0x00);
  }
  uint8_t answers[3] = {};
  readback_collect(answers, 3);
  EXPECT_EQ(answers[0], 0x1E);
  EXPECT_EQ(answers[1], 0x95);
  EXPECT_EQ(answers[2], 0x0F);
}

}  // namespace

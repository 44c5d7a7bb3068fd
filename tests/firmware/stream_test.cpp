// The bridge firmware, run on the simulated board, against the bench's model
// of the bridge: the same host byte streams must bring the same answers and
// leave the chip in the same state. Where the firmware has a behaviour of its
// own (its SCK speeds, the cut-off of a broken command, its flow control),
// the firmware alone is checked against the bench target's timing.
#include <gtest/gtest.h>

#include "firmware/sim/board.h"
#include "tests/firmware/board_fixture.h"

namespace {

constexpr ChipSetup MEGA328_1MHZ = {"mega328P", 1000000, 1};
constexpr ChipSetup MEGA328_16MHZ = {"mega328P", 16000000, 1};
constexpr ChipSetup MEGA2560_16MHZ = {"mega2560", 16000000, 1};
constexpr uint8_t FASTEST = 0;
constexpr uint8_t DEFAULT_SPEED = 3;

// Handshake and Programming Enable: answers 01 08 and the echo 53.
Bytes start(uint8_t delay) { return hello(delay) + enter_programming(); }
const Bytes STARTED = {0x01, 0x08, 0x53};

Bytes erase() { return data({0xAC, 0x80, 0x00, 0x00}) + wait_ms(10); }

// A page of 64 words at word address 0x40, a third of it 0xFF, sent raw.
Bytes test_page() {
  Bytes page;
  for (int i = 0; i < 128; ++i) page.push_back(i % 3 == 0 ? 0xFF : static_cast<uint8_t>(i));
  return page;
}

Bytes write_test_page() {
  return block(0x13, 0x40, 64) + test_page() + data({0x4C, 0x00, 0x40, 0x00}) + wait_ms(5) +
         block(0x11, 0x40, 64);
}

// Programming Enable attempts as the host makes them: twice, then with an
// extra SCK pulse after each failure.
Bytes attempts() {
  const Bytes attempt = data({0xAC, 0x53}) + READ + data({0x00});
  return Bytes{0xFF, 0x05, 0x0A, 0xFF, 0x06, 0xFF, 0x05, 0x1E} + attempt + attempt + attempt +
         CLOCK + attempt + CLOCK + attempt + CLOCK;
}

Bytes range(uint32_t first, uint32_t count) {
  Bytes out;
  for (uint32_t i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(first + i));
  return out;
}

struct StreamCase {
  const char *what;
  ChipSetup chip;
  int16_t revision;  // the model's
  FirmwareRun board;
  Bytes stream;
  Bytes expected;  // empty: the model's answers decide alone
};

TEST(FirmwareAgainstModel, SameStreamsSameAnswersSameChip) {
  const StreamCase cases[] = {
      {"handshake, revision and close",
       MEGA328_1MHZ,
       4,
       BOARD_16MHZ,
       hello(DEFAULT_SPEED) + REVISION + CLOSE,
       {0x01, 0x08, 0x04, 0x00}},
      {"signature by single reads at the default speed", MEGA328_1MHZ, 4, BOARD_16MHZ,
       start(DEFAULT_SPEED) + read_instruction(0x30, 0, 0) + read_instruction(0x30, 0, 1) +
           read_instruction(0x30, 0, 2) + DRAIN,
       STARTED + Bytes{0x1E, 0x95, 0x0F, 0x00}},
      {"flash block, then the same words byte by byte", MEGA328_16MHZ, 4, BOARD_16MHZ,
       start(FASTEST) + block(0x11, 0x10, 8) + read_instruction(0x20, 0, 0x10) +
           read_instruction(0x28, 0, 0x10) + read_instruction(0x20, 0, 0x11) +
           read_instruction(0x28, 0, 0x11),
       STARTED + range(0x21, 16) + range(0x21, 4)},
      {"EEPROM block of 256 asked for as 0", MEGA328_16MHZ, 4, BOARD_16MHZ,
       start(FASTEST) + block(0x12, 0x100, 0), STARTED + range(0x101, 256)},
      {"blocks asked for before the answers of the last have come", MEGA328_16MHZ, 4, BOARD_16MHZ,
       start(FASTEST) + block(0x11, 0, 128) + block(0x11, 128, 128) + block(0x12, 0, 0) + DRAIN,
       STARTED + range(1, 256) + range(0x101, 256) + range(1, 256) + Bytes{0x00}},
      {"erase, page load with raw 0xFF bytes, page write, read back", MEGA328_16MHZ, 4, BOARD_16MHZ,
       start(FASTEST) + erase() + write_test_page(), STARTED + test_page()},
      {"EEPROM bytes 0x55 and 0xFF written, 0xFF as address", MEGA328_16MHZ, 4, BOARD_16MHZ,
       start(FASTEST) + data({0xC0, 0x00, 0x10, 0x55}) + wait_ms(10) +
           read_instruction(0xA0, 0, 0x10) + data({0xC0, 0x00, 0x10, 0xFF}) + wait_ms(10) +
           read_instruction(0xA0, 0, 0x10) + read_instruction(0xA0, 0, 0xFF),
       STARTED + Bytes{0x55, 0xFF, 0x00}},
      {"fuse and lock bits written and read", MEGA328_16MHZ, 4, BOARD_16MHZ,
       start(FASTEST) + data({0xAC, 0xA8, 0x00, 0xD1}) + wait_ms(10) +
           data({0xAC, 0xE0, 0x00, 0xFC}) + wait_ms(10) + read_instruction(0x58, 0x08, 0) +
           read_instruction(0x58, 0, 0) + DRAIN,
       STARTED + Bytes{0xD1, 0xFC, 0x00}},
      {"answers before a drain, unknown commands skipped", MEGA328_16MHZ, 4, BOARD_16MHZ,
       start(FASTEST) + read_instruction(0x30, 0, 1) + Bytes{0xFF, 0x33} +
           read_instruction(0x30, 0, 2) + DRAIN + Bytes{0xFF, 0x09} + DRAIN,
       STARTED + Bytes{0x95, 0x0F, 0x00, 0x00}},
      {"a chip out of step caught by clock pulses",
       {"mega328P", 16000000, 4},
       4,
       BOARD_16MHZ,
       hello(FASTEST) + attempts() + read_instruction(0x30, 0, 0),
       {}},
      {"extended address on an ATmega2560", MEGA2560_16MHZ, 4, BOARD_16MHZ,
       start(FASTEST) + data({0x4D, 0x00, 0x01, 0x00}) + block(0x11, 0, 4) +
           data({0x4D, 0x00, 0x00, 0x00}) + block(0x11, 0, 2),
       STARTED + range(0x20001, 8) + range(1, 4)},
      {"revision 3: block codes unknown, their arguments data",
       MEGA328_16MHZ,
       3,
       {"16MHz-r3", 16000000, 0, 0, 0, 0, 0},
       start(FASTEST) + REVISION + block(0x11, 0, 2) + read_instruction(0x30, 0, 0) + DRAIN,
       {}},
      {"8 MHz board",
       MEGA328_16MHZ,
       4,
       {"8MHz", 8000000, 0, 0, 0, 0, 0},
       start(FASTEST) + erase() + write_test_page(),
       STARTED + test_page()},
      {"1 MHz chip at the default speed", MEGA328_1MHZ, 4, BOARD_16MHZ,
       start(DEFAULT_SPEED) + erase() + write_test_page(), STARTED + test_page()},
      {"1 MHz chip, bit-banged 8 us phases", MEGA328_1MHZ, 4, BOARD_16MHZ,
       start(8) + erase() + write_test_page(), STARTED + test_page()},
      {"lines let go by close: a read brings 0xFF", MEGA328_16MHZ, 4, BOARD_16MHZ,
       start(FASTEST) + CLOSE + read_instruction(0x30, 0, 0), STARTED + Bytes{0x00, 0xFF}},
  };
  for (const StreamCase &c : cases) {
    SCOPED_TRACE(c.what);
    ChipAfter model_chip, firmware_chip;
    const Bytes model = run_model(c.chip, c.revision, c.stream, model_chip);
    const Bytes firmware = run_firmware(c.chip, c.board, c.stream, firmware_chip);
    if (!c.expected.empty()) {
      EXPECT_EQ(model, c.expected);
    }
    EXPECT_EQ(firmware, model);
    EXPECT_TRUE(firmware_chip.flash == model_chip.flash) << "flash differs";
    EXPECT_TRUE(firmware_chip.eeprom == model_chip.eeprom) << "EEPROM differs";
    EXPECT_EQ(Bytes(firmware_chip.fuses, firmware_chip.fuses + 4),
              Bytes(model_chip.fuses, model_chip.fuses + 4));
  }
}

// The handshake's speed byte against the target's clock: SCK phases shorter
// than two target clocks (three from 12 MHz) are not seen, and the chip
// never echoes Programming Enable.
TEST(FirmwareSckSpeed, PhasesTooShortForTheTargetFailIt) {
  struct {
    uint32_t target_hz;
    uint8_t delay;
    bool answers;
  } const cases[] = {
      {16000000, 0, true},  // SPI unit, 2 MHz
      {1000000, 3, true},   // SPI unit, 125 kHz: the default suits a factory-fresh chip
      {1000000, 2, false},  // 500 kHz: 1 us phases, a 1 MHz chip needs 2
      {1000000, 4, true},   // bit-banged, 4 us phases
      {128000, 3, false},   // 4 us phases, a 128 kHz chip needs 15.6
      {128000, 20, true},   // bit-banged, 20 us phases
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.target_hz << " Hz target, speed byte " << int(c.delay));
    ChipAfter chip;
    const Bytes answers = run_firmware({"mega328P", c.target_hz, 1}, BOARD_16MHZ,
                                       start(c.delay) + read_instruction(0x30, 0, 0), chip);
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[2] == 0x53 && answers[3] == 0x1E, c.answers);
  }
}

// A command whose bytes stop coming is dropped after 200 ms of quiet, so the
// next run's handshake is understood; shorter pauses inside a command are
// waited out.
TEST(FirmwareCutOff, CommandLeftIncompleteIsDroppedAfterQuiet) {
  const Bytes cut = start(FASTEST) + block(0x13, 0x40, 64) + range(0, 10);
  const Bytes again = hello(FASTEST) + REVISION;
  struct {
    uint32_t pause_ms;
    Bytes expected;
  } const cases[] = {
      {300, STARTED + Bytes{0x01, 0x08, 0x04}}, {50, STARTED},  // the handshake went into the page
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "pause of " << c.pause_ms << " ms");
    ChipAfter chip;
    const FirmwareRun run = {"16MHz", 16000000, 0, cut.size(), c.pause_ms, 0, 0};
    EXPECT_EQ(run_firmware(MEGA328_16MHZ, run, cut + again, chip), c.expected);
  }
}

// A 32 KiB image, and the stream that writes it page by page at the
// default speed after an erase.
Bytes test_image() {
  Bytes image(32768);
  uint64_t seed = 0x2545F4914F6CDD1Dull;
  for (uint8_t &byte : image) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    byte = static_cast<uint8_t>(seed);
  }
  return image;
}

Bytes write_image(const Bytes &image) {
  Bytes stream = start(DEFAULT_SPEED) + erase();
  for (uint32_t page = 0; page < 256; ++page) {
    const uint16_t word = static_cast<uint16_t>(page * 64);
    stream =
        stream + block(0x13, word, 64) +
        Bytes(image.begin() + ptrdiff_t{page} * 128, image.begin() + ptrdiff_t{page} * 128 + 128) +
        data({0x4C, static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word), 0x00}) +
        wait_ms(5);
  }
  return stream + DRAIN;
}

// 32 KiB written to a 1 MHz chip page by page at the default speed: the
// bridge takes far longer per page than the line does, the host keeps the
// line full, and CTS holds it back. An adapter may start a few more bytes
// after CTS drops; the ring leaves room for 64, and no more.
TEST(FirmwareFlowControl, FullSpeedWriteToASlowChipLosesNothing) {
  const Bytes image = test_image();
  const Bytes stream = write_image(image);
  struct {
    uint32_t cts_lag;
    uint8_t no_cts;
    bool intact;
  } const cases[] = {{0, 0, true}, {60, 0, true}, {150, 0, false}, {0, 1, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.cts_lag << " bytes after CTS drops" << (c.no_cts ? ", CTS ignored" : ""));
    ChipAfter chip;
    BoardStats stats = {};
    const FirmwareRun run = {"16MHz", 16000000, c.cts_lag, 0, 0, c.no_cts, 0};
    const Bytes answers = run_firmware(MEGA328_1MHZ, run, stream, chip, &stats);
    EXPECT_EQ(chip.flash == image, c.intact);
    ASSERT_TRUE(stats.has_ring_counter);
    // Every byte the UART took either found room in the ring or is counted.
    if (!c.intact) {
      EXPECT_GT(stats.ring_dropped_bytes, 0u);
      continue;
    }
    EXPECT_EQ(stats.ring_dropped_bytes, 0u);
    EXPECT_EQ(answers, STARTED + Bytes{0x00});
    EXPECT_EQ(stats.host_bytes, stream.size());
    EXPECT_GT(stats.cts_stops, 100u);
    // Every stop but one near the end found the adapter with bytes to spare.
    EXPECT_LE(stats.late_bytes, c.cts_lag * stats.cts_stops);
    EXPECT_GE(stats.late_bytes, c.cts_lag * (stats.cts_stops - 1));
  }
}

// A USB serial chip hands the board's bytes to the host when its latency
// timer runs out: the answers of a handshake and of a revision query asked
// for 20 ms later arrive at the next multiples of the latency.
TEST(BoardUsbLatency, AnswersArriveInPacketsAtMultiplesOfTheLatency) {
  constexpr uint64_t MS = 1000000;
  const Bytes stream = hello(FASTEST) + REVISION;
  struct {
    uint32_t latency_ms;
    uint64_t hello_at, revision_at;  // packet times; unused without latency
  } const cases[] = {{0, 0, 0}, {5, 5 * MS, 25 * MS}, {16, 16 * MS, 32 * MS}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.latency_ms << " ms latency");
    ChipAfter chip;
    std::vector<uint64_t> arrivals;
    const FirmwareRun run = {"16MHz", 16000000, 0, hello(FASTEST).size(), 20, 0, c.latency_ms};
    EXPECT_EQ(run_firmware(MEGA328_16MHZ, run, stream, chip, nullptr, &arrivals),
              (Bytes{0x01, 0x08, 0x04}));
    ASSERT_EQ(arrivals.size(), 3u);
    if (c.latency_ms == 0) {
      // As soon as the line has carried them: the firmware's start-up, the
      // handshake's bytes and the answers take some 2 ms.
      EXPECT_LT(arrivals[1], 3 * MS);
      EXPECT_GT(arrivals[2], 20 * MS);
      EXPECT_LT(arrivals[2], 23 * MS);
      continue;
    }
    // Taken at the fixture's first step at or after the packet's time.
    const auto at = [](uint64_t arrival, uint64_t packet) {
      return arrival >= packet && arrival < packet + MS / 10;
    };
    EXPECT_TRUE(at(arrivals[0], c.hello_at)) << arrivals[0];
    EXPECT_TRUE(at(arrivals[1], c.hello_at)) << arrivals[1];  // both bytes in one packet
    EXPECT_TRUE(at(arrivals[2], c.revision_at)) << arrivals[2];
  }
}

// The same write through an adapter that ignores CTS: the ring runs full.
// The bridge then lets the target go and follows nothing more of the stream
// until a handshake, which it answers with the lost-bytes mark once; after
// that it works as before. No page holds anything but the image's bytes or
// the erased state, and the fuses are as they were.
TEST(FirmwareLostBytes, FullRingStopsTheBridgeUntilTheNextHandshake) {
  const Bytes image = test_image();
  const Bytes stream =
      write_image(image) + hello(FASTEST) + REVISION + read_instruction(0x30, 0, 0);
  ChipAfter before, chip;
  run_firmware(MEGA328_1MHZ, BOARD_16MHZ, start(DEFAULT_SPEED), before);
  BoardStats stats = {};
  const FirmwareRun run = {"16MHz", 16000000, 0, 0, 0, 1, 0};
  const Bytes answers = run_firmware(MEGA328_1MHZ, run, stream, chip, &stats);
  // The read after the handshake finds the target let go.
  EXPECT_EQ(answers, STARTED + (Bytes{0x03, 0x08, 0x04, 0xFF}));
  EXPECT_GT(stats.ring_dropped_bytes, 0u);
  EXPECT_EQ(stats.reset_held, 0);
  EXPECT_EQ(Bytes(chip.fuses, chip.fuses + 4), Bytes(before.fuses, before.fuses + 4));
  uint32_t written = 0;
  for (uint32_t page = 0; page < 256; ++page) {
    const auto at = ptrdiff_t{page} * 128;
    const Bytes got(chip.flash.begin() + at, chip.flash.begin() + at + 128);
    const bool erased = got == Bytes(128, 0xFF);
    EXPECT_TRUE(erased || got == Bytes(image.begin() + at, image.begin() + at + 128))
        << "page " << page;
    written += erased ? 0 : 1;
  }
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, 256u);
}

// A host that goes quiet with the target held (killed, unplugged) leaves it
// held for about a second; then the bridge lets it go, whether it was
// between commands or inside one that the cut-off dropped. A read after the
// pause shows it: the signature byte while held, 0xFF once let go.
TEST(FirmwareQuietRelease, TargetLetGoAfterASecondWithoutBytes) {
  const Bytes held = start(FASTEST);
  const Bytes cut = start(FASTEST) + block(0x13, 0x40, 64) + range(0, 10);
  struct {
    const char *what;
    Bytes before;
    uint32_t pause_ms;
    Bytes after;  // what the stream after the pause brings
    uint8_t reset_held;
  } const cases[] = {
      {"between commands, 0.6 s", held, 600, read_instruction(0x30, 0, 0), 1},
      {"between commands, 1.3 s", held, 1300, read_instruction(0x30, 0, 0), 0},
      {"command cut off, 1.5 s", cut, 1500, hello(FASTEST) + read_instruction(0x30, 0, 0), 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes after = c.after;
    const Bytes stream = c.before + after;
    ChipAfter chip;
    BoardStats stats = {};
    const FirmwareRun run = {"16MHz", 16000000, 0, c.before.size(), c.pause_ms, 0, 0};
    const Bytes answers = run_firmware(MEGA328_16MHZ, run, stream, chip, &stats);
    ASSERT_GE(answers.size(), 4u);
    EXPECT_EQ(answers.back(), c.reset_held ? 0x1E : 0xFF);
    EXPECT_EQ(stats.reset_held, c.reset_held);
  }
}

}  // namespace

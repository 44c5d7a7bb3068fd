// The Arduino boards on a COM port: the ArduinoISP sketch driving the chip
// over SPI, and the boot loaders programming the board's own chip, each
// talked to in STK500 version 1 requests through platform.h as a host
// would, with the board's auto-reset on opening the port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/clock.h"
#include "bench/target.h"
#include "bench_test_util.h"
#include "platform/platform.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t INSYNC = 0x14, OK = 0x10, EOP = 0x20;

Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes pattern(size_t n, uint8_t seed) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
  return out;
}

// 'B' with the fields the sketch reads: page size and EEPROM size.
Bytes set_device(uint16_t page, uint16_t eeprom) {
  Bytes b(22, 0);
  b[0] = 'B';
  b[1] = 0x86;
  b[13] = static_cast<uint8_t>(page >> 8);
  b[14] = static_cast<uint8_t>(page);
  b[15] = static_cast<uint8_t>(eeprom >> 8);
  b[16] = static_cast<uint8_t>(eeprom);
  b[21] = EOP;
  return b;
}

Bytes load_address(uint16_t word) {
  return {'U', static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), EOP};
}

Bytes program_page(char memory, const Bytes &data) {
  Bytes b = {'d', static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size()),
             static_cast<uint8_t>(memory)};
  return b + data + Bytes{EOP};
}

Bytes read_page(char memory, uint16_t length) {
  return {'t', static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
          static_cast<uint8_t>(memory), EOP};
}

Bytes framed(const Bytes &data) { return Bytes{INSYNC} + data + Bytes{OK}; }

class ArduinoBoardTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (handle != INVALID_PLATFORM_HANDLE) serial_close(handle);
    bench_reset();
  }

  void start(BenchCable cable, BenchBootLoader boot, const char *target = "mega328P") {
    BenchConfig config = bench_with(cable, "COM3");
    config.com_present[3] = 1;
    config.boot_loader = boot;
    snprintf(config.target, sizeof config.target, "%s", target);
    ASSERT_EQ(bench_start(config), 0);
  }

  void open(uint32_t baud) {
    handle = serial_open(3, ACCESS_READ | ACCESS_WRITE);
    ASSERT_NE(handle, INVALID_PLATFORM_HANDLE);
    opened_us = clock_now_us();
    ASSERT_NE(serial_set_line(handle, SerialLine{baud, SERIAL_FLOW_NONE}), 0);
  }

  // Writes a request and reads up to `count` answer bytes within `timeout_ms`.
  Bytes exchange(const Bytes &request, uint32_t count, uint32_t timeout_ms = 500) {
    SerialTimeouts timeouts = {};
    timeouts.read_ms = timeout_ms;
    serial_set_timeouts(handle, timeouts);
    uint32_t done = 0;
    if (!request.empty())
      serial_write(handle, request.data(), static_cast<uint32_t>(request.size()), &done);
    Bytes answer(count);
    serial_read(handle, answer.data(), count, &done);
    answer.resize(done);
    return answer;
  }

  // Sync requests until the board answers one, as a host gets past a reset;
  // the answers to the requests a busy board kept are read away.
  uint64_t sync_after_us() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (exchange({'0', EOP}, 2, 50) != Bytes{INSYNC, OK}) continue;
      const uint64_t at = clock_now_us() - opened_us;
      while (!exchange({}, 64, 20).empty()) {
      }
      return at;
    }
    return 0;
  }

  Bytes chip_flash(uint32_t from, uint32_t n) {
    uint32_t size = 0;
    const uint8_t *flash = target_flash(&size);
    return Bytes(flash + from, flash + from + n);
  }
  Bytes chip_eeprom(uint32_t from, uint32_t n) {
    uint32_t size = 0;
    const uint8_t *eeprom = target_eeprom(&size);
    return Bytes(eeprom + from, eeprom + from + n);
  }

  PlatformHandle handle = INVALID_PLATFORM_HANDLE;
  uint64_t opened_us = 0;
};

// A session as a host runs it through the sketch: sign-on, versions,
// parameters, programming mode, signature, a flash page and an EEPROM page
// written and read back, a fuse read through the universal command.
TEST_F(ArduinoBoardTest, SketchWritesAndReadsTheChipOverSpi) {
  start(CABLE_ARDUINOISP, BOOT_NONE);
  open(19200);
  ASSERT_NE(sync_after_us(), 0u);
  EXPECT_EQ(exchange({'1', EOP}, 9), framed({'A', 'V', 'R', ' ', 'I', 'S', 'P'}));
  EXPECT_EQ(exchange({'A', 0x81, EOP}, 3), framed({1}));
  EXPECT_EQ(exchange({'A', 0x82, EOP}, 3), framed({18}));
  EXPECT_EQ(exchange(set_device(128, 1024), 2), framed({}));
  EXPECT_EQ(exchange({'P', EOP}, 2), framed({}));
  EXPECT_EQ(exchange({'u', EOP}, 5), framed({0x1E, 0x95, 0x0F}));
  EXPECT_EQ(exchange({'V', 0x50, 0x00, 0x00, 0x00, EOP}, 3), framed({0x62}));

  const Bytes code = pattern(128, 3);
  EXPECT_EQ(exchange(load_address(0x40) + program_page('F', code), 4),
            Bytes({INSYNC, OK, INSYNC, OK}));
  EXPECT_EQ(chip_flash(0x80, 128), code);
  EXPECT_EQ(exchange(load_address(0x40) + read_page('F', 128), 2 + 130),
            Bytes({INSYNC, OK}) + framed(code));

  // EEPROM pages take 45 ms a byte; the address is a word address too.
  const Bytes data = {0x11, 0x22, 0x33, 0x44};
  const uint64_t before = clock_now_us();
  EXPECT_EQ(exchange(load_address(8) + program_page('E', data), 4, 1000),
            Bytes({INSYNC, OK, INSYNC, OK}));
  EXPECT_GE(clock_now_us() - before, 4 * 45000u);
  EXPECT_EQ(chip_eeprom(16, 4), data);
  EXPECT_EQ(exchange(load_address(8) + read_page('E', 4), 2 + 6),
            Bytes({INSYNC, OK}) + framed(data));
  EXPECT_EQ(exchange({'Q', EOP}, 2), framed({}));
}

// What the sketch does with requests it does not expect, as its own code
// does: an unknown command, a missing end byte, an EEPROM page before 'B'
// said how large the EEPROM is, a page longer than its buffer (after which
// it answers nothing until the board is reset).
TEST_F(ArduinoBoardTest, SketchAnswersBadRequestsItsOwnWay) {
  start(CABLE_ARDUINOISP, BOOT_NONE);
  open(19200);
  ASSERT_NE(sync_after_us(), 0u);
  EXPECT_EQ(exchange({'X', EOP}, 2), Bytes({0x12}));
  EXPECT_EQ(exchange({'0', 'X'}, 2), Bytes({0x15}));
  EXPECT_EQ(exchange({EOP}, 2), Bytes({0x15}));
  EXPECT_EQ(exchange({'d', 0x00, 0x01, 'E', EOP}, 2), Bytes({INSYNC, 0x11}));
  EXPECT_EQ(exchange({'d', 0x00, 0x01, 'X'}, 2), Bytes({0x11}));
  EXPECT_EQ(exchange(program_page('F', pattern(258, 0)), 2), Bytes{});
  EXPECT_EQ(exchange({'0', EOP}, 2), Bytes{});

  ASSERT_NE(serial_drive(handle, SERIAL_DTR, 0), 0);
  ASSERT_NE(serial_drive(handle, SERIAL_DTR, 1), 0);
  opened_us = clock_now_us();
  EXPECT_GE(sync_after_us(), 540000u);
}

// Opening the port resets the board: its boot loader runs first, and the
// sketch answers only once the boot loader has left and the sketch's own
// set-up is over, within a few seconds of retried sync requests.
TEST_F(ArduinoBoardTest, TheSketchAnswersAfterTheBootLoaderHasLeft) {
  const struct {
    const char *name;
    BenchBootLoader boot;
    uint64_t at_least_us;
  } cases[] = {
      {"no boot loader", BOOT_NONE, 540000},
      {"optiboot", BOOT_OPTIBOOT, 540000},
      {"ATmegaBOOT", BOOT_ATMEGABOOT, 0},  // it answers the sync itself
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    start(CABLE_ARDUINOISP, c.boot);
    open(19200);
    const uint64_t at = sync_after_us();
    EXPECT_GE(at, c.at_least_us);
    EXPECT_GT(at, 0u);
    EXPECT_LT(at, 3000000u);
    serial_close(handle);
    handle = INVALID_PLATFORM_HANDLE;
    bench_reset();
  }
}

// ATmegaBOOT answers the sketch's sign-on, but its versions tell it apart;
// five requests it does not know make it start the application, the sketch.
TEST_F(ArduinoBoardTest, AtmegabootLeavesAfterFiveBadRequests) {
  start(CABLE_ARDUINOISP, BOOT_ATMEGABOOT);
  open(19200);
  ASSERT_NE(sync_after_us(), 0u);
  EXPECT_EQ(exchange({'1', EOP}, 9), framed({'A', 'V', 'R', ' ', 'I', 'S', 'P'}));
  EXPECT_EQ(exchange({'A', 0x82, EOP}, 3), framed({0x10}));
  EXPECT_EQ(exchange({'V', 0x30, 0x00, 0x01, 0x00, EOP}, 3), framed({0x95}));
  EXPECT_EQ(exchange({0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00}, 8, 100), Bytes{});
  opened_us = clock_now_us();
  EXPECT_GE(sync_after_us(), 440000u);  // the sketch's set-up, less the replies' wait
  EXPECT_EQ(exchange({'A', 0x82, EOP}, 3), framed({18}));
}

// optiboot on the board's own chip: whole pages of flash, its quirks with
// short pages, EEPROM pages and its own section, and its ways of leaving.
TEST_F(ArduinoBoardTest, OptibootProgramsTheBoardsOwnFlash) {
  start(CABLE_BOOTLOADER, BOOT_OPTIBOOT);
  open(115200);
  ASSERT_NE(sync_after_us(), 0u);
  EXPECT_LT(clock_now_us() - opened_us, 600000u);  // start-up and LED, then the first sync
  EXPECT_EQ(exchange({'A', 0x81, EOP}, 3), framed({4}));
  EXPECT_EQ(exchange({'A', 0x82, EOP}, 3), framed({4}));
  EXPECT_EQ(exchange({'u', EOP}, 5), framed({0x1E, 0x95, 0x0F}));
  EXPECT_EQ(exchange({'V', 0x50, 0x00, 0x00, 0x00, EOP}, 3), framed({0x00}));
  EXPECT_EQ(exchange(set_device(128, 1024) + Bytes{'P', EOP}, 4), Bytes({INSYNC, OK, INSYNC, OK}));

  const Bytes code = pattern(128, 9);
  EXPECT_EQ(exchange(load_address(0) + program_page('F', code), 4),
            Bytes({INSYNC, OK, INSYNC, OK}));
  EXPECT_EQ(chip_flash(0, 128), code);
  EXPECT_EQ(exchange(load_address(0) + read_page('F', 128), 132),
            Bytes({INSYNC, OK}) + framed(code));

  // A 16-byte page: the rest of the page is what the last one left.
  const Bytes head = pattern(16, 100);
  exchange(load_address(64) + program_page('F', head), 4);
  EXPECT_EQ(chip_flash(128, 128), head + Bytes(code.begin() + 16, code.end()));
  // An EEPROM page goes to flash.
  exchange(load_address(128) + program_page('E', {1, 2, 3, 4}), 4);
  EXPECT_EQ(chip_flash(256, 4), Bytes({1, 2, 3, 4}));
  EXPECT_EQ(chip_eeprom(0, 4), Bytes(4, 0xFF));
  // Its own section stays.
  exchange(load_address(0x3F00) + program_page('F', code), 4);
  EXPECT_EQ(chip_flash(0x7E00, 128), Bytes(128, 0xFF));

  // 'Q': the application starts 16 ms later and never answers.
  EXPECT_EQ(exchange({'Q', EOP}, 2), framed({}));
  EXPECT_EQ(exchange({}, 1, 50), Bytes{});
  EXPECT_EQ(exchange({'0', EOP}, 2, 200), Bytes{});
}

TEST_F(ArduinoBoardTest, OptibootLeavesOnABadEndByteOrAfterASecond) {
  const struct {
    const char *name;
    Bytes first;       // sent at once after opening
    uint32_t wait_ms;  // then quiet for so long
  } cases[] = {
      {"a request not ending in 0x20", {0xFF, 0x00}, 0},
      {"a second without a byte", {}, 1500},  // after its start-up and LED
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    start(CABLE_BOOTLOADER, BOOT_OPTIBOOT);
    open(115200);
    EXPECT_EQ(exchange({}, 1, 100), Bytes{});  // the crystal's start-up
    EXPECT_EQ(exchange(c.first, 1, 100 + c.wait_ms), Bytes{});
    EXPECT_EQ(exchange({'0', EOP}, 2, 200), Bytes{});
    serial_close(handle);
    handle = INVALID_PLATFORM_HANDLE;
    bench_reset();
  }
}

// A host at the wrong speed gets no sensible answer from either program.
TEST_F(ArduinoBoardTest, AHostAtAnotherSpeedIsNotUnderstood) {
  start(CABLE_ARDUINOISP, BOOT_NONE);
  open(115200);
  Bytes got;
  for (int i = 0; i < 20 && got != Bytes{INSYNC, OK}; ++i) got = exchange({'0', EOP}, 2, 50);
  EXPECT_NE(got, Bytes({INSYNC, OK}));
}

}  // namespace

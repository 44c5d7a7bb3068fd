/*
 * Replays one host byte stream against a simulated chip in two ways, through the bridge model or
 * through the real firmware on a simulated board, so that a test can compare answers and chip
 * contents. Both runs prepare the chip with set_up_chip and copy it out with keep_chip before the
 * bridge or board is torn down. The target and clock are shared global state, so runs must follow
 * one another, never overlap. The small builders compose the stream, with 0xFF as the escape byte.
 */
#include "tests/firmware/board_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "bench/bridge.h"
#include "bench/clock.h"
#include "bench/config.h"
#include "bench/target.h"
#include "tests/support/bench_config.h"

namespace {

constexpr uint64_t NS_PER_MS = 1000000;
constexpr uint64_t STEP_NS = 100000;
constexpr uint64_t QUIET_NS = 20 * NS_PER_MS;  // idle this long: the stream is done
constexpr uint64_t LIMIT_NS = 20000 * NS_PER_MS;

// The configuration comes back by reference because ASSERT_EQ needs a function that returns void.
void set_up_chip(const ChipSetup &chip, int16_t revision, BenchConfig &config) {
  config = bench_config_for(CABLE_BRIDGE, nullptr, chip.target);
  config.bridge_revision = revision;
  config.target_clock_hz = chip.target_hz;
  config.sync_after = chip.sync_after;
  bench_clock.now_ns = 0;
  char reason[256] = {0};
  ASSERT_EQ(target_setup(config, reason, sizeof reason), 0) << reason;
  uint32_t size = 0;
  uint8_t *flash = target_flash(&size);
  // The cast wraps the pattern every 256 bytes: address 0 holds 0x01, 254 holds 0xFF and 255 holds
  // 0x00.
  for (uint32_t i = 0; i < size; ++i) flash[i] = static_cast<uint8_t>(i + 1);
  uint8_t *eeprom = target_eeprom(&size);
  for (uint32_t i = 0; i < size; ++i) eeprom[i] = static_cast<uint8_t>(i + 1);
}

void keep_chip(ChipAfter &after) {
  uint32_t size = 0;
  const uint8_t *flash = target_flash(&size);
  after.flash.assign(flash, flash + size);
  const uint8_t *eeprom = target_eeprom(&size);
  after.eeprom.assign(eeprom, eeprom + size);
  TargetReport report = {};
  target_report(report);
  after.fuses[0] = report.fuse_low;
  after.fuses[1] = report.fuse_high;
  after.fuses[2] = report.fuse_ext;
  after.fuses[3] = report.lock;
}

// Loops until the host side is empty, as one step may leave more than a buffer's worth. Bytes
// taken together get the same arrival time, one entry per byte.
void take_answers(Bytes &answers, std::vector<uint64_t> *arrivals) {
  uint8_t buffer[1024];
  for (uint32_t n = board_host_take(buffer, sizeof buffer); n > 0;
       n = board_host_take(buffer, sizeof buffer)) {
    answers.insert(answers.end(), buffer, buffer + n);
    if (arrivals != nullptr) arrivals->insert(arrivals->end(), n, board_now_ns());
  }
}

}  // namespace

const Bytes READ = {0xFF, 0x04};
const Bytes DRAIN = {0xFF, 0x00};
const Bytes CLOSE = {0xFF, 0x02};
const Bytes CLOCK = {0xFF, 0x07};
const Bytes REVISION = {0xFF, 0x14};

Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Doubling keeps a data 0xFF from being read as the start of a command: {0x12, 0xFF} becomes 12 FF
// FF.
Bytes data(const Bytes &bytes) {
  Bytes out;
  for (uint8_t b : bytes) {
    out.push_back(b);
    if (b == 0xFF) out.push_back(0xFF);
  }
  return out;
}

Bytes hello(uint8_t delay) { return {0xFE, 0xFF, 0x01, 0xFF, 0x08, delay}; }

// READ clocks the third byte of Programming Enable, during which the chip echoes 0x53; the closing
// 0x00 completes the four-byte instruction.
Bytes enter_programming() {
  return Bytes{0xFF, 0x05, 0x0A, 0xFF, 0x06, 0xFF, 0x05, 0x1E} + data({0xAC, 0x53}) + READ +
         data({0x00});
}

Bytes read_instruction(uint8_t b0, uint8_t b1, uint8_t b2) { return data({b0, b1, b2}) + READ; }

Bytes wait_ms(uint8_t ms) { return {0xFF, 0x05, ms}; }

// The address goes low byte first, and the arguments are not doubled as data is: address 0x1234
// with count 16 ends in 34 12 10.
Bytes block(uint8_t command, uint16_t address, uint8_t count) {
  return {0xFF, command, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8), count};
}

std::string firmware_elf(const std::string &folder) {
  return std::string(QOVIK_BRIDGE_DIR) + "/" + folder + "/qovik-bridge.elf";
}

Bytes run_model(const ChipSetup &chip, int16_t revision, const Bytes &stream, ChipAfter &after) {
  BenchConfig config;
  set_up_chip(chip, revision, config);
  bridge_setup(config);
  bridge_line_settings(config.bridge_baud, 1);
  bridge_host_write(stream.data(), static_cast<uint32_t>(stream.size()), 0);
  Bytes answers(65536);
  answers.resize(bridge_host_read(answers.data(), static_cast<uint32_t>(answers.size()), 3000));
  keep_chip(after);
  reset_bridge();
  return answers;
}

Bytes run_firmware(const ChipSetup &chip, const FirmwareRun &run, const Bytes &stream,
                   ChipAfter &after, BoardStats *stats, std::vector<uint64_t> *arrivals) {
  BenchConfig config;
  set_up_chip(chip, 4, config);
  // BoardConfig takes only a pointer to the path, so the string needs a name to outlive
  // board_start.
  const std::string elf = firmware_elf(run.folder);
  const BoardConfig board = {elf.c_str(), run.board_hz,       115200, run.cts_lag, 0,
                             run.no_cts,  run.usb_latency_ms, nullptr};
  const size_t pause_after = run.pause_after;
  const uint32_t pause_ms = run.pause_ms;
  char reason[256] = {0};
  Bytes answers;
  EXPECT_EQ(board_start(board, reason, sizeof reason), 0) << reason;
  // Measured while nothing is queued, so that equal room later means the adapter has drained.
  const uint32_t adapter_size = board_adapter_room();
  size_t sent = 0;
  // Without a pause the whole stream is open for sending at once and pause_after has no effect.
  bool paused = pause_ms == 0;
  bool line_set = false;
  uint64_t quiet = 0, resume_ns = 0;
  for (uint64_t t = STEP_NS; t < LIMIT_NS && quiet < QUIET_NS; t += STEP_NS) {
    // The pause begins once the bytes before it have left the adapter.
    if (!paused && sent == pause_after && board_adapter_room() == adapter_size) {
      paused = true;
      resume_ns = board_now_ns() + pause_ms * NS_PER_MS;
    }
    const size_t limit = paused ? stream.size() : pause_after;
    // The host writes to a board that has long been running: not before the
    // firmware has set its UART up (an adapter that ignores CTS would lose
    // them), and at the firmware's speed (500000 for an 8 MHz build).
    if (!line_set && board_firmware_baud() != 0) {
      board_set_host_baud(board_firmware_baud());
      line_set = true;
    }
    // resume_ns stays 0 until a pause begins, so the time test holds back only the bytes after it.
    if (board_now_ns() >= resume_ns && sent < limit && line_set) {
      const size_t n = std::min<size_t>(board_adapter_room(), limit - sent);
      board_adapter_send(stream.data() + sent, static_cast<uint32_t>(n));
      sent += n;
    }
    EXPECT_EQ(board_run_until(t), 0) << "the simulated CPU stopped";
    take_answers(answers, arrivals);
    // Any activity restarts the count, so the loop ends after 200 idle steps in a row, 20 ms of
    // board time.
    quiet = sent == stream.size() && board_idle() ? quiet + STEP_NS : 0;
  }
  EXPECT_EQ(board_stats().lost_bytes, 0u);
  if (stats != nullptr) *stats = board_stats();
  keep_chip(after);
  board_finish();
  return answers;
}

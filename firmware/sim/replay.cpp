#include "firmware/sim/replay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "firmware/sim/board.h"

namespace {

constexpr uint64_t STEP_NS = 50000;
// Neither an answer nor a byte taken for this long: the answer is not coming.
constexpr uint64_t PATIENCE_NS = 10000000000ull;

struct ReplayState {
  std::vector<uint8_t> to_send;
  // Index into to_send of the next byte for the adapter; it never passes the queue's size.
  size_t sent;
  std::vector<uint8_t> answers;  // arrived, not yet matched
  ReplayResult *result;
};

ReplayState replay;

// Runs the board one step, keeping the adapter fed and gathering answers.
int step() {
  // The host writes to a board that has long been running: nothing goes out
  // before the firmware has set its UART up.
  const uint32_t room = board_firmware_baud() != 0 ? board_adapter_room() : 0;
  const size_t left = replay.to_send.size() - replay.sent;
  const uint32_t n = left < room ? static_cast<uint32_t>(left) : room;
  if (n > 0) {
    board_adapter_send(replay.to_send.data() + replay.sent, n);
    replay.sent += n;
  }
  if (board_run_until(board_now_ns() + STEP_NS) != 0) return 1;
  uint8_t buffer[512];
  for (uint32_t got = board_host_take(buffer, sizeof buffer); got > 0;
       got = board_host_take(buffer, sizeof buffer))
    replay.answers.insert(replay.answers.end(), buffer, buffer + got);
  return 0;
}

// The host read these bytes: wait for as many, and compare.
int expect(const std::vector<uint8_t> &bytes) {
  ReplayResult &result = *replay.result;
  uint64_t since = board_now_ns();
  size_t have = replay.answers.size(), sent = replay.sent;
  while (replay.answers.size() < bytes.size()) {
    if (step() != 0) return 1;
    // Progress in either direction restarts the wait, so a long upload without answers does not
    // run into the limit, which counts board time.
    if (replay.answers.size() != have || replay.sent != sent) {
      have = replay.answers.size();
      sent = replay.sent;
      since = board_now_ns();
    } else if (board_now_ns() - since > PATIENCE_NS) {
      // Giving up is no error here: the shortfall is counted as missing and the trace goes on.
      break;
    }
  }
  for (size_t i = 0; i < bytes.size(); ++i, ++result.rx_bytes) {
    if (i >= replay.answers.size()) {
      ++result.missing;
    } else if (replay.answers[i] != bytes[i]) {
      // rx_bytes counts expected bytes over the whole trace, so this is a zero-based position:
      // with 10 bytes expected earlier, a wrong second byte gives 11.
      if (result.mismatches++ == 0) result.first_mismatch = result.rx_bytes;
    }
  }
  // Surplus answers stay for the next rx line; with 3 expected and 5 arrived, 2 are kept.
  const size_t used = bytes.size() < replay.answers.size() ? bytes.size() : replay.answers.size();
  replay.answers.erase(replay.answers.begin(), replay.answers.begin() + static_cast<long>(used));
  return 0;
}

// "TIME tx AA BB ..." or "TIME rx AA BB ..." (or "-" for none).
bool parse_line(char *line, uint64_t &time_us, char *tag, std::vector<uint8_t> &bytes) {
  bytes.clear();
  char *save = nullptr;
  char *field = strtok_r(line, " \n", &save);
  if (field == nullptr) return false;
  time_us = strtoull(field, nullptr, 10);
  field = strtok_r(nullptr, " \n", &save);
  if (field == nullptr || (strcmp(field, "tx") != 0 && strcmp(field, "rx") != 0)) return false;
  // The caller's tag needs 3 bytes: two letters and the terminator.
  snprintf(tag, 3, "%s", field);
  while ((field = strtok_r(nullptr, " \n", &save)) != nullptr)
    if (strcmp(field, "-") != 0) bytes.push_back(static_cast<uint8_t>(strtoul(field, nullptr, 16)));
  return true;
}

}  // namespace

int replay_trace(const char *path, ReplayResult &result) {
  result = ReplayResult{};
  replay = ReplayState{};
  replay.result = &result;
  FILE *file = fopen(path, "r");
  if (file == nullptr) return 1;
  char *line = nullptr;
  size_t capacity = 0;
  uint64_t first_tx_us = 0, last_rx_us = 0;
  bool any_tx = false;
  int code = 0;
  std::vector<uint8_t> bytes;
  char tag[3];
  while (code == 0 && getline(&line, &capacity, file) > 0) {
    uint64_t time_us = 0;
    if (!parse_line(line, time_us, tag, bytes)) continue;
    if (strcmp(tag, "tx") == 0) {
      if (!any_tx && !bytes.empty()) {
        any_tx = true;
        first_tx_us = time_us;
      }
      replay.to_send.insert(replay.to_send.end(), bytes.begin(), bytes.end());
      result.tx_bytes += bytes.size();
    } else if (!bytes.empty()) {
      last_rx_us = time_us;
      // Nonzero only when the simulated CPU stopped, which ends the replay.
      code = expect(bytes);
    }
  }
  free(line);
  fclose(file);
  while (code == 0 && replay.sent < replay.to_send.size()) code = step();
  result.trace_us = last_rx_us > first_tx_us ? last_rx_us - first_tx_us : 0;
  const BoardStats &stats = board_stats();
  result.board_ns =
      stats.last_answer_ns > stats.first_host_ns ? stats.last_answer_ns - stats.first_host_ns : 0;
  return code;
}

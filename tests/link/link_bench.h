// The link tests run the link code on the simulated workbench in-process and
// read what reached the lines from the bench's trace, one event per line
// ("out 378 20", "line SETBREAK", "tx FF 04", "rx 53"), without its times.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/clock.h"
#include "bench/config.h"
#include "bench/trace.h"
#include "cli/program_state.h"
#include "link/bridge.h"
#include "link/line_driver.h"
#include "link/link_open.h"
#include "link/link_settings.h"
#include "link/link_time.h"
#include "tests/support/bench_config.h"
#include "tests/support/scratch_dir.h"

using Events = std::vector<std::string>;

// The bench of a link test traces into a scratch directory of the test
// program's, removed as the program ends.
struct LinkBench {
  ScratchDir dir{"link"};
  std::string trace_path = dir.file("trace.txt");
};

inline LinkBench link_bench;

// A workbench with the ports and cable given, tracing to a file of its own.
inline BenchConfig bench_with(const char *ports, BenchCable cable, char port_class,
                              uint16_t port_number) {
  char port[16];
  snprintf(port, sizeof port, "%s%u", port_class == 'L' ? "LPT" : "COM",
           static_cast<unsigned>(port_number));
  BenchConfig config = bench_config_for(cable, port, nullptr);
  for (auto &present : config.com_present) present = 0;
  for (auto &present : config.lpt_present) present = 0;
  const char *cursor = ports;
  while (*cursor != 0) {
    unsigned number = 0;
    if (sscanf(cursor, "COM%u", &number) == 1 && number <= BENCH_COM_PORTS) {
      config.com_present[number] = 1;
    } else if (sscanf(cursor, "LPT%u", &number) == 1 && number <= BENCH_LPT_PORTS) {
      config.lpt_present[number] = 1;
    }
    while (*cursor != 0 && *cursor != ' ') ++cursor;
    while (*cursor == ' ') ++cursor;
  }
  return config;
}

// Starts the bench and puts the program's state back to its start; 0 when
// the bench is up.
inline int start_bench(BenchConfig config) {
  reset_program_state();
  snprintf(config.trace_file, sizeof config.trace_file, "%s", link_bench.trace_path.c_str());
  return bench_start(config);
}

// One traced event and its virtual time in microseconds.
struct TimedEvent {
  uint64_t us;
  std::string text;
};

// The events traced since the bench started or since the last call, with their times.
inline std::vector<TimedEvent> take_timed_events() {
  trace_close();
  std::vector<TimedEvent> events;
  FILE *file = fopen(link_bench.trace_path.c_str(), "r");
  if (file != nullptr) {
    char line[4096];
    while (fgets(line, sizeof line, file) != nullptr) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      const size_t blank = text.find(' ');
      if (blank == std::string::npos) {
        events.push_back({0, text});
      } else {
        events.push_back({std::stoull(text.substr(0, blank)), text.substr(blank + 1)});
      }
    }
    fclose(file);
  }
  trace_open(link_bench.trace_path.c_str());
  return events;
}

// The events traced since the bench started or since the last call.
inline Events take_events() {
  Events events;
  for (const TimedEvent &event : take_timed_events()) events.push_back(event.text);
  return events;
}

inline void stop_bench() {
  close_link();
  bench_finish();
  bench_reset();
  unlink(link_bench.trace_path.c_str());
}

// The events whose text starts with `prefix` ("out ", "line ", "tx ").
inline Events only(const Events &events, const std::string &prefix) {
  Events kept;
  for (const std::string &event : events) {
    if (event.compare(0, prefix.size(), prefix) == 0) kept.push_back(event);
  }
  return kept;
}

inline LinkSettings settings_for(LinkKind kind, uint16_t number, uint16_t delay_loops = 3,
                                 uint32_t baud = 115200) {
  return LinkSettings{kind, number, baud, delay_loops};
}

inline std::string text_or_null(const char *text) { return text ? text : "(null)"; }

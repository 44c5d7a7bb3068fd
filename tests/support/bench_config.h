// A workbench configuration as the tests build one: the bench file's
// defaults, a cable on a port, and a target on its lines. Header only: the
// tests that use it link the bench themselves, and the others must not.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "bench/config.h"

// `port` is "COMn" or "LPTn" (null or empty: the default, or none, as for a
// USB programmer); `target` is a device name, "" for none (null: the
// default).
inline BenchConfig bench_config_for(BenchCable cable, const char *port, const char *target) {
  BenchConfig config;
  bench_config_defaults(config);
  config.cable = cable;
  if (port != nullptr && port[0] != '\0') {
    config.cable_port_class = port[0] == 'L' ? 'L' : 'C';
    config.cable_port_number = static_cast<uint16_t>(atoi(port + 3));
  }
  if (target != nullptr) snprintf(config.target, sizeof config.target, "%s", target);
  return config;
}

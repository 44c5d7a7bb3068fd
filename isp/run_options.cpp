#include "isp/run_options.h"

namespace {

// As the usage text shows them: -pc1 and -d3.
constexpr LinkSettings DEFAULT_LINK_SETTINGS = {LINK_COM, 1, 115200, 3};

}  // namespace

RunOptions run_options;
LinkSettings link_settings = DEFAULT_LINK_SETTINGS;

void reset_run_options() {
  run_options = RunOptions{};
  link_settings = DEFAULT_LINK_SETTINGS;
}

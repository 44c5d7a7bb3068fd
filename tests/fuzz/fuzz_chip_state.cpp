// The kept chip's file on any text, read for an ATmega328P (or an ATmega2560,
// for memories past 64 KiB, when the text names it). A file is
// used whole or not at all: when it is refused, the bench's record keeps its
// memory files and fuses; when it is taken, fuses and calibration come from it.
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/chip_state.h"
#include "bench/config.h"
#include "fuzz_support.h"

namespace {

BenchConfig config;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  return fuzz::enter_scratch_dir(argc, argv) ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const bool large = text.find("mega2560") != std::string::npos;
  fuzz::write_file("chip", text);
  bench_config_defaults(config);
  if (large) std::snprintf(config.target, sizeof config.target, "%s", "mega2560");
  std::snprintf(config.flash_file, sizeof config.flash_file, "%s", "flash.hex");
  char reason[BENCH_PATH_SIZE + 64] = {0};
  const int result = chip_state_load("chip", config, reason, sizeof reason);
  fuzz::require(result == STATE_LOADED || result == STATE_BAD, "the file exists: taken or refused");
  if (result == STATE_LOADED) {
    fuzz::require(config.has_fuses == 1 && config.calibration_count == 4,
                  "fuses and calibration from the file");
    fuzz::require(config.flash_file[0] == '\0', "the file stands in for the memory files");
  } else {
    fuzz::require(config.has_fuses == 0 && std::strcmp(config.flash_file, "flash.hex") == 0,
                  "a refused file changes nothing");
    fuzz::require(std::memchr(reason, '\0', sizeof reason) != nullptr && reason[0] != '\0',
                  "a reason is given");
  }
  reset_kept_chip();
  return 0;
}

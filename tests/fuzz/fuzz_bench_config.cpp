// The bench file parser on any text, read from memory. Every '/' is replaced
// first, so the memory files it checks can only be files of the scratch
// directory.
#include <cstring>

#include "bench/config.h"
#include "fuzz_support.h"

namespace {

BenchConfig config;

bool terminated(const char *text, size_t size) { return memchr(text, '\0', size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  if (!fuzz::enter_scratch_dir(argc, argv)) return 1;
  fuzz::write_file("main.hex", ":020100000102FA\n:00000001FF\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text = fuzz::confined_text(data, size);
  FILE *in = fuzz::memory_stream(text);
  bench_config_defaults(config);
  fuzz::quiet_begin();
  int result = bench_config_read(in, config);
  fuzz::quiet_end();
  std::fclose(in);
  fuzz::require(result == 0 || result == 7, "a known result");
  fuzz::require(terminated(config.target, sizeof config.target) &&
                    terminated(config.flash_file, BENCH_PATH_SIZE) &&
                    terminated(config.eeprom_file, BENCH_PATH_SIZE) &&
                    terminated(config.report_file, BENCH_PATH_SIZE) &&
                    terminated(config.trace_file, BENCH_PATH_SIZE) &&
                    terminated(config.state_file, BENCH_PATH_SIZE),
                "texts are terminated");
  fuzz::require(config.calibration_count <= sizeof config.calibration, "calibration count fits");
  return 0;
}

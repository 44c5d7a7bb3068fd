// A run on the workbench: set-up from the bench file, the counter and
// version services of platform.h, and the report and saved memories at the
// end.
#include <cstdio>
#include <cstring>

#include "bench/arduino_board.h"
#include "bench/bench.h"
#include "bench/bridge.h"
#include "bench/cable.h"
#include "bench/chip_state.h"
#include "bench/clock.h"
#include "bench/config.h"
#include "bench/hex_save.h"
#include "bench/pc.h"
#include "bench/serial.h"
#include "bench/target.h"
#include "bench/trace.h"
#include "bench/usbasp.h"
#include "platform/platform.h"

namespace {

constexpr uint64_t NS_PER_S = 1000000000;
constexpr int REASON_SIZE = BENCH_PATH_SIZE + 64;

struct BenchSession {
  char state_directory[BENCH_PATH_SIZE];  // made before the default state is saved; empty: none
};

BenchSession bench_session = {};

// Which bench-file line a set-up failure of the target belongs to: the
// memory file the reason names, else the `target` line.
uint32_t target_error_line(const BenchConfig &config, const char *reason) {
  if (config.eeprom_file[0] != 0 && strstr(reason, config.eeprom_file) != nullptr &&
      (config.flash_file[0] == 0 || strstr(reason, config.flash_file) == nullptr))
    return bench_config_line("eeprom");
  if (config.flash_file[0] != 0) return bench_config_line("flash");
  if (config.eeprom_file[0] != 0) return bench_config_line("eeprom");
  return bench_config_line("target");
}

bool file_exists(const char *path) {
  FILE *file = fopen(path, "rb");
  if (file == nullptr) return false;
  fclose(file);
  return true;
}

// A kept chip starts from its state file when there is one; a damaged file
// stops the run before anything is done, so that it is not overwritten.
int load_state(BenchConfig &setup) {
  if (setup.state_file[0] == 0) return 0;
  char reason[REASON_SIZE] = {0};
  if (chip_state_load(setup.state_file, setup, reason, sizeof reason) != STATE_BAD) return 0;
  if (bench_config_file_read()) return bench_config_error(bench_config_line("state"), reason);
  fprintf(stderr, "qovik-sim: %s (remove the file to start with a fresh chip)\n", reason);
  return BENCH_EXIT_CODE;
}

int setup_target(const BenchConfig &config) {
  // A saved chip may start from files that its first run creates.
  BenchConfig setup = config;
  if (setup.save && setup.flash_file[0] != 0 && !file_exists(setup.flash_file))
    setup.flash_file[0] = 0;
  if (setup.save && setup.eeprom_file[0] != 0 && !file_exists(setup.eeprom_file))
    setup.eeprom_file[0] = 0;
  int code = load_state(setup);
  if (code != 0) return code;
  char reason[REASON_SIZE] = {0};
  if (target_setup(setup, reason, sizeof reason) != 0)
    return bench_config_error(target_error_line(config, reason),
                              reason[0] != 0 ? reason : "bad target");
  chip_state_restore();
  return 0;
}

// Without a bench file the default chip is kept in the user's state
// directory, as if the file had said `state = DIR/chip`.
void use_default_state(BenchConfig &config) {
  char directory[BENCH_PATH_SIZE];
  if (state_directory(STATE_PROGRAM, directory, sizeof directory) != 0) return;
  int length = snprintf(config.state_file, sizeof config.state_file, "%s%c%s", directory,
                        directory_separator, DEFAULT_STATE_FILE);
  if (length < 0 || length >= static_cast<int>(sizeof config.state_file)) {
    config.state_file[0] = 0;
    return;
  }
  snprintf(bench_session.state_directory, sizeof bench_session.state_directory, "%s", directory);
}

void save_state(const char *path) {
  // A failure to make the directory shows as the failure to save.
  if (bench_session.state_directory[0] != 0) make_directories(bench_session.state_directory);
  if (chip_state_save(path) != 0)
    fprintf(stderr, "qovik-sim: cannot save the chip to '%s'\n", path);
}

int open_outputs(const BenchConfig &config) {
  char reason[REASON_SIZE];
  if (trace_open(config.trace_file) != 0) {
    snprintf(reason, sizeof reason, "cannot write '%s'", config.trace_file);
    return bench_config_error(bench_config_line("trace"), reason);
  }
  if (config.report_file[0] != 0) {
    FILE *file = fopen(config.report_file, "ab");
    if (file == nullptr) {
      trace_close();
      snprintf(reason, sizeof reason, "cannot write '%s'", config.report_file);
      return bench_config_error(bench_config_line("report"), reason);
    }
    fclose(file);
  }
  return 0;
}

// Binary, as the trace: both are read by other programs, line ends as written.
void write_report(const char *path) {
  FILE *file = fopen(path, "wb");
  if (file == nullptr) {
    fprintf(stderr, "qovik-sim: cannot write the report '%s'\n", path);
    return;
  }
  TargetReport chip = {};
  target_report(chip);
  fprintf(file, "target = %s\n", chip.name != nullptr && chip.name[0] != 0 ? chip.name : "none");
  fprintf(file, "fuse_low = %02X\nfuse_high = %02X\nfuse_ext = %02X\nlock = %02X\n", chip.fuse_low,
          chip.fuse_high, chip.fuse_ext, chip.lock);
  fputs("calibration =", file);
  uint8_t count = chip.calibration_count <= 4 ? chip.calibration_count : 4;
  if (count == 0) fputc(' ', file);
  for (uint8_t i = 0; i < count; ++i) fprintf(file, " %02X", chip.calibration[i]);
  fprintf(file, "\nerase_count = %u\n", static_cast<unsigned>(chip.erase_count));
  fprintf(file, "virtual_us = %llu\n", static_cast<unsigned long long>(clock_now_us()));
  fprintf(file, "port_reads = %llu\nport_writes = %llu\n",
          static_cast<unsigned long long>(bench_counters.port_reads),
          static_cast<unsigned long long>(bench_counters.port_writes));
  fprintf(file, "serial_tx_bytes = %llu\nserial_rx_bytes = %llu\n",
          static_cast<unsigned long long>(bench_counters.serial_tx_bytes),
          static_cast<unsigned long long>(bench_counters.serial_rx_bytes));
  fprintf(file, "spi_bytes = %llu\n", static_cast<unsigned long long>(chip.spi_bytes));
  if (fclose(file) != 0) fprintf(stderr, "qovik-sim: cannot write the report '%s'\n", path);
}

// A bench without a chip has no memories: its files are kept as they are
// rather than overwritten with an empty image.
void save_memory(const char *path, uint8_t *data, uint32_t size) {
  if (path[0] == 0 || data == nullptr || size == 0) return;
  if (hex_save(path, data, size) != 0)
    fprintf(stderr, "qovik-sim: cannot save the chip to '%s'\n", path);
}

}  // namespace

int bench_start(const BenchConfig &config) {
  bench_reset();
  bench_config = config;
  pc_setup(bench_config);
  int code = setup_target(bench_config);
  if (code != 0) return code;
  bridge_setup(bench_config);
  usbasp_setup(bench_config);
  arduino_setup(bench_config);
  cable_setup(bench_config);
  return open_outputs(bench_config);
}

void bench_finish() {
  serial_close_all();
  if (bench_config.report_file[0] != 0) write_report(bench_config.report_file);
  if (bench_config.save) {
    uint32_t size = 0;
    uint8_t *flash = target_flash(&size);
    save_memory(bench_config.flash_file, flash, size);
    uint8_t *eeprom = target_eeprom(&size);
    save_memory(bench_config.eeprom_file, eeprom, size);
  }
  if (bench_config.state_file[0] != 0) save_state(bench_config.state_file);
  trace_close();
}

void bench_reset() {
  bench_clock = BenchClock{};
  reset_trace();
  reset_pc();
  reset_serial();
  reset_cable();
  reset_usbasp();
  reset_bench_usb();
  reset_target();
  reset_arduino();
  reset_kept_chip();
}

int platform_begin() {
  BenchConfig config;
  bench_config_defaults(config);
  int code = bench_config_load(BENCH_FILE_NAME, config);
  if (code != 0) return code;
  bench_session = BenchSession{};
  if (!bench_config_file_read()) use_default_state(config);
  return bench_start(config);
}

void platform_end() { bench_finish(); }

void platform_catch_interrupts() {}

int platform_interrupted() { return 0; }

int64_t counter_frequency() { return static_cast<int64_t>(bench_config.counter_hz); }

int64_t counter_read() {
  clock_advance_ns(COUNTER_READ_NS);
  uint64_t hz = bench_config.counter_hz;
  if (hz == 0) return 0;
  // Split so that the product stays within 64 bits for any counter up to 10 GHz.
  uint64_t now = bench_clock.now_ns;
  return static_cast<int64_t>(now / NS_PER_S * hz + now % NS_PER_S * hz / NS_PER_S);
}

// Answered as on the systems whose serial driver powers a UART only while
// it holds the port open; whether the bench's UARTs behave so is its file's
// `uart_needs_open`.
int serial_registers_need_open(int *needed) {
  *needed = 1;
  return 1;
}

// The bench's ports are simulated: what the programmer prints about them is
// all there is to say.
int port_failure_reason(char *text, size_t size) {
  if (size > 0) text[0] = '\0';
  return 0;
}

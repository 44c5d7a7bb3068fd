// qovik-bridge-sim [options] COMn
// qovik-bridge-sim [options] --replay TRACE
//
// Runs the bridge firmware on a simulated ATmega328P board and serves it on
// a pseudo-terminal that it links as COMn in the working directory, so that
// the real qovik -PBn can drive it. A pseudo-terminal takes some 14 KiB of
// the host's writes before they wait, more than a USB serial adapter's
// driver holds. The board's serial adapter honours the
// firmware's CTS pin unless --no-cts; its ISP lines drive the bench's AVR target, as
// qovik-bench.ini in the working directory describes it (its cable key is
// ignored). The board's time follows real time; when the simulation falls
// behind, it runs flat out until it has caught up. Ends on SIGTERM or SIGINT:
// then the chip's memories are saved when the bench file asks for it, and
// --stats FILE gets the line and time figures of the run.
//
//   --firmware ELF   the firmware to run (default: the 16 MHz build)
//   --clock HZ       the board's clock, as the firmware was built (16000000)
//   --cts-lag N      the adapter still starts N bytes after CTS went inactive
//   --no-cts         the adapter never looks at CTS, as a board's own USB
//                    serial chip (an Uno's 16U2, a Nano's CH340)
//   --usb-latency-ms L  bytes to the host arrive in packets at multiples of
//                    L ms, as a USB serial chip's latency timer sends them
//   --bootloader HEX the boot loader in the boot section, BOOTRST programmed,
//                    as on an Uno; the board resets into it whenever the host
//                    opens the port (a real board's DTR pulse), and at power-up
//                    it starts the firmware
//   --babble         another sender keeps the host's receive line busy
//   --stats FILE     figures of the run, written at the end
//   --replay TRACE   no terminal: the host's side of a qovik-sim run with a
//                    bench trace is played into the board as fast as the line
//                    allows (firmware/sim/replay.h); the figures go to
//                    standard output, and the exit code is 1 unless every
//                    answer came and equals the bench bridge's.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/clock.h"
#include "bench/config.h"
#include "bench/emulator/pty_link.h"
#include "bench/hex_save.h"
#include "bench/target.h"
#include "firmware/sim/board.h"
#include "firmware/sim/replay.h"

namespace {

constexpr uint64_t SLICE_NS = 100000;  // board time between looks at the terminal
constexpr uint64_t NS_PER_S = 1000000000ull;
constexpr int IO_SIZE = 4096;

struct SimOptions {
  const char *link;
  const char *firmware;
  uint32_t clock_hz;
  uint32_t cts_lag;
  uint8_t babble;
  uint8_t no_cts;
  uint32_t usb_latency_ms;
  const char *bootloader;
  const char *stats;
  const char *replay;
};

struct ServerState {
  int master;
  int slave;  // held open: the host's line settings are read from it
  int opens;  // inotify on the pseudo-terminal: the host opening it; -1: not watched
  uint64_t start_ns;
  uint8_t pending[IO_SIZE];  // answers the terminal has not taken yet
  uint32_t pending_count;
  volatile sig_atomic_t stop;
};

ServerState server = {-1, -1, -1, 0, {0}, 0, 0};

void on_signal(int) { server.stop = 1; }

int usage() {
  fputs(
      "usage: qovik-bridge-sim [--firmware ELF] [--clock HZ] [--cts-lag N] [--no-cts]"
      " [--usb-latency-ms L] [--bootloader HEX] [--babble] [--stats FILE]"
      " {COMn | --replay TRACE}\n",
      stderr);
  return 2;
}

bool number_argument(const char *text, uint32_t &value) {
  char *end = nullptr;
  errno = 0;
  unsigned long n = strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || n > 0xFFFFFFFFul) return false;
  value = static_cast<uint32_t>(n);
  return true;
}

int parse_options(int argc, char **argv, SimOptions &options) {
  options = {nullptr, QOVIK_BRIDGE_FIRMWARE, 16000000, 0, 0, 0, 0, nullptr, nullptr, nullptr};
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (strcmp(arg, "--firmware") == 0 && has_value) {
      options.firmware = argv[++i];
    } else if (strcmp(arg, "--clock") == 0 && has_value) {
      if (!number_argument(argv[++i], options.clock_hz) || options.clock_hz == 0) return 1;
    } else if (strcmp(arg, "--cts-lag") == 0 && has_value) {
      if (!number_argument(argv[++i], options.cts_lag)) return 1;
    } else if (strcmp(arg, "--no-cts") == 0) {
      options.no_cts = 1;
    } else if (strcmp(arg, "--usb-latency-ms") == 0 && has_value) {
      if (!number_argument(argv[++i], options.usb_latency_ms) || options.usb_latency_ms > 1000)
        return 1;
    } else if (strcmp(arg, "--bootloader") == 0 && has_value) {
      options.bootloader = argv[++i];
    } else if (strcmp(arg, "--babble") == 0) {
      options.babble = 1;
    } else if (strcmp(arg, "--stats") == 0 && has_value) {
      options.stats = argv[++i];
    } else if (strcmp(arg, "--replay") == 0 && has_value) {
      options.replay = argv[++i];
    } else if (options.link == nullptr && valid_com_link_name(arg)) {
      options.link = arg;
    } else {
      return 1;
    }
  }
  return (options.link != nullptr) != (options.replay != nullptr) ? 0 : 1;
}

// The host's speed, from the settings it made on the terminal.
uint32_t host_baud() {
  static constexpr struct {
    speed_t code;
    uint32_t baud;
  } speeds[] = {
      {B300, 300},         {B600, 600},         {B1200, 1200},     {B2400, 2400},
      {B4800, 4800},       {B9600, 9600},       {B19200, 19200},   {B38400, 38400},
      {B57600, 57600},     {B115200, 115200},   {B230400, 230400}, {B460800, 460800},
      {B500000, 500000},   {B576000, 576000},   {B921600, 921600}, {B1000000, 1000000},
      {B1500000, 1500000}, {B2000000, 2000000},
  };
  termios mode;
  if (tcgetattr(server.slave, &mode) != 0) return 0;
  const speed_t code = cfgetospeed(&mode);
  for (const auto &speed : speeds)
    if (speed.code == code) return speed.baud;
  return 0;
}

// The board's line starts at 115200 baud, the host's default.
int open_pty(const char *link) {
  PtyEnds ends = {-1, -1};
  const int code = open_linked_pty(link, O_NONBLOCK, ends);
  server.master = ends.master;
  server.slave = ends.slave;
  if (code != 0) return code;
  termios mode;
  if (tcgetattr(server.slave, &mode) == 0) {
    cfsetispeed(&mode, B115200);
    cfsetospeed(&mode, B115200);
    tcsetattr(server.slave, TCSANOW, &mode);
  }
  return 0;
}

// The host's opens of the pseudo-terminal, our own already behind us: a
// pty has no DTR line, so an open stands in for the pulse a board's reset
// capacitor passes on.
int watch_opens() {
  char name[PATH_MAX] = {0};
  if (ptsname_r(server.master, name, sizeof name) != 0) return 1;
  server.opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (server.opens < 0) return 1;
  return inotify_add_watch(server.opens, name, IN_OPEN) < 0 ? 1 : 0;
}

// 1 when the host has opened the port since the last look.
bool host_opened() {
  if (server.opens < 0) return false;
  alignas(inotify_event) char events[1024];
  bool opened = false;
  for (ssize_t n = read(server.opens, events, sizeof events); n > 0;
       n = read(server.opens, events, sizeof events))
    opened = true;
  return opened;
}

bool file_exists(const char *path) {
  struct stat info;
  return stat(path, &info) == 0;
}

int load_bench(BenchConfig &config) {
  bench_config_defaults(config);
  int code = bench_config_load("qovik-bench.ini", config);
  if (code != 0) return code;
  // A saved chip may start from files that its first run creates.
  BenchConfig setup = config;
  if (setup.save && setup.flash_file[0] != '\0' && !file_exists(setup.flash_file))
    setup.flash_file[0] = '\0';
  if (setup.save && setup.eeprom_file[0] != '\0' && !file_exists(setup.eeprom_file))
    setup.eeprom_file[0] = '\0';
  char reason[256] = {0};
  bench_clock.now_ns = 0;
  if (target_setup(setup, reason, sizeof reason) != 0) {
    fprintf(stderr, "qovik-bridge-sim: %s\n", reason);
    return 7;
  }
  return 0;
}

// Bytes from the host go to the adapter as far as it has room; the rest wait
// in the terminal, where they hold the host's writes back.
void take_host_bytes() {
  uint8_t buffer[IO_SIZE];
  const uint32_t room = board_adapter_room();
  if (room == 0) return;
  const ssize_t got = read(server.master, buffer, room < sizeof buffer ? room : sizeof buffer);
  if (got > 0) board_adapter_send(buffer, static_cast<uint32_t>(got));
}

void give_answers() {
  server.pending_count +=
      board_host_take(server.pending + server.pending_count, IO_SIZE - server.pending_count);
  if (server.pending_count == 0) return;
  const ssize_t done = write(server.master, server.pending, server.pending_count);
  if (done <= 0) return;
  memmove(server.pending, server.pending + done,
          server.pending_count - static_cast<uint32_t>(done));
  server.pending_count -= static_cast<uint32_t>(done);
}

// Waits until the board's time is due in real time, or the host writes.
void wait_for(uint64_t board_ns) {
  const uint64_t real = monotonic_ns() - server.start_ns;
  if (board_ns <= real) return;
  const uint64_t wait = board_ns - real;
  timespec timeout = {static_cast<time_t>(wait / NS_PER_S), static_cast<long>(wait % NS_PER_S)};
  pollfd fd = {server.master, POLLIN, 0};
  ppoll(&fd, 1, &timeout, nullptr);
}

int serve() {
  uint64_t next_baud_check = 0;
  while (!server.stop) {
    const uint64_t real = monotonic_ns() - server.start_ns;
    if (real >= next_baud_check) {
      board_set_host_baud(host_baud());
      next_baud_check = real + 1000000;
    }
    // Before the host's first bytes after it: they meet the boot loader.
    if (host_opened()) board_external_reset();
    take_host_bytes();
    const uint64_t now = board_now_ns();
    if (now > real) {
      give_answers();
      wait_for(now);
      continue;
    }
    if (board_run_until(now + SLICE_NS) != 0) {
      fputs("qovik-bridge-sim: the simulated CPU stopped\n", stderr);
      return 1;
    }
    give_answers();
  }
  return 0;
}

void save_chip(const BenchConfig &config) {
  if (!config.save) return;
  uint32_t size = 0;
  uint8_t *flash = target_flash(&size);
  if (config.flash_file[0] != '\0' && size != 0 && hex_save(config.flash_file, flash, size) != 0)
    fprintf(stderr, "qovik-bridge-sim: cannot save the chip to '%s'\n", config.flash_file);
  uint8_t *eeprom = target_eeprom(&size);
  if (config.eeprom_file[0] != '\0' && size != 0 && hex_save(config.eeprom_file, eeprom, size) != 0)
    fprintf(stderr, "qovik-bridge-sim: cannot save the chip to '%s'\n", config.eeprom_file);
}

void print_stats(FILE *file) {
  const BoardStats &stats = board_stats();
  const auto line = [file](const char *key, uint64_t value) {
    fprintf(file, "%s = %llu\n", key, static_cast<unsigned long long>(value));
  };
  line("host_bytes", stats.host_bytes);
  line("lost_bytes", stats.lost_bytes);
  line("late_bytes", stats.late_bytes);
  line("cts_stops", stats.cts_stops);
  line("answer_bytes", stats.answer_bytes);
  line("spi_bytes", stats.spi_bytes);
  line("spi_collisions", stats.spi_collisions);
  line("first_host_ns", stats.first_host_ns);
  line("last_answer_ns", stats.last_answer_ns);
  line("busy_ns",
       stats.last_answer_ns > stats.first_host_ns ? stats.last_answer_ns - stats.first_host_ns : 0);
  if (stats.has_ring_counter) line("ring_dropped_bytes", stats.ring_dropped_bytes);
  line("reset_held", stats.reset_held);
  line("resets", stats.resets);
  TargetReport chip = {};
  target_report(chip);
  fprintf(file, "fuse_low = %02X\nfuse_high = %02X\nfuse_ext = %02X\nlock = %02X\n", chip.fuse_low,
          chip.fuse_high, chip.fuse_ext, chip.lock);
  line("erase_count", chip.erase_count);
  line("target_spi_bytes", chip.spi_bytes);
}

void write_stats(const char *path) {
  FILE *file = fopen(path, "w");
  if (file == nullptr) {
    fprintf(stderr, "qovik-bridge-sim: cannot write '%s'\n", path);
    return;
  }
  print_stats(file);
  fclose(file);
}

// The figures of a replay, then the board's; 0 when every answer came right.
int run_replay(const char *trace) {
  ReplayResult result;
  if (replay_trace(trace, result) != 0) {
    fprintf(stderr, "qovik-bridge-sim: cannot replay '%s'\n", trace);
    return 1;
  }
  printf("tx_bytes = %llu\nrx_bytes = %llu\nmismatches = %llu\nmissing = %llu\n",
         static_cast<unsigned long long>(result.tx_bytes),
         static_cast<unsigned long long>(result.rx_bytes),
         static_cast<unsigned long long>(result.mismatches),
         static_cast<unsigned long long>(result.missing));
  if (result.mismatches > 0)
    printf("first_mismatch = %llu\n", static_cast<unsigned long long>(result.first_mismatch));
  printf("trace_us = %llu\nboard_us = %llu\n", static_cast<unsigned long long>(result.trace_us),
         static_cast<unsigned long long>(result.board_ns / 1000));
  print_stats(stdout);
  return result.mismatches == 0 && result.missing == 0 && board_stats().lost_bytes == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  SimOptions options;
  if (parse_options(argc, argv, options) != 0) return usage();

  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  BenchConfig config;
  int code = load_bench(config);
  if (code != 0) return code;
  char reason[256] = {0};
  const uint32_t baud = options.replay != nullptr ? config.bridge_baud : 115200;
  const BoardConfig board_config = {options.firmware,       options.clock_hz,  baud,
                                    options.cts_lag,        options.babble,    options.no_cts,
                                    options.usb_latency_ms, options.bootloader};
  if (board_start(board_config, reason, sizeof reason) != 0) {
    fprintf(stderr, "qovik-bridge-sim: %s: %s\n", options.firmware, reason);
    return 1;
  }
  if (options.replay != nullptr) {
    code = run_replay(options.replay);
    save_chip(config);
    board_finish();
    return code;
  }
  if (open_pty(options.link) != 0) {
    fprintf(stderr, "qovik-bridge-sim: cannot open a pseudo-terminal as %s: %s\n", options.link,
            strerror(errno));
    board_finish();
    return 1;
  }
  if (options.bootloader != nullptr && watch_opens() != 0) {
    fprintf(stderr, "qovik-bridge-sim: cannot watch %s for the host's opens: %s\n", options.link,
            strerror(errno));
    unlink(options.link);
    board_finish();
    return 1;
  }
  server.start_ns = monotonic_ns();
  code = serve();
  unlink(options.link);
  save_chip(config);
  if (options.stats != nullptr) write_stats(options.stats);
  board_finish();
  if (server.opens >= 0) close(server.opens);
  close(server.slave);
  close(server.master);
  return code;
}

// qovik-bridge-emu COMn [--exit-after-close]
//
// Opens a pseudo-terminal, links its slave as COMn in the working directory
// and serves the bench's SPI bridge firmware and AVR target on it in real
// time. The target and bridge are those of qovik-bench.ini in the working
// directory; its cable key counts only where it names an Arduino board
// (arduinoisp, bootloader), which is then served instead: the emulator lets
// go of the terminal's slave, so that a host's open of it shows, and resets
// the board on each, as the board's DTR capacitor does. Ends on SIGTERM or
// SIGINT, or after the first BRIDGE_CLOSE with --exit-after-close.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/arduino_board.h"
#include "bench/bootloader.h"
#include "bench/bridge.h"
#include "bench/clock.h"
#include "bench/config.h"
#include "bench/emulator/pty_link.h"
#include "bench/target.h"

namespace {

constexpr int IO_SIZE = 4096;
constexpr int POLL_MS = 1;
constexpr int HANG_UP_POLLS = 300;  // of 10 ms

struct EmulatorState {
  int master;
  int slave;  // held open so the master never sees a hang-up
  char link[32];
  uint64_t start_ns;
  volatile sig_atomic_t stop;
  uint8_t arduino;  // an Arduino board in place of the bridge
};

EmulatorState emu = {-1, -1, {0}, 0, 0, 0};

void on_signal(int) { emu.stop = 1; }

// Virtual time follows real time, never backwards.
void follow_real_time() {
  uint64_t now = monotonic_ns() - emu.start_ns;
  if (now > bench_clock.now_ns) bench_clock.now_ns = now;
}

int usage() {
  fputs("usage: qovik-bridge-emu COMn [--exit-after-close]\n", stderr);
  return 2;
}

int open_pty() {
  PtyEnds ends = {-1, -1};
  const int code = open_linked_pty(emu.link, 0, ends);
  emu.master = ends.master;
  emu.slave = ends.slave;
  return code;
}

int load_bench(BenchConfig &config) {
  bench_config_defaults(config);
  int code = bench_config_load("qovik-bench.ini", config);
  if (code != 0) return code;
  emu.arduino = config.cable == CABLE_ARDUINOISP || config.cable == CABLE_BOOTLOADER;
  if (!emu.arduino) config.cable = CABLE_BRIDGE;
  config.cable_port_class = 'C';
  char reason[256] = {0};
  if (target_setup(config, reason, sizeof reason) != 0) {
    fprintf(stderr, "qovik-bridge-emu: %s\n", reason);
    return 7;
  }
  bridge_setup(config);
  bridge_line_settings(config.bridge_baud, 1);
  arduino_setup(config);
  // The host at the speed of the program it talks to.
  arduino_line_settings(config.cable == CABLE_ARDUINOISP ? config.sketch_baud
                                                         : bootloader_config_baud(config));
  return 0;
}

uint32_t host_write(const uint8_t *data, uint32_t n) {
  return emu.arduino ? arduino_host_write(data, n, 0) : bridge_host_write(data, n, 0);
}

uint32_t host_read(uint8_t *data, uint32_t n) {
  return emu.arduino ? arduino_host_read(data, n, 0) : bridge_host_read(data, n, 0);
}

bool write_all(const uint8_t *data, size_t n) {
  while (n > 0) {
    ssize_t done = write(emu.master, data, n);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return false;
    data += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}

// Closing the master would throw away answers the host has not read yet:
// let go of the slave and wait until the host has closed it too (at most a
// few seconds).
void wait_for_hang_up() {
  if (emu.slave >= 0) close(emu.slave);
  emu.slave = -1;
  for (int i = 0; i < HANG_UP_POLLS && !emu.stop; ++i) {
    pollfd fd = {emu.master, 0, 0};
    if (poll(&fd, 1, POLL_MS * 10) > 0 && (fd.revents & POLLHUP) != 0) return;
  }
}

// Bytes from the host go into the bridge; answers whose time has come go back.
int serve(bool exit_after_close) {
  uint8_t buffer[IO_SIZE];
  while (!emu.stop) {
    pollfd fd = {emu.master, POLLIN, 0};
    int ready = poll(&fd, 1, POLL_MS);
    if (ready < 0 && errno != EINTR) return 1;
    follow_real_time();
    if (ready > 0 && (fd.revents & POLLIN) != 0) {
      ssize_t got = read(emu.master, buffer, sizeof buffer);
      if (got > 0) host_write(buffer, static_cast<uint32_t>(got));
    }
    uint32_t answers = host_read(buffer, sizeof buffer);
    if (answers > 0 && !write_all(buffer, answers)) return 1;
    if (exit_after_close && bridge_close_count() > 0 && bridge_pending_answers() == 0) {
      wait_for_hang_up();
      return 0;
    }
  }
  return 0;
}

// An Arduino board: nothing holds the slave but the host, so the master
// hangs up while no host has it open; each open resets the board.
int serve_board() {
  uint8_t buffer[IO_SIZE];
  bool host = false;
  while (!emu.stop) {
    pollfd fd = {emu.master, POLLIN, 0};
    int ready = poll(&fd, 1, POLL_MS);
    if (ready < 0 && errno != EINTR) return 1;
    follow_real_time();
    const bool hung_up = ready > 0 && (fd.revents & POLLHUP) != 0;
    if (hung_up) {
      host = false;
      const timespec pause = {0, POLL_MS * 1000000L};
      nanosleep(&pause, nullptr);
      continue;
    }
    if (!host) arduino_port_opened();
    host = true;
    if (ready > 0 && (fd.revents & POLLIN) != 0) {
      ssize_t got = read(emu.master, buffer, sizeof buffer);
      if (got > 0) host_write(buffer, static_cast<uint32_t>(got));
    }
    uint32_t answers = host_read(buffer, sizeof buffer);
    if (answers > 0 && !write_all(buffer, answers)) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3 || !valid_com_link_name(argv[1])) return usage();
  bool exit_after_close = argc == 3 && strcmp(argv[2], "--exit-after-close") == 0;
  if (argc == 3 && !exit_after_close) return usage();
  snprintf(emu.link, sizeof emu.link, "%s", argv[1]);

  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  emu.start_ns = monotonic_ns();
  bench_clock.now_ns = 0;
  BenchConfig config;
  int code = load_bench(config);
  if (code != 0) return code;
  if (open_pty() != 0) {
    fprintf(stderr, "qovik-bridge-emu: cannot open a pseudo-terminal as %s: %s\n", emu.link,
            strerror(errno));
    return 1;
  }
  if (emu.arduino) {
    close(emu.slave);
    emu.slave = -1;
  }
  code = emu.arduino ? serve_board() : serve(exit_after_close);
  unlink(emu.link);
  if (emu.slave >= 0) close(emu.slave);
  close(emu.master);
  return code;
}

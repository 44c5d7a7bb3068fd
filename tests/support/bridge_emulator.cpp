/*
 * Forks a child that becomes the emulator and tracks it through the caller's BridgeEmulator. Start
 * comes first, as it sets the link and pid that the other calls read. Those calls go through
 * ended(), which collects a finished child without blocking and then clears pid, so an emulator
 * that has gone is not waited for twice.
 */
#include "tests/support/bridge_emulator.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <thread>

namespace {

constexpr int POLL_MS = 10;
constexpr int CHILD_SET_UP_FAILED = 126;
constexpr int CHILD_EXEC_FAILED = 127;
constexpr int SIGNAL_EXIT_BASE = 128;

[[noreturn]] void become_emulator(const std::string &dir, const char *com,
                                  const std::vector<std::string> &flags, const char *log) {
  // Changing directory before the open makes a relative log name land in dir.
  if (chdir(dir.c_str()) != 0) _exit(CHILD_SET_UP_FAILED);
  const int in = open("/dev/null", O_RDONLY);
  const int out = open(log, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) _exit(CHILD_SET_UP_FAILED);
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(CHILD_SET_UP_FAILED);
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(QOVIK_BRIDGE_EMU));
  argv.push_back(const_cast<char *>(com));
  for (const std::string &flag : flags) argv.push_back(const_cast<char *>(flag.c_str()));
  argv.push_back(nullptr);
  execv(QOVIK_BRIDGE_EMU, argv.data());
  _exit(CHILD_EXEC_FAILED);
}

bool leads_to_pty(const std::string &link) {
  char target[PATH_MAX] = {0};
  // readlink writes no terminator, so its count gives the length; a missing link gives -1 and so
  // false.
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 && std::string(target, static_cast<size_t>(n)).rfind("/dev/pts/", 0) == 0;
}

void record_end(BridgeEmulator &emulator, int status) {
  emulator.pid = -1;
  // An end by SIGTERM, signal 15, is recorded as 143.
  emulator.exit_code =
      WIFEXITED(status) ? WEXITSTATUS(status) : SIGNAL_EXIT_BASE + WTERMSIG(status);
}

// True when the emulator has ended (and has been waited for).
bool ended(BridgeEmulator &emulator) {
  // Must precede waitpid, where a pid of -1 would mean any child of the test.
  if (emulator.pid <= 0) return true;
  int status = 0;
  if (waitpid(emulator.pid, &status, WNOHANG) != emulator.pid) return false;
  record_end(emulator, status);
  return true;
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

bool start_bridge_emulator(BridgeEmulator &emulator, const std::string &dir, const char *com,
                           const std::vector<std::string> &flags, const char *log,
                           bool wait_for_link) {
  emulator.link = dir + "/" + com;
  emulator.exit_code = -1;
  emulator.pid = fork();
  if (emulator.pid == 0) become_emulator(dir, com, flags, log);
  if (emulator.pid < 0 || !wait_for_link) return emulator.pid > 0;
  for (int waited = 0; waited < EMULATOR_START_MS; waited += POLL_MS) {
    if (ended(emulator)) return false;
    if (leads_to_pty(emulator.link)) return true;
    pause_ms(POLL_MS);
  }
  // On a timeout the child still runs and pid is kept, so the caller still has to stop it.
  return false;
}

bool bridge_emulator_linked(BridgeEmulator &emulator) {
  return !ended(emulator) && leads_to_pty(emulator.link);
}

int bridge_emulator_exit(BridgeEmulator &emulator, int ms) {
  for (int waited = 0; !ended(emulator); waited += POLL_MS) {
    // Checked after ended(), so an ms of 0 still looks once; 25 looks at 0, 10, 20 and 30.
    if (waited >= ms) return -1;
    pause_ms(POLL_MS);
  }
  return emulator.exit_code;
}

void stop_bridge_emulator(BridgeEmulator &emulator) {
  if (ended(emulator)) return;
  kill(emulator.pid, SIGTERM);
  int status = 0;
  if (waitpid(emulator.pid, &status, 0) == emulator.pid) record_end(emulator, status);
}

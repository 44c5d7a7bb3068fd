/*
 * Runs the bridge emulator in the background on the Linux host and makes a COM name of the Wine
 * prefix lead to its pseudo-terminal. Starting goes in three steps: the shell launches the
 * emulator, its output file is polled for the announced pseudo-terminal, and wine-run makes the
 * link. The files emu.out, emu.err and emu.pid in the emulator's directory carry what the steps
 * and the later stop need, so each running emulator needs a directory of its own.
 */
#include "tests/windows/wine_bridge.h"

#include <windows.h>

#include <cstdio>

#include "tests/support/run_command.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/system.h"

namespace {

constexpr int LINK_WAIT_POLLS = 500;  // of 10 ms
constexpr DWORD POLL_MS = 10;

RunResult host_shell(const std::string &directory, const std::vector<std::string> &args) {
  return run_command(directory, "/bin/sh", args);
}

// The emulator's first line, "COM105 -> /dev/pts/7", names its pseudo-terminal.
std::string announced_pty(const std::string &directory, const std::string &link) {
  const std::string line = read_text(directory + "/emu.out");
  const std::string head = link + " -> ";
  const size_t end = line.find('\n');
  // An unfinished line counts as no answer yet, so a path cut short is never taken.
  if (line.compare(0, head.size(), head) != 0 || end == std::string::npos) return "";
  const std::string pty = line.substr(head.size(), end - head.size());
  return pty.rfind("/dev/pts/", 0) == 0 ? pty : "";
}

}  // namespace

std::string device_name(const WineBridge &bridge) { return "\\\\.\\COM" + bridge.com.substr(3); }

bool start_bridge(WineBridge &bridge, const std::string &directory, unsigned number,
                  std::string &why) {
  bridge = WineBridge{directory, "com" + std::to_string(number), "", false};
  const std::string link = "COM" + std::to_string(number);
  // The shell does not wait for the emulator, so a program that fails at once shows only as a
  // missing pseudo-terminal below.
  const RunResult started =
      host_shell(directory, {"-c", "\"$0\" \"$1\" </dev/null >emu.out 2>emu.err & echo $! >emu.pid",
                             QOVIK_HOST_BRIDGE_EMU, link});
  if (started.code != 0) {
    why = "the emulator did not start: " + started.err;
    return false;
  }
  // Set before the steps that can still fail, so that stop_bridge kills the emulator after those
  // failures too.
  bridge.running = true;
  for (int i = 0; i < LINK_WAIT_POLLS && bridge.pty.empty(); ++i) {
    bridge.pty = announced_pty(directory, link);
    if (bridge.pty.empty()) Sleep(POLL_MS);
  }
  if (bridge.pty.empty()) {
    why = "no pseudo-terminal from the emulator: " + read_text(directory + "/emu.err");
    return false;
  }
  const RunResult linked = host_shell(
      directory, {QOVIK_WINE_RUN, "--link-com", get_environment("WINEPREFIX"), bridge.com, link});
  if (linked.code != 0) {
    why = "cannot link " + bridge.com + ": " + linked.err;
    return false;
  }
  keep_com_link(bridge.com);
  return true;
}

void stop_bridge(WineBridge &bridge) {
  forget_com_link(bridge.com);
  if (bridge.running) host_shell(bridge.directory, {"-c", "kill $(cat emu.pid)"});
  bridge.running = false;
  host_shell(bridge.directory,
             {QOVIK_WINE_RUN, "--clear-com-links", get_environment("WINEPREFIX")});
}

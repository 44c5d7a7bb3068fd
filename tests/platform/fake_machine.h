// A made-up machine for the Linux platform tests: a temporary directory with
// proc/, sys/ and dev/ trees that the platform layer is pointed at, which is
// also the working directory while a test runs (COMn links live there), and
// pseudo-terminals to stand in for serial ports.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/linux/linux_roots.h"

struct FakeMachine {
  std::string root;
  std::string old_cwd;
};

inline void make_dirs(const std::string &path) {
  std::string partial;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      mkdir(path.substr(0, i).c_str(), 0755);
    }
  }
}

inline void write_file(const std::string &path, const std::string &text) {
  make_dirs(path.substr(0, path.rfind('/')));
  FILE *file = fopen(path.c_str(), "w");
  if (file == nullptr) return;
  fputs(text.c_str(), file);
  fclose(file);
}

// The machine's own list of terminal drivers, so that its pseudo-terminals
// count as terminals in the made-up tree too.
inline void copy_tty_drivers(const std::string &proc) {
  FILE *file = fopen("/proc/tty/drivers", "r");
  if (file == nullptr) return;
  std::string text;
  char line[256];
  while (fgets(line, sizeof line, file) != nullptr) text += line;
  fclose(file);
  write_file(proc + "/tty/drivers", text);
}

inline FakeMachine fake_machine_begin() {
  FakeMachine machine;
  char cwd[4096];
  machine.old_cwd = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
  char pattern[] = "/tmp/qovik-platform-XXXXXX";
  machine.root = mkdtemp(pattern);
  for (const char *tree : {"/proc", "/sys", "/dev"}) make_dirs(machine.root + tree);
  copy_tty_drivers(machine.root + "/proc");
  platform_linux_set_roots((machine.root + "/proc").c_str(), (machine.root + "/sys").c_str(),
                           (machine.root + "/dev").c_str());
  if (chdir(machine.root.c_str()) != 0) machine.root.clear();
  return machine;
}

inline void fake_machine_end(const FakeMachine &machine) {
  platform_linux_release_ports();
  if (chdir(machine.old_cwd.c_str()) != 0) return;
  const std::string command = "rm -rf '" + machine.root + "'";
  if (system(command.c_str()) != 0) return;
}

// A pseudo-terminal pair: the master, and the path of its slave.
struct Pty {
  int master;
  std::string slave;
};

inline Pty pty_open() {
  Pty pty = {posix_openpt(O_RDWR | O_NOCTTY), ""};
  if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) return pty;
  pty.slave = ptsname(pty.master);
  return pty;
}

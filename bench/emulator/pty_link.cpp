/*
 * Opens a pseudo-terminal pair and publishes its slave under a fixed name, making the symbolic
 * link last so that whoever finds it meets a pair already unlocked and open.
 */
#include "bench/emulator/pty_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool valid_com_link_name(const char *name) {
  // strncmp stops at a mismatch, so name[3] is read only when three characters are there. The
  // length limit leaves room for three digits: COM255 passes, COM1000 does not.
  if (strncmp(name, "COM", 3) != 0 || name[3] == '\0' || strlen(name) > 6) return false;
  for (const char *p = name + 3; *p != '\0'; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

uint64_t monotonic_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

int open_linked_pty(const char *link, int master_flags, PtyEnds &ends) {
  ends.master = posix_openpt(O_RDWR | O_NOCTTY | master_flags);
  if (ends.master < 0 || grantpt(ends.master) != 0 || unlockpt(ends.master) != 0) return 1;
  const char *slave_name = ptsname(ends.master);
  if (slave_name == nullptr) return 1;
  ends.slave = open(slave_name, O_RDWR | O_NOCTTY);
  if (ends.slave < 0) return 1;
  termios raw;
  if (tcgetattr(ends.slave, &raw) == 0) {
    cfmakeraw(&raw);
    tcsetattr(ends.slave, TCSANOW, &raw);
  }
  // An old link of ours may be replaced; a file of some other kind is the user's.
  struct stat info;
  // lstat examines the link itself, so a dangling one from an earlier run is still found; left in
  // place, it would make symlink fail.
  if (lstat(link, &info) == 0) {
    if (!S_ISLNK(info.st_mode)) {
      errno = EEXIST;
      return 1;
    }
    unlink(link);
  }
  if (symlink(slave_name, link) != 0) return 1;
  printf("%s -> %s\n", link, slave_name);
  fflush(stdout);
  return 0;
}

// After a port's own failure message, the real programmer names the device
// the COM number reached and the system's reason; the simulated workbench
// prints its messages and nothing more. The real programmer only ever gets
// COM numbers of 100 and above, linked in the test's directory to nothing,
// to a file, or to a pseudo-terminal the test made: no port of the machine
// is opened.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "tests/e2e/e2e_support.h"

namespace {

struct ReasonCase {
  const char *what;
  const char *link;  // COMn -> target in the test's directory; "pty": the test's pseudo-terminal
  std::vector<std::string> args;
  std::string err;  // "PTY" stands for the pseudo-terminal's path
};

std::string with_pty(std::string text, const std::string &pty) {
  const size_t at = text.find("PTY");
  if (at != std::string::npos) text.replace(at, 3, pty);
  return text;
}

TEST_F(E2e, RealPortsSayWhy) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string pty = ptsname(master);
  // clang-format off
  const ReasonCase cases[] = {
      {"serial driver, a link to nothing", "COM150 /nowhere", {"-PV150", "-R"},
       "\\\\.\\COM150 could not be opened.\n"
       "COM150 is ./COM150 -> /nowhere: no such device (plug the adapter in, or link COM150 to it)\n"},
      {"bridge, no device for the number", nullptr, {"-PB140", "-R"},
       "\\\\.\\COM140 could not be opened.\n"
       "COM140 has no device (link COM140 to the adapter's tty: ln -s /dev/ttyUSB0 COM140)\n"},
      {"bridge on a line where nothing answers", "COM151 pty", {"-PB151", "main.hex"},
       "No SPI bridge on the \\\\.\\COM151.\nCOM151 is ./COM151 -> PTY: nothing answered at 115200 baud\n"},
      {"bridge at a speed the system cannot set", "COM152 pty", {"-PB152:12345", "-RP"},
       "\\\\.\\COM152 could not be set to 12345 baud.\n"
       "COM152 is ./COM152 -> PTY: 12345 baud is not a line speed this system sets\n"},
  };
  // clang-format on
  for (const ReasonCase &c : cases) {
    SCOPED_TRACE(c.what);
    dir.renew();
    use_examples();
    if (c.link != nullptr) {
      const std::string spec = c.link;
      const std::string name = spec.substr(0, spec.find(' '));
      std::string target = spec.substr(spec.find(' ') + 1);
      if (target == "pty") target = pty;
      ASSERT_EQ(symlink(target.c_str(), (dir.path + "/" + name).c_str()), 0);
    }
    RunResult r = run_command(dir.path, QOVIK_BIN, c.args);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, with_pty(c.err, pty));
  }
  close(master);
}

TEST_F(E2e, SimulatedPortsGiveNoReasonLine) {
  const struct {
    std::vector<std::string> args;
    const char *err;
  } cases[] = {
      {{"-PV9", "-R"}, "\\\\.\\COM9 could not be opened.\n"},
      {{"-PB2", "-R"}, "No SPI bridge on the \\\\.\\COM2.\n"},
      {{"-PC3", "-R"}, "No COM3(0x3E8) port.\n"},
      {{"-PL2", "-R"}, "No LPT2(0x278) port.\n"},
  };
  dir.write("qovik-bench.ini", bench_file(""));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunResult r = run_sim(dir, c.args);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace

// A simulated chip that remembers: without a bench file qovik-sim keeps its
// chip in the user's state directory (here the test's own), and a bench file
// asks for the same with `state = FILE`; a bench file that does not ask
// starts every run from erased memories as before.
#include <filesystem>
#include <regex>

#include "tests/e2e/e2e_support.h"
#include "tests/support/system.h"

namespace {

const char *const kDetected328 = "Detected device is ATmega328P.\n";

// A place the chip is kept in, led there by the environment.
struct PlaceCase {
  const char *what;
  std::vector<std::string> changes;  // to the environment run_command gives the program
  std::string kept;                  // the chip's file, in the test's directory
  bool reset_there;                  // the README's reset removes it there
};

// Each system's rules for the state directory, with the test's directory
// `dir` as the user's home and state directories.
struct StatePlaces {
  std::string kept_chip;  // the chip's full name, as the default environment leads to it
  std::vector<PlaceCase> cases;
  std::vector<std::string> blocked;  // changes that put the state directory in the file "plain"
  std::string blocked_chip;          // the chip the run then cannot save
  std::vector<std::string> nowhere;  // changes that leave no state directory
};

std::string readme_line(const char *pattern) {
  std::smatch found;
  const std::string readme = source_text("README.md");
  return std::regex_search(readme, found, std::regex(pattern)) ? found[1].str() : "";
}

#ifdef _WIN32
// %LOCALAPPDATA%\qovik-sim, else %APPDATA%\qovik-sim; a variable that holds
// no full path counts as none.
StatePlaces state_places(const std::string &dir) {
  const std::string roaming = "APPDATA=" + dir + "\\roaming";
  // clang-format off
  return {dir + "\\state\\qovik-sim\\chip",
          {
              {"LOCALAPPDATA", {"LOCALAPPDATA=" + dir + "\\local"}, "local/qovik-sim/chip", true},
              {"no LOCALAPPDATA: APPDATA", {"LOCALAPPDATA", roaming}, "roaming/qovik-sim/chip", true},
              // The command prompt takes an empty variable for one that is defined.
              {"an empty LOCALAPPDATA counts as none", {"LOCALAPPDATA=", roaming}, "roaming/qovik-sim/chip", false},
              // The command prompt would look below the working directory.
              {"a relative LOCALAPPDATA counts as none", {"LOCALAPPDATA=relative", roaming},
               "roaming/qovik-sim/chip", false},
          },
          {"LOCALAPPDATA=" + dir + "\\plain"},
          dir + "\\plain\\qovik-sim\\chip",
          {"LOCALAPPDATA", "APPDATA"}};
  // clang-format on
}

// The README's command that throws the kept chip away, in a batch file as a
// user would run it in a command prompt.
RunResult run_readme_reset(const ScratchDir &dir, const std::vector<std::string> &changes) {
  const std::string line =
      readme_line("\n(if defined LOCALAPPDATA [^\n]*qovik-sim\\\\chip[^\n]*)\n");
  if (line.empty()) return RunResult{-1, "", "README.md has no reset command", ""};
  dir.write("reset.cmd", line + "\r\n");
  return run_with_environment(dir.path, get_environment("SystemRoot") + "\\system32\\cmd.exe",
                              {"/c", "reset.cmd"}, changes);
}
#else
// $XDG_STATE_HOME/qovik-sim, else ~/.local/state/qovik-sim; a relative
// XDG_STATE_HOME counts as none.
StatePlaces state_places(const std::string &dir) {
  const std::string home = "home/.local/state/qovik-sim/chip";
  return {
      dir + "/state/qovik-sim/chip",
      {
          {"XDG_STATE_HOME", {"XDG_STATE_HOME=" + dir + "/xdg"}, "xdg/qovik-sim/chip", true},
          {"no XDG_STATE_HOME: HOME", {"XDG_STATE_HOME"}, home, true},
          {"an empty XDG_STATE_HOME counts as none", {"XDG_STATE_HOME="}, home, true},
          // The shell would look below the working directory.
          {"a relative XDG_STATE_HOME counts as none", {"XDG_STATE_HOME=relative"}, home, false},
      },
      {"XDG_STATE_HOME", "HOME=" + dir + "/plain"},
      dir + "/plain/.local/state/qovik-sim/chip",
      {"XDG_STATE_HOME", "HOME"}};
}

// The README's command that throws the kept chip away, run as a user would.
RunResult run_readme_reset(const ScratchDir &dir, const std::vector<std::string> &changes) {
  const std::string line = readme_line("\n(rm -f [^\n]*qovik-sim/chip[^\n]*)\n");
  if (line.empty()) return RunResult{-1, "", "README.md has no reset command", ""};
  return run_with_environment(dir.path, "/bin/sh", {"-c", line}, changes);
}
#endif

// The names in a directory of the test's.
std::vector<std::string> names_in(const ScratchDir &dir, const std::string &directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(dir.file(directory), error)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST_F(E2e, WithoutABenchFileTheChipIsKeptBetweenRuns) {
  use_examples();
  EXPECT_FALSE(dir.exists("state/qovik-sim/chip"));

  RunResult write = run_sim(dir, {"main.hex", "main.eep"});
  EXPECT_EQ(write.code, 0) << write.err;
  ASSERT_TRUE(dir.exists("state/qovik-sim/chip"));
  EXPECT_EQ(names_in(dir, "state/qovik-sim"), std::vector<std::string>{"chip"})
      << "no temporary file left";

  RunResult verify = run_sim(dir, {"-V", "main.hex", "main.eep"});
  EXPECT_EQ(verify.code, 0);
  EXPECT_EQ(verify.err, std::string(kDetected328) +
                            "Flash: Verifying...Passed.\nEEPROM: Verifying...Passed.\n");

  // Fuses and lock bits are kept too.
  RunResult fuse = run_sim(dir, {"-FL11100010"});
  EXPECT_EQ(fuse.code, 0) << fuse.err;
  RunResult fuses = run_sim(dir, {"-RF"});
  EXPECT_NE(fuses.out.find("Low: 11100010\n"), std::string::npos) << fuses.out;

  // The documented reset gives a fresh chip.
  RunResult reset = run_readme_reset(dir, {});
  EXPECT_EQ(reset.code, 0) << reset.err;
  EXPECT_FALSE(dir.exists("state/qovik-sim/chip"));
  RunResult fresh = run_sim(dir, {"-V", "main.hex"});
  EXPECT_EQ(fresh.code, 1);
  EXPECT_EQ(fresh.err, std::string(kDetected328) + "Flash: Verifying...Failed at 0000:0C-FF\n");
  fuses = run_sim(dir, {"-RF"});
  EXPECT_NE(fuses.out.find("Low: 01100010\n"), std::string::npos) << fuses.out;
}

TEST_F(E2e, StateDirectoryFollowsTheEnvironment) {
  use_examples();
  const StatePlaces places = state_places(dir.path);
  for (const PlaceCase &c : places.cases) {
    SCOPED_TRACE(c.what);
    RunResult run = run_with_environment(dir.path, QOVIK_SIM, {"main.hex"}, c.changes);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(dir.exists(c.kept));
    EXPECT_FALSE(dir.exists("state/qovik-sim/chip")) << "not where the variable no longer leads";
    if (c.reset_there) {
      RunResult reset = run_readme_reset(dir, c.changes);
      EXPECT_EQ(reset.code, 0) << reset.err;
    } else {
      std::remove(dir.file(c.kept).c_str());
    }
    EXPECT_FALSE(dir.exists(c.kept));
  }
  // A state directory where nothing can be kept: the run is done, and says
  // the chip is not kept.
  dir.write("plain", "a file, not a directory\n");
  RunResult blocked = run_with_environment(dir.path, QOVIK_SIM, {"main.hex"}, places.blocked);
  EXPECT_EQ(blocked.code, 0);
  EXPECT_EQ(blocked.err, std::string(kDetected328) +
                             "Flash: Erasing...Writing...Verifying...Passed.\n"
                             "qovik-sim: cannot save the chip to '" +
                             places.blocked_chip + "'\n");
  // Nowhere to keep it: every run starts from an erased chip, as before.
  EXPECT_EQ(run_with_environment(dir.path, QOVIK_SIM, {"main.hex"}, places.nowhere).code, 0);
  EXPECT_EQ(run_with_environment(dir.path, QOVIK_SIM, {"-V", "main.hex"}, places.nowhere).code, 1);
}

TEST_F(E2e, BenchFileAsksForAKeptChip) {
  use_examples();
  dir.write("qovik-bench.ini", "target = mega8\nstate = mega8.chip\nreport = report.txt\n");
  RunResult first = run_sim(dir, {"main.hex", "main.eep", "-FH11001001", "-L"});
  EXPECT_EQ(first.code, 0) << first.err;
  const std::string saved = dir.read("mega8.chip");
  EXPECT_EQ(
      saved.rfind("qovik-sim chip state 1\ntarget = mega8\nfuses = E1 C9 FF FC\ncalibration = ", 0),
      0u)
      << saved;
  EXPECT_NE(saved.find("\nflash\n:100000000C943400"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\neeprom\n:"), std::string::npos) << saved;
  EXPECT_FALSE(dir.exists("state/qovik-sim/chip")) << "a bench file's chip is its own";

  // The next run starts from the file: the lock bits hold, the chip erases.
  RunResult erase = run_sim(dir, {"-E"});
  EXPECT_EQ(erase.code, 0);
  std::map<std::string, std::string> report = read_report(dir);
  EXPECT_EQ(report["fuse_high"], "C9");
  EXPECT_EQ(report["lock"], "FF") << "erased";
  EXPECT_NE(dir.read("mega8.chip").find("fuses = E1 C9 FF FF\n"), std::string::npos);

  // Calibration bytes come from the file and stay in it.
  std::string calibrated = dir.read("mega8.chip");
  calibrated = std::regex_replace(calibrated, std::regex("calibration = [0-9A-F ]+\n"),
                                  "calibration = 11 22 33 44\n");
  dir.write("mega8.chip", calibrated);
  RunResult cal = run_sim(dir, {"-R"});
  EXPECT_EQ(cal.code, 0);
  EXPECT_EQ(read_report(dir)["calibration"], "11 22 33 44");
  EXPECT_NE(dir.read("mega8.chip").find("calibration = 11 22 33 44\n"), std::string::npos);
}

TEST_F(E2e, AKeptChipThatCannotBeUsedStopsTheRun) {
  const std::string good =
      "qovik-sim chip state 1\ntarget = mega328P\nfuses = 62 D9 FF FF\n"
      "calibration = 9A 00 00 00\nflash\n:00000001FF\neeprom\n:00000001FF\n";
  struct Case {
    const char *what;
    std::string bench;  // empty: no bench file, the kept chip of the state directory
    std::string state;
    std::string err;
  };
  // clang-format off
  const Case cases[] = {
      {"another chip's state", "state = chip\n", std::regex_replace(good, std::regex("mega328P"), "mega8"),
       "qovik-bench.ini (1) : chip (line 2): not the state of a mega328P\n"},
      {"a bad record", "target = mega328P\nstate = chip\n",
       std::regex_replace(good, std::regex("flash\n"), "flash\n:0100000012EE\n"),
       "qovik-bench.ini (2) : chip (line 6): checksum error\n"},
      {"cut short", "state = chip\n", good.substr(0, good.find("eeprom")),
       "qovik-bench.ini (1) : chip (line 6): expected 'eeprom'\n"},
      {"not a state file", "state = chip\n", ":00000001FF\n",
       "qovik-bench.ini (1) : chip (line 1): not a chip state file\n"},
      {"the state directory's chip", "", std::regex_replace(good, std::regex("fuses = 62"), "fuses = 6"),
       "qovik-sim: STATE (line 3): expected 'fuses = ' (remove the file to start with a fresh chip)\n"},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dir.renew();
    std::string file = "chip";
    if (c.bench.empty()) {
      file = "state/qovik-sim/chip";
    } else {
      dir.write("qovik-bench.ini", c.bench);
    }
    dir.write(file, c.state);
    RunResult r = run_sim(dir, {"-R"});
    EXPECT_EQ(r.code, 7);
    EXPECT_EQ(r.err,
              std::regex_replace(c.err, std::regex("STATE"), state_places(dir.path).kept_chip));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.read(file), c.state) << "left as it was";
  }
}

TEST_F(E2e, ABenchFileThatDoesNotAskKeepsNothing) {
  use_examples();
  dir.write("qovik-bench.ini", "target = mega328P\n");
  EXPECT_EQ(run_sim(dir, {"main.hex"}).code, 0);
  EXPECT_EQ(run_sim(dir, {"-V", "main.hex"}).code, 1) << "a fresh chip every run";
  EXPECT_FALSE(dir.exists("state")) << "nothing written to the state directory";
  // No chip on the cable: a state file is left alone.
  dir.write("qovik-bench.ini", "target = none\nstate = chip\n");
  dir.write("chip", "kept\n");
  EXPECT_EQ(run_sim(dir, {"-R"}).code, 4);
  EXPECT_EQ(dir.read("chip"), "kept\n");
}

}  // namespace

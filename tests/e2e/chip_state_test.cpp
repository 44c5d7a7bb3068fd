// A simulated chip that remembers: without a bench file qovik-sim keeps its
// chip in the user's state directory (here the test's own), and a bench file
// asks for the same with `state = FILE`; a bench file that does not ask
// starts every run from erased memories as before.
#include <regex>

#include "tests/e2e/e2e_support.h"

namespace {

const char *const kDetected328 = "Detected device is ATmega328P.\n";

// The README's command that throws the kept chip away, run as a user would.
int run_readme_reset(const ScratchDir &dir, const std::string &state_home) {
  const std::string readme = source_text("README.md");
  std::smatch found;
  if (!std::regex_search(readme, found, std::regex("\n(rm -f [^\n]*qovik-sim/chip[^\n]*)\n")))
    return -1;
  const std::string env = "HOME='" + dir.path + "/home' " +
                          (state_home.empty() ? "" : "XDG_STATE_HOME='" + state_home + "' ");
  const std::string command = "env -u XDG_STATE_HOME " + env + "sh -c '" +
                              std::regex_replace(found[1].str(), std::regex("'"), "'\\''") + "'";
  return system(command.c_str());
}

TEST_F(E2e, WithoutABenchFileTheChipIsKeptBetweenRuns) {
  use_examples();
  const std::string kept = dir.path + "/state/qovik-sim/chip";
  EXPECT_FALSE(dir.exists("state/qovik-sim/chip"));

  RunResult write = run_sim(dir, {"main.hex", "main.eep"});
  EXPECT_EQ(write.code, 0) << write.err;
  ASSERT_TRUE(dir.exists("state/qovik-sim/chip"));
  EXPECT_FALSE(dir.exists("state/qovik-sim/chip.tmp"));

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
  EXPECT_EQ(run_readme_reset(dir, dir.path + "/state"), 0);
  EXPECT_FALSE(dir.exists("state/qovik-sim/chip"));
  RunResult fresh = run_sim(dir, {"-V", "main.hex"});
  EXPECT_EQ(fresh.code, 1);
  EXPECT_EQ(fresh.err, std::string(kDetected328) + "Flash: Verifying...Failed at 0000:0C-FF\n");
  fuses = run_sim(dir, {"-RF"});
  EXPECT_NE(fuses.out.find("Low: 01100010\n"), std::string::npos) << fuses.out;
}

TEST_F(E2e, StateDirectoryFollowsTheEnvironment) {
  use_examples();
  struct Case {
    const char *what;
    std::string state_home;  // empty: unset
    const char *kept;        // relative to the test's directory; null: nothing kept
  };
  const Case cases[] = {
      {"XDG_STATE_HOME", dir.path + "/xdg", "xdg/qovik-sim/chip"},
      {"no XDG_STATE_HOME: HOME", "", "home/.local/state/qovik-sim/chip"},
      {"a relative XDG_STATE_HOME counts as none", "relative", "home/.local/state/qovik-sim/chip"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string env = "env -u XDG_STATE_HOME HOME='" + dir.path + "/home' " +
                            (c.state_home.empty() ? "" : "XDG_STATE_HOME='" + c.state_home + "' ");
    const std::string run =
        "cd '" + dir.path + "' && " + env + "'" + QOVIK_SIM + "' main.hex >/dev/null 2>&1";
    EXPECT_EQ(system(run.c_str()), 0);
    EXPECT_TRUE(dir.exists(c.kept));
    // The README's reset, where the shell sees the same place.
    if (c.state_home != "relative") {
      EXPECT_EQ(run_readme_reset(dir, c.state_home), 0);
    } else {
      remove((dir.path + "/" + c.kept).c_str());
    }
    EXPECT_FALSE(dir.exists(c.kept));
  }
  // A home where nothing can be kept: the run is done, and says the chip is not kept.
  dir.write("plain", "a file, not a directory\n");
  const std::string blocked = "cd '" + dir.path + "' && env -u XDG_STATE_HOME HOME='" + dir.path +
                              "/plain' '" + QOVIK_SIM + "' main.hex >/dev/null 2>blocked.err";
  EXPECT_EQ(system(blocked.c_str()), 0);
  EXPECT_EQ(dir.read("blocked.err"), std::string(kDetected328) +
                                         "Flash: Erasing...Writing...Verifying...Passed.\n"
                                         "qovik-sim: cannot save the chip to '" +
                                         dir.path + "/plain/.local/state/qovik-sim/chip'\n");
  // Nowhere to keep it: every run starts from an erased chip, as before.
  const std::string bare =
      "cd '" + dir.path + "' && env -u XDG_STATE_HOME -u HOME '" + QOVIK_SIM + "' ";
  EXPECT_EQ(system((bare + "main.hex >/dev/null 2>&1").c_str()), 0);
  EXPECT_NE(system((bare + "-V main.hex >/dev/null 2>&1").c_str()), 0);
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
              std::regex_replace(c.err, std::regex("STATE"), dir.path + "/state/qovik-sim/chip"));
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

// qovik.exe driving the workbench through its real port-I/O path: the
// bench's port-I/O library beside it, the same bench file as qovik-sim.exe
// runs on. For the adapter on a COM port's UART and for each parallel cable
// the two must print the same, end the same and leave the same chip.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

namespace fs = std::filesystem;

struct CableCase {
  const char *what;
  const char *bench;
  const char *port;
};

// The adapter on COM1 answers at the UART's address, so qovik.exe never
// opens the device; and the Wine prefix gives the name COM1 to no device.
const CableCase cable_cases[] = {
    {"QOVIK adapter on COM1", "cable = com\ncable_port = COM1\n", "-PC1"},
    {"QOVIK adapter on LPT1", "cable = lpt\ncable_port = LPT1\n", "-PL1"},
    {"STK200 ISP dongle", "cable = stk200\ncable_port = LPT1\n", "-PL1"},
    {"Xilinx JTAG cable", "cable = xilinx\ncable_port = LPT1\n", "-PL1"},
    {"Lattice ISP cable", "cable = lattice\ncable_port = LPT1\n", "-PL1"},
    {"Altera ByteBlasterMV", "cable = byteblaster\ncable_port = LPT1\n", "-PL1"},
};

// One job after the other on the same chip: write and verify, read-outs,
// the fuse display, a verify, and last a fuse write, which the report of
// that run shows (the bench keeps only the memories from run to run).
const std::vector<std::vector<std::string>> jobs = {
    {"main.hex", "main.eep"}, {"-RP"}, {"-RE"}, {"-RF"}, {"-V", "main.hex"}, {"-FX11111101"},
};

const char *const report_keys[] = {"target", "fuse_low",    "fuse_high",  "fuse_ext",
                                   "lock",   "calibration", "erase_count"};

// E2e's directory is qovik.exe's; qovik-sim.exe has one beside it.
class BenchLibrary : public E2e {
 protected:
  void fresh_directories() {
    dir.renew();
    simulated.renew();
  }
  // Both directories: the bench file, the example, the fuse descriptions;
  // qovik.exe with the bench's library beside it in its own.
  void prepare(const std::string &bench) {
    for (const ScratchDir *d : {&dir, &simulated}) {
      d->write("qovik-bench.ini", bench_file("ports = COM1 LPT1\n" + bench));
      copy_source_file(*d, "examples/main.hex", "main.hex");
      copy_source_file(*d, "examples/main.eep", "main.eep");
      copy_source_file(*d, "fuse.txt", "fuse.txt");
    }
    program = (fs::path(dir.path) / fs::path(QOVIK_BIN).filename()).string();
    fs::copy_file(QOVIK_BIN, program);
    fs::copy_file(QOVIK_BENCH_DLPORTIO, fs::path(dir.path) / "DLPORTIO.DLL");
  }
  ScratchDir simulated{"e2e-sim"};
  std::string program;
};

TEST_F(BenchLibrary, EachDirectlyDrivenCableAsOnTheSimulatedBench) {
  for (const CableCase &c : cable_cases) {
    SCOPED_TRACE(c.what);
    fresh_directories();
    ASSERT_FALSE(dir.path.empty());
    ASSERT_FALSE(simulated.path.empty());
    prepare(c.bench);
    for (const std::vector<std::string> &job : jobs) {
      std::vector<std::string> args = {c.port};
      args.insert(args.end(), job.begin(), job.end());
      SCOPED_TRACE(args[1]);
      const RunResult through_library = run_command(dir.path, program, args);
      const RunResult on_bench = run_sim(simulated, args);
      EXPECT_EQ(through_library.code, 0) << through_library.err;
      EXPECT_EQ(through_library.code, on_bench.code);
      EXPECT_EQ(through_library.out, on_bench.out);
      EXPECT_EQ(through_library.err, on_bench.err);
    }
    EXPECT_EQ(dir.read("chip_flash.hex"), simulated.read("chip_flash.hex"));
    EXPECT_EQ(dir.read("chip_eeprom.hex"), simulated.read("chip_eeprom.hex"));
    EXPECT_EQ(first_difference(read_hex_image(dir.read("chip_flash.hex"), 32768), example_flash()),
              -1);
    const auto native_report = read_report(dir);
    const auto simulated_report = read_report(simulated);
    for (const char *key : report_keys) {
      EXPECT_EQ(native_report.count(key), 1u) << key;
      EXPECT_EQ(native_report.at(key), simulated_report.at(key)) << key;
    }
    EXPECT_EQ(native_report.at("fuse_ext"), "FD") << "the fuse written";
  }
}

}  // namespace

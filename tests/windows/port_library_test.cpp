// qovik.exe and its port-I/O library: loaded from beside the program by
// ordinal when it has both, and otherwise every cable driven through the
// port registers is refused with the library's name, before any port is
// touched or any COM device opened. A library in the working directory
// only is not loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

namespace fs = std::filesystem;

const std::string MISSING = "DLPORTIO.DLL not found: direct port I/O is not available.\n";

enum Place : uint8_t { NOWHERE, BESIDE_THE_PROGRAM, WORKING_DIRECTORY };

struct LibraryCase {
  const char *what;
  const char *library;  // null: none
  Place place;
  std::vector<std::string> args;
  int code;
  std::string err;
};

TEST_F(E2e, PortLibraryPresentMissingOrIncomplete) {
  const LibraryCase cases[] = {
      {"present: the parallel port answers, no cable on it",
       QOVIK_MEMORY_DLPORTIO,
       BESIDE_THE_PROGRAM,
       {"-PL1", "-RF"},
       3,
       "No ISP adapter on the LPT1.\n"},
      {"missing: a parallel cable", nullptr, NOWHERE, {"-PL2", "-RP"}, 3, MISSING},
      {"missing: a bad port number is still named first",
       nullptr,
       NOWHERE,
       {"-PL4", "-RF"},
       3,
       "Invalid Port#.\n"},
      {"without the write ordinal",
       QOVIK_READ_ONLY_DLPORTIO,
       BESIDE_THE_PROGRAM,
       {"-PL1", "-RF"},
       3,
       MISSING},
      {"in the working directory only",
       QOVIK_MEMORY_DLPORTIO,
       WORKING_DIRECTORY,
       {"-PL1", "-RF"},
       3,
       MISSING},
  };
  const fs::path bin = fs::path(dir.path) / "bin";
  ASSERT_TRUE(fs::create_directory(bin));
  const fs::path program = bin / fs::path(QOVIK_BIN).filename();
  ASSERT_TRUE(fs::copy_file(QOVIK_BIN, program));
  for (const LibraryCase &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(bin / "DLPORTIO.DLL");
    fs::remove(fs::path(dir.path) / "DLPORTIO.DLL");
    if (c.place != NOWHERE) {
      const fs::path where = c.place == BESIDE_THE_PROGRAM ? bin : fs::path(dir.path);
      ASSERT_TRUE(fs::copy_file(c.library, where / "DLPORTIO.DLL"));
    }
    const RunResult r = run_command(dir.path, program.string(), c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace

// The Windows platform's other services under Wine: the file search of the
// settings and fuse files, the counter, whether UARTs need their port open, and port I/O
// without a port-I/O library beside the program.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/platform.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/system.h"

namespace {

namespace fs = std::filesystem;

// Beside the executable first, then along PATH; the length of the path
// whether or not it fits, copied only when it does.
TEST(WindowsFileSearch, BesideTheExecutableThenPath) {
  const ScratchDir scratch("search");
  const std::string &dir = scratch.path;
  ASSERT_FALSE(dir.empty());
  const std::string tag = std::to_string(std::random_device{}());
  const fs::path beside = fs::path(own_executable_path()).parent_path() / ("both-" + tag + ".txt");
  const fs::path on_path = fs::path(dir) / ("both-" + tag + ".txt");
  const fs::path only_on_path = fs::path(dir) / ("path-" + tag + ".txt");
  write_text(beside.string(), "beside");
  write_text(on_path.string(), "path");
  write_text(only_on_path.string(), "path");
  const std::string old_path = get_environment("PATH");
  set_environment("PATH", dir + ";" + old_path);

  struct Case {
    const char *what;
    std::string name;
    std::string found;  // empty: none
  };
  const Case cases[] = {
      {"beside the executable before PATH", beside.filename().string(), beside.string()},
      {"on PATH", only_on_path.filename().string(), only_on_path.string()},
      {"nowhere", "none-" + tag + ".txt", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    char result[256] = "untouched";
    const uint32_t n = search_text_file(c.name.c_str(), result, sizeof result);
    if (c.found.empty()) {
      EXPECT_EQ(n, 0u);
      EXPECT_STREQ(result, "untouched");
      continue;
    }
    EXPECT_EQ(n, c.found.size());
    EXPECT_TRUE(fs::equivalent(result, c.found)) << result;
    // One character short of room: the length, and nothing copied.
    char small[256];
    std::memset(small, 'u', sizeof small);
    EXPECT_EQ(search_text_file(c.name.c_str(), small, n), n);
    EXPECT_EQ(std::string(small, n), std::string(n, 'u'));
  }
  set_environment("PATH", old_path);
  fs::remove(beside);
}

TEST(WindowsServices, CounterAndTheUartQuestion) {
  EXPECT_GT(counter_frequency(), 0);
  const int64_t first = counter_read();
  EXPECT_GE(counter_read(), first);
  int needed = 0;
  EXPECT_EQ(serial_registers_need_open(&needed), 1);
  EXPECT_EQ(needed, 1) << "the NT family powers a UART only while its port is open";
}

// No port-I/O library beside this program: ports read as absent, and the
// reason is the one the cables' users see.
TEST(WindowsServices, PortIoWithoutTheLibrary) {
  EXPECT_STREQ(port_io_fault(), "DLPORTIO.DLL not found: direct port I/O is not available.\n");
  port_write(0x378, 0x55);
  EXPECT_EQ(port_read(0x378), 0xFF);
}

}  // namespace

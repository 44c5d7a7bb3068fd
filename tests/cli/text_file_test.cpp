// Opening the settings and description files: the working directory, then
// the platform's search, which looks beside the executable before PATH.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "cli/options.h"
#include "cli/text_file.h"
#include "front_fixture.h"

namespace {

using front_test::TempDir;
namespace fs = std::filesystem;

std::string read_all(FILE *f) {
  std::string text;
  int c;
  while ((c = std::fgetc(f)) != EOF) text += char(c);
  return text;
}

class OpenTextFile : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    old_path_ = get_environment("PATH");
    fs::create_directory(dir_.path() / "work");
    fs::create_directory(dir_.path() / "bin");
    fs::current_path(dir_.path() / "work");
    set_environment("PATH", (dir_.path() / "bin").string());
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    set_environment("PATH", old_path_);
  }
  std::string opened(const char *name) {
    FILE *f = open_text_file(name);
    if (f == nullptr) return "(none)";
    std::string text = read_all(f);
    std::fclose(f);
    return text;
  }
  TempDir dir_;
  fs::path old_cwd_;
  std::string old_path_;
};

TEST_F(OpenTextFile, WorkingDirectoryThenPath) {
  dir_.write("bin/both.txt", "path");
  dir_.write("work/both.txt", "work");
  dir_.write("bin/path_only.txt", "path");
  EXPECT_EQ(opened("both.txt"), "work");
  EXPECT_EQ(opened("path_only.txt"), "path");
  EXPECT_EQ(opened("neither.txt"), "(none)");
}

// The executable's own directory comes before PATH.
TEST_F(OpenTextFile, ExecutableDirectoryBeforePath) {
  const std::string exe = own_executable_path();
  ASSERT_FALSE(exe.empty());
  std::string name = "qovik-search-" + std::to_string(std::random_device{}()) + ".txt";
  fs::path beside = fs::path(exe).parent_path() / name;
  front_test::write_file(beside, "beside");
  dir_.write("bin/" + name, "path");
  std::string got = opened(name.c_str());
  fs::remove(beside);
  EXPECT_EQ(got, "beside");
  EXPECT_EQ(opened(name.c_str()), "path");
}

}  // namespace

// Finding the settings and description files: the working directory, then
// the executable's directory, then PATH, with a 256-byte result.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "front_fixture.h"
#include "image/text_file.h"
#include "platform/linux/file_search.h"
#include "platform/platform.h"

namespace {

using front_test::FrontDir;
namespace fs = std::filesystem;

// Reads from the stream's current position to its end and leaves the stream open, so the caller
// closes it. The character stays an int until it has been compared with EOF, which keeps a 0xFF
// byte from ending the text early.
std::string read_all(FILE *f) {
  std::string text;
  for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) text += static_cast<char>(c);
  return text;
}

// One search and its expected result. For path, nullptr and "" are different inputs: the first
// passes a null pointer to the search, the second an empty list.
struct SearchCase {
  const char *what;
  const char *name;
  const char *first;  // relative to the test's directory; nullptr: none
  const char *path;   // entries relative to it, ':' between them
  const char *found;  // relative path of the expected result; nullptr: none
};

// The rows rely on the tree the test builds: f.txt is only in a, g.txt is in both a and b, sub is
// a directory in a but a file in b, and c stays empty.
const SearchCase search_cases[] = {
    {"in the first directory", "f.txt", "a", "b", "a/f.txt"},
    {"first directory before PATH", "g.txt", "b", "c:a", "b/g.txt"},
    {"on PATH only", "f.txt", "c", "c:b:a", "a/f.txt"},
    {"PATH in its order", "g.txt", nullptr, "a:b", "a/g.txt"},
    {"empty PATH entries are skipped", "f.txt", nullptr, "::a:", "a/f.txt"},
    {"trailing slash", "f.txt", "a/", "", "a/f.txt"},
    {"a directory of that name is not a file", "sub", "a", "b", "b/sub"},
    {"nowhere", "none.txt", "a", "b:c", nullptr},
    {"no PATH and no first directory", "f.txt", nullptr, nullptr, nullptr},
    {"a name with a directory part is not searched", "a/f.txt", ".", "", nullptr},
    {"empty name", "", "a", "b", nullptr},
};

TEST(SearchDirectories, CaseTable) {
  FrontDir dir;
  // path() returns by value; binding the result to a const reference keeps it alive to the end of
  // the test.
  const fs::path &root = dir.path();
  for (const char *sub : {"a", "b", "c", "a/sub"}) fs::create_directory(root / sub);
  dir.write("a/f.txt", "a");
  dir.write("a/g.txt", "a");
  dir.write("b/g.txt", "b");
  dir.write("b/sub", "b");
  for (const SearchCase &c : search_cases) {
    SCOPED_TRACE(c.what);
    std::string first = c.first == nullptr ? "" : (root / c.first).string();
    // The expected path has a single slash before f.txt, so a search that added its own separator
    // here would fail on both length and text.
    if (c.first != nullptr && std::strcmp(c.first, "a/") == 0) first = root.string() + "/a/";
    std::string path_list;
    if (c.path != nullptr) {
      std::string entries = c.path;
      size_t start = 0;
      while (true) {
        size_t colon = entries.find(':', start);
        std::string entry =
            entries.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // An empty entry must stay empty, because joining it to root would give a real directory.
        // For example, "::a:" becomes two colons, the full path of a, and a final colon.
        path_list += entry.empty() ? "" : (root / entry).string();
        if (colon == std::string::npos) break;
        path_list += ":";
        start = colon + 1;
      }
    }
    // The marker text shows, in the rows that find nothing, that the buffer was left alone.
    char result[SEARCH_RESULT_SIZE] = "untouched";
    uint32_t n =
        search_directories(c.name, c.first == nullptr ? nullptr : first.c_str(),
                           c.path == nullptr ? nullptr : path_list.c_str(), result, sizeof result);
    if (c.found == nullptr) {
      EXPECT_EQ(n, 0u);
      EXPECT_STREQ(result, "untouched");
    } else {
      std::string want = (root / c.found).string();
      // The returned length does not count the terminator.
      EXPECT_EQ(n, want.size());
      EXPECT_EQ(std::string(result), want);
    }
  }
}

// A full path that does not fit the 256-byte result is reported by its
// length, and not copied; such a file cannot be opened through the search.
TEST(SearchDirectories, PathLongerThanTheResult) {
  FrontDir dir;
  fs::path deep = dir.path();
  while (deep.string().size() < 300) deep /= "abcdefghijklmnopqrstuvwxyz";
  fs::create_directories(deep);
  write_text(deep / "f.txt", "deep");
  char result[SEARCH_RESULT_SIZE] = "untouched";
  uint32_t n = search_directories("f.txt", deep.c_str(), nullptr, result, sizeof result);
  EXPECT_EQ(n, (deep / "f.txt").string().size());
  EXPECT_STREQ(result, "untouched");
  // Just fitting: 255 characters and the terminator.
  char exact[SEARCH_RESULT_SIZE];
  // The subtraction leaves room for the slash before the new name and the six characters of
  // "/f.txt". With a 40-character root the name gets 208 letters: 40 + 1 + 208 + 6 = 255.
  fs::path near = dir.path() / std::string(255 - dir.path().string().size() - 1 - 6, 'd');
  fs::create_directory(near);
  write_text(near / "f.txt", "near");
  ASSERT_EQ((near / "f.txt").string().size(), 255u);
  EXPECT_EQ(search_directories("f.txt", near.c_str(), nullptr, exact, sizeof exact), 255u);
  EXPECT_EQ(std::string(exact), (near / "f.txt").string());
  // One character more: only the length comes back, the result is not touched.
  char over[SEARCH_RESULT_SIZE];
  // Every byte is filled and no terminator is left, so the comparison of the whole array below
  // would show even one stray byte written.
  std::memset(over, 'u', sizeof over);
  fs::path wider = dir.path() / std::string(256 - dir.path().string().size() - 1 - 6, 'e');
  fs::create_directory(wider);
  write_text(wider / "f.txt", "wider");
  ASSERT_EQ((wider / "f.txt").string().size(), 256u);
  EXPECT_EQ(search_directories("f.txt", wider.c_str(), nullptr, over, sizeof over), 256u);
  EXPECT_EQ(std::string(over, sizeof over), std::string(sizeof over, 'u'));

  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  // Copied into a string because the later setenv calls may invalidate the pointer getenv returns.
  std::string old_path = std::getenv("PATH") == nullptr ? "" : std::getenv("PATH");
  // The working directory is an empty one, so it cannot supply f.txt itself and hide what the PATH
  // search does.
  ASSERT_EQ(chdir(dir.empty().c_str()), 0);
  setenv("PATH", deep.c_str(), 1);
  // The file does exist there; the open fails because its full path does not fit the result.
  EXPECT_EQ(open_text_file("f.txt"), nullptr);
  setenv("PATH", near.c_str(), 1);
  FILE *f = open_text_file("f.txt");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_all(f), "near");
  std::fclose(f);
  EXPECT_EQ(chdir(old_cwd), 0);
  setenv("PATH", old_path.c_str(), 1);
}

// A candidate of 4096 characters is past what the system takes as a path:
// it is skipped, never cut short into the name of some other file.
TEST(SearchDirectories, CandidateAtTheSystemsPathLimit) {
  FrontDir dir;
  fs::path deep = dir.path();
  const std::string name = "f.txtX";
  // The directory's length is chosen so that a slash and the six-character name make exactly 4096:
  // 4089 + 1 + 6. The shorter f.txt then gives 4095, which is just what cutting the last character
  // off the longer candidate would name.
  size_t want = 4096 - 1 - name.size();
  while (deep.string().size() + 1 + 200 < want) deep /= std::string(200, 'p');
  // The loop stops with at most 200 characters left to fill, which keeps each component within the
  // usual 255-character limit on a name. From a 40-character root, twenty components reach 4060,
  // and 28 more letters after a slash make 4089.
  deep /= std::string(want - deep.string().size() - 1, 'q');
  ASSERT_EQ(deep.string().size(), want);
  fs::create_directories(deep);
  // The 4095-character path is still searched; it is only too long to copy.
  write_text(deep / "f.txt", "cut");
  char result[SEARCH_RESULT_SIZE] = "untouched";
  EXPECT_EQ(search_directories("f.txt", deep.c_str(), nullptr, result, sizeof result), 4095u);
  EXPECT_EQ(search_directories(name.c_str(), deep.c_str(), nullptr, result, sizeof result), 0u);
  EXPECT_STREQ(result, "untouched");
}

// Runs each test inside work with only bin on PATH. Both settings belong to the whole process, so
// they are saved first and put back afterwards.
class OpenTextFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
    const char *path = std::getenv("PATH");
    old_path_ = path == nullptr ? "" : path;
    fs::create_directory(dir_.path() / "work");
    fs::create_directory(dir_.path() / "bin");
    ASSERT_EQ(chdir((dir_.path() / "work").c_str()), 0);
    setenv("PATH", (dir_.path() / "bin").c_str(), 1);
  }
  // Runs before dir_ is destroyed, so the process has already left the scratch directory by then.
  void TearDown() override {
    EXPECT_EQ(chdir(old_cwd_), 0);
    setenv("PATH", old_path_.c_str(), 1);
  }
  // Returns the file's text, which tells the tests which copy was found; each copy therefore needs
  // its own contents.
  std::string opened(const char *name) {
    FILE *f = open_text_file(name);
    if (f == nullptr) return "(none)";
    std::string text = read_all(f);
    std::fclose(f);
    return text;
  }
  FrontDir dir_;
  char old_cwd_[4096];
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
  char exe[4096];
  // readlink adds no terminator, so one byte is held back for the one written below.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = '\0';
  // This file goes outside the scratch directory, so the process id keeps test processes running
  // at the same time from sharing a name.
  std::string name = "qovik-search-" + std::to_string(getpid()) + ".txt";
  fs::path beside = fs::path(exe).parent_path() / name;
  write_text(beside, "beside");
  dir_.write("bin/" + name, "path");
  std::string got = opened(name.c_str());
  // Removing the file also sets up the last check: the same name must now fall through to the copy
  // on PATH.
  fs::remove(beside);
  EXPECT_EQ(got, "beside");
  EXPECT_EQ(opened(name.c_str()), "path");
}

}  // namespace

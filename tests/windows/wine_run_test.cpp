// The guard between the Windows tests and this machine's serial devices:
// wine-run starts nothing in a prefix that does not keep COM1..COM4 from
// every device, clears every COM link but those the test made, and links
// only COM100 and above, only to pseudo-terminals. Run on prefixes of plain
// files and links: no Wine process is started and no device is opened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// The exit code wine-run gives with every refusal tried here; a run that does its work ends with
// 0.
constexpr int REFUSED = 125;

const std::string registry_head =
    "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n";
const std::string ports_key = "[Software\\\\Wine\\\\Ports] 1797931547\n#time=1dd91f66daf3a78\n";
const std::string four_reserved = "\"COM1\"=\"\"\n\"COM2\"=\"\"\n\"COM3\"=\"\"\n\"COM4\"=\"\"\n";
const std::string other_key = "\n[Software\\\\Wow6432Node\\\\Wine\\\\Ports] 1797931538\n#link\n";
// The key after the four values also ends in Wine\\Ports], so the accepted case shows as well that
// a further key of a like name does not spoil the reservation.
const std::string reserved_registry = registry_head + ports_key + four_reserved + other_key;

// A pseudo-terminal of the test's, open while it lives.
struct Pty {
  // Must stay declared before slave, whose initializer uses it: members are initialized in the
  // order of declaration.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  // Empty when any step fails, which SetUp turns into a failed test. The name is copied because
  // ptsname may reuse its buffer at the next call.
  std::string slave = master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0
                          ? std::string(ptsname(master))
                          : std::string();
  Pty() = default;
  ~Pty() {
    if (master >= 0) close(master);
  }
  // A copy would close the same descriptor a second time.
  Pty(const Pty &) = delete;
  Pty &operator=(const Pty &) = delete;
};

class WineRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path.empty());
    ASSERT_FALSE(pty.slave.empty());
    // Makes the prefix directory on the way, which registry() writes into.
    fs::create_directories(devices());
  }
  std::string prefix() const { return dir.file("prefix"); }
  fs::path devices() const { return fs::path(prefix()) / "dosdevices"; }
  void registry(const std::string &text) const { dir.write("prefix/system.reg", text); }
  void link(const std::string &name, const std::string &target) const {
    fs::create_symlink(target, devices() / name);
  }
  // Looks at the link itself and does not follow it, so a link whose target is absent on this
  // machine still counts. A missing name gives false, not an exception.
  bool has(const std::string &name) const {
    std::error_code error;
    return fs::is_symlink(devices() / name, error);
  }
  // Takes the arguments by value, to put the script's path in front of them for the shell.
  RunResult wine_run(std::vector<std::string> args) const {
    args.insert(args.begin(), QOVIK_WINE_RUN);
    return run_command(dir.path, "/bin/sh", args);
  }
  ScratchDir dir{"wine-run"};
  Pty pty;
};

TEST_F(WineRun, NothingStartsWithoutTheReservation) {
  struct Case {
    const char *what;
    std::string registry;  // empty: no registry file
    bool reserved;
  };
  // The refused texts each miss the reservation in one way. The doubled name has four lines with
  // empty values but only COM1, COM2 and COM3 among them, so counting lines would wrongly accept
  // it. In the last text the right key is there, but the four values stand under the key before
  // it.
  const Case cases[] = {
      {"the four names reserved empty", reserved_registry, true},
      {"no registry file", "", false},
      {"COM4 not reserved",
       registry_head + ports_key + "\"COM1\"=\"\"\n\"COM2\"=\"\"\n\"COM3\"=\"\"\n", false},
      {"COM1 given a device",
       registry_head + ports_key +
           "\"COM1\"=\"/dev/ttyS0\"\n\"COM2\"=\"\"\n\"COM3\"=\"\"\n\"COM4\"=\"\"\n",
       false},
      {"one name twice is not four",
       registry_head + ports_key + "\"COM1\"=\"\"\n\"COM1\"=\"\"\n\"COM2\"=\"\"\n\"COM3\"=\"\"\n",
       false},
      {"the four under another key",
       registry_head + "[Software\\\\Wine\\\\Other] 1\n" + four_reserved + "\n" + ports_key, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code error;
    // The file of the case before must go, or the case without a registry would find it. On the
    // first round there is none, which the error code takes quietly.
    fs::remove(dir.file("prefix/system.reg"), error);
    if (!c.registry.empty()) registry(c.registry);
    // The prefix holds no COM link here, so the result depends on the registry alone.
    const RunResult r = wine_run({"--clear-com-links", prefix()});
    if (c.reserved) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.code, REFUSED);
      EXPECT_EQ(r.err, "wine-run: " + prefix() +
                           " does not reserve COM1..COM4; no Wine process is started\n");
    }
  }
}

// Every case starts from the same links, in both spellings of the name, and compares what is left
// by name. In the refused case com101 goes too, though it leads to a pseudo-terminal, because only
// com102 was asked for: a refusal still clears the rest.
TEST_F(WineRun, ClearsEveryComLinkButTheTestsOwnPseudoTerminals) {
  registry(reserved_registry);
  struct Case {
    const char *what;
    std::vector<std::string> kept;
    int code;
    std::vector<std::string> left;  // the COM links there afterwards
  };
  const Case cases[] = {
      {"nothing kept", {}, 0, {}},
      {"the test's pseudo-terminal kept", {"com101"}, 0, {"com101"}},
      // A name the test asks for must be its own pty; anything else goes.
      {"a kept name that leads to a device", {"com102"}, REFUSED, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Creating a link fails on a name that exists, so what the case before left, such as the kept
    // com101, is removed first.
    for (const char *name : {"com1", "COM2", "com5", "com101", "com102"}) {
      std::error_code error;
      fs::remove(devices() / name, error);
    }
    // Link targets are only text here: nothing opens them, and they need not exist.
    link("com1", "/dev/ttyS0");
    link("COM2", "/dev/ttyS1");
    link("com5", "/dev/null");
    link("com101", pty.slave);
    link("com102", "/dev/ttyS0");
    link("c:", "../drive_c");
    std::vector<std::string> args = {"--clear-com-links", prefix()};
    args.insert(args.end(), c.kept.begin(), c.kept.end());
    const RunResult r = wine_run(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    for (const char *name : {"com1", "COM2", "com5", "com101", "com102"}) {
      // The names are compared as spelled, so COM2 and com2 would be two different links.
      const bool expected = std::find(c.left.begin(), c.left.end(), name) != c.left.end();
      EXPECT_EQ(has(name), expected) << name;
    }
    EXPECT_TRUE(has("c:")) << "a drive is no COM link";
    std::error_code error;
    fs::remove(devices() / "c:", error);
  }
}

// The last argument of --link-com is itself a link, as the emulator's is in start_bridge, and
// wine-run judges where it leads. The cases use five different names, so none needs clearing up
// after another.
TEST_F(WineRun, LinksOnlyHighComNamesToPseudoTerminals) {
  registry(reserved_registry);
  fs::create_symlink(pty.slave, dir.file("to-pty"));
  fs::create_symlink("/dev/ttyS0", dir.file("to-device"));
  dir.write("plain", "");
  struct Case {
    const char *what;
    const char *name;
    std::string leading;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {"COM101 to the test's pty", "com101", dir.file("to-pty"), 0, ""},
      {"a low number", "com4", dir.file("to-pty"), REFUSED,
       "wine-run: only com100 and above are linked, not com4\n"},
      {"a name Wine never gives", "comx", dir.file("to-pty"), REFUSED,
       "wine-run: only com100 and above are linked, not comx\n"},
      {"a link to a device", "com102", dir.file("to-device"), REFUSED,
       "wine-run: " + dir.file("to-device") + " does not lead to a pseudo-terminal\n"},
      {"no link at all", "com103", dir.file("plain"), REFUSED,
       "wine-run: " + dir.file("plain") + " is not a link\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = wine_run({"--link-com", prefix(), c.name, c.leading});
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
    // A refusal must leave no link behind, not only return its code.
    EXPECT_EQ(has(c.name), c.code == 0);
    if (c.code == 0) {
      // Reads one step only: the COM name must point at the pseudo-terminal itself, not at the
      // to-pty link it was given, which could later be turned elsewhere.
      EXPECT_EQ(fs::read_symlink(devices() / c.name).string(), pty.slave);
    }
  }
}

}  // namespace

// The real qovik -PB5, through the Linux platform layer, driving the bridge
// firmware on the simulated board: qovik-bridge-sim serves it on a
// pseudo-terminal that it links as COM5 in the test's directory, with the
// bench's target behind it. No other port is ever opened: qovik runs only
// while the link exists and leads to a pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <map>
#include <sstream>
#include <thread>

#include "tests/e2e/e2e_support.h"
#include "tests/firmware/board_process.h"
#include "tests/support/test_bytes.h"

namespace {

constexpr const char *NO_BRIDGE = "No SPI bridge on the \\\\.\\COM5.\n";

// What qovik says when no bridge answers on COM5: the message, then the line
// the port's reason gives, naming the pseudo-terminal and the line speed.
std::string no_bridge(const std::string &pty, unsigned baud) {
  return std::string(NO_BRIDGE) + "COM5 is ./COM5 -> " + pty + ": nothing answered at " +
         std::to_string(baud) + " baud\n";
}
constexpr const char *ADVICE = "*** Use SPI bridge R4+ for fast operation ***\n";

std::string firmware(const std::string &folder) {
  return std::string(QOVIK_BRIDGE_DIR) + "/" + folder + "/qovik-bridge.elf";
}

// The "key = value" lines of a text.
std::map<std::string, std::string> key_values(const std::string &text) {
  std::map<std::string, std::string> keys;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find(" = ");
    if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 3);
  }
  return keys;
}

class BridgeSim : public E2e {
 protected:
  void TearDown() override {
    stop_sim();
    E2e::TearDown();
  }

  // Starts qovik-bridge-sim in the test's directory, its figures into
  // stats.txt there, and waits for its link.
  bool start_sim(std::vector<std::string> options) {
    sim.dir = dir.path;
    sim.link = "COM5";
    options.insert(options.end(), {"--stats", "stats.txt"});
    return start_board(sim, QOVIK_BRIDGE_SIM, options);
  }

  // Ends the simulation; it saves the chip and writes its figures.
  std::map<std::string, std::string> stop_sim() {
    if (sim.pid <= 0) return {};
    EXPECT_TRUE(stop_board(sim)) << dir.read("sim.err");
    return key_values(dir.read("stats.txt"));
  }

  // COM5 here, leading to a pseudo-terminal, and the simulation still running.
  bool link_is_our_pty() { return board_link_ready(sim); }

  // The pseudo-terminal COM5 leads to.
  std::string sim_pty() { return board_pty(sim); }

  RunResult run_qovik(const std::vector<std::string> &args) {
    if (!link_is_our_pty())
      return RunResult{-1, "", "COM5 is not the simulation's pseudo-terminal", ""};
    return run_command(dir.path, QOVIK_BIN, args);
  }

  BoardProcess sim;
};

// The test as the host on the simulation's pseudo-terminal, byte by byte, at
// 115200 baud: each open is what a board with a boot loader resets on.
struct HostPort {
  int fd = -1;

  bool open_port(const std::string &path) {
    fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    termios mode = {};
    tcgetattr(fd, &mode);
    cfmakeraw(&mode);
    cfsetispeed(&mode, B115200);
    cfsetospeed(&mode, B115200);
    return tcsetattr(fd, TCSANOW, &mode) == 0;
  }
  void close_port() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  ~HostPort() { close_port(); }
  HostPort() = default;
  HostPort(const HostPort &) = delete;
  HostPort &operator=(const HostPort &) = delete;

  void send(const std::vector<uint8_t> &bytes) const {
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What arrives within `ms`.
  std::vector<uint8_t> receive(int ms) const {
    std::vector<uint8_t> got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (auto now = std::chrono::steady_clock::now(); now < end;
         now = std::chrono::steady_clock::now()) {
      pollfd ready = {fd, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
      if (poll(&ready, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
      uint8_t buffer[256];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }
  // Sends `request` every 100 ms until `answer` comes, for at most `ms`;
  // then waits for what is still on its way and drops it.
  bool ask_until(const std::vector<uint8_t> &request, const std::vector<uint8_t> &answer,
                 int ms) const {
    for (int waited = 0; waited < ms; waited += 100) {
      send(request);
      const std::vector<uint8_t> got = receive(100);
      if (std::search(got.begin(), got.end(), answer.begin(), answer.end()) != got.end()) {
        receive(200);
        return true;
      }
    }
    return false;
  }
};

// One chip on one of the host's two paths: block commands (revision 4) or
// byte by byte (a revision 3 build).
struct ProgrammingCase {
  const char *name;
  const char *target;
  uint32_t target_hz;
  const char *delay;  // the host's -D option, empty: its default
  const char *build;  // firmware build folder
  uint32_t flash_size, eeprom_size;
  uint32_t flash_at;  // where the test image lies
  uint32_t flash_length;
  uint32_t eeprom_length;  // from 0: each byte is a write with its own wait
  bool verify;             // false: write only (the byte path's verify of a large image is slow)
  bool read_back;          // read the whole flash out with -RP
};

void PrintTo(const ProgrammingCase &c, std::ostream *out) { *out << c.name; }

class BridgeProgramming : public BridgeSim,
                          public ::testing::WithParamInterface<ProgrammingCase> {};

TEST_P(BridgeProgramming, WritesVerifiesReadsFusesAndErases) {
  const ProgrammingCase &c = GetParam();
  const bool byte_path = std::string(c.build).find("-r3") != std::string::npos;
  std::vector<uint8_t> flash(c.flash_size, 0xFF), eeprom(c.eeprom_size, 0xFF);
  const std::vector<uint8_t> code = xorshift_bytes(c.flash_length, 0x9E3779B97F4A7C15ull);
  std::copy(code.begin(), code.end(), flash.begin() + c.flash_at);
  const std::vector<uint8_t> data = xorshift_bytes(c.eeprom_length, 0xD1B54A32D192ED03ull);
  std::copy(data.begin(), data.end(), eeprom.begin());
  dir.write("code.hex", make_hex(flash));
  dir.write("data.eep", make_hex(eeprom));
  dir.write("qovik-bench.ini",
            bench_file(std::string("target = ") + c.target +
                       "\ntarget_clock_hz = " + std::to_string(c.target_hz) + "\n"));
  ASSERT_TRUE(start_sim({"--firmware", firmware(c.build)})) << dir.read("sim.err");

  auto options = [&c](std::vector<std::string> args) {
    args.insert(args.begin(), "-PB5");
    if (c.delay[0] != '\0') args.insert(args.begin() + 1, c.delay);
    return args;
  };
  const std::string detected = std::string(byte_path ? ADVICE : "") + "Detected device is AT" +
                               (std::string(c.target) == "mega2560" ? "mega2560" : "mega328P") +
                               ".\n";
  RunResult r =
      run_qovik(options(c.verify ? std::vector<std::string>{"code.hex", "data.eep"}
                                 : std::vector<std::string>{"-V-", "code.hex", "data.eep"}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, detected + (c.verify ? "Flash: Erasing...Writing...Verifying...Passed.\n"
                                          "EEPROM: Writing...Verifying...Passed.\n"
                                        : "Flash: Erasing...Writing...Passed.\n"
                                          "EEPROM: Writing...Passed.\n"));
  if (c.read_back) {
    r = run_qovik(options({"-RP"}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(first_difference(read_hex_image(r.out, c.flash_size), flash), -1);
  }
  r = run_qovik(options({"-RE"}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(first_difference(read_hex_image(r.out, c.eeprom_size), eeprom), -1);

  // EESAVE programmed: the erase that follows keeps the EEPROM.
  r = run_qovik(options({"-FL11100010", "-FH11010001"}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, detected + "Fuse Low byte was programmed.\nFuse High byte was programmed.\n");
  r = run_qovik(options({"-E"}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, detected + "Erased.\n");

  const auto stats = stop_sim();
  EXPECT_EQ(stats.at("lost_bytes"), "0");
  EXPECT_EQ(stats.at("spi_collisions"), "0");
  EXPECT_EQ(stats.at("fuse_low"), "E2");
  EXPECT_EQ(stats.at("fuse_high"), "D1");
  EXPECT_EQ(stats.at("erase_count"), "2");
  EXPECT_EQ(first_difference(chip_flash(c.flash_size), std::vector<uint8_t>(c.flash_size, 0xFF)),
            -1);
  EXPECT_EQ(first_difference(chip_eeprom(c.eeprom_size), eeprom), -1);
}

// The 328P image fills a few pages with bytes of every value, 0xFF among
// them; the 2560's straddles the 128 KiB line, where the extended address
// byte changes.
INSTANTIATE_TEST_SUITE_P(
    ChipsAndPaths, BridgeProgramming,
    ::testing::Values(ProgrammingCase{"mega328P_1MHz_blocks", "mega328P", 1000000, "", "16MHz",
                                      32768, 1024, 0, 4096, 1024, true, true},
                      ProgrammingCase{"mega328P_1MHz_bytes", "mega328P", 1000000, "", "16MHz-r3",
                                      32768, 1024, 0, 4096, 1024, true, true},
                      ProgrammingCase{"mega328P_16MHz_blocks", "mega328P", 16000000, "-D0", "16MHz",
                                      32768, 1024, 0, 4096, 1024, true, true},
                      ProgrammingCase{"mega328P_16MHz_bytes", "mega328P", 16000000, "-D0",
                                      "16MHz-r3", 32768, 1024, 0, 4096, 1024, true, true},
                      ProgrammingCase{"mega2560_blocks", "mega2560", 16000000, "-D0", "16MHz",
                                      262144, 4096, 0x1FE00, 1024, 512, true, false},
                      ProgrammingCase{"mega2560_bytes", "mega2560", 16000000, "-D0", "16MHz-r3",
                                      262144, 4096, 0x1FE00, 1024, 512, false, false}),
    [](const ::testing::TestParamInfo<ProgrammingCase> &param) {
      return std::string(param.param.name);
    });

// 32 KiB written and verified on a 1 MHz chip at the default speed, the
// host's byte stream taken from a qovik-sim run and played into the board as
// fast as the line allows, waiting only where the host waited for answers:
// the bridge is far slower than the line, and the host's window of
// acknowledged bytes alone keeps its ring from running full, so CTS never
// has to stop the adapter, and an adapter that ignores CTS loses nothing.
// Every answer must equal the bench bridge's.
TEST_F(BridgeSim, FullSpeedWriteToASlowChipLosesNothing) {
  const std::vector<uint8_t> flash = xorshift_bytes(32768, 0x2545F4914F6CDD1Dull);
  dir.write("code.hex", make_hex(flash));
  dir.write("qovik-bench.ini",
            "ports = COM5\ncable = bridge\ncable_port = COM5\ntarget = mega328P\n"
            "target_clock_hz = 1000000\ntrace = host.trace\n");
  RunResult r = run_sim(dir, {"-PB5", "code.hex"});
  ASSERT_EQ(r.code, 0) << r.err;

  dir.write("qovik-bench.ini", bench_file("target = mega328P\ntarget_clock_hz = 1000000\n"));
  for (const char *adapter : {"--cts-lag", "--no-cts"}) {
    SCOPED_TRACE(adapter);
    std::vector<std::string> args = {adapter, "--replay", "host.trace"};
    if (std::string(adapter) == "--cts-lag") args.insert(args.begin() + 1, "16");
    r = run_command(dir.path, QOVIK_BRIDGE_SIM, args);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    auto figures = key_values(r.out);
    EXPECT_EQ(figures["mismatches"], "0");
    EXPECT_EQ(figures["missing"], "0");
    EXPECT_EQ(figures["lost_bytes"], "0");
    EXPECT_EQ(figures["ring_dropped_bytes"], "0");
    EXPECT_EQ(figures["cts_stops"], "0");
    EXPECT_EQ(first_difference(chip_flash(), flash), -1);
  }
}

// A line that cannot carry the handshake ends in the host's message and
// code, in bounded time: speeds that do not match the bridge's, and another
// sender that never stops.
TEST_F(BridgeSim, WrongSpeedOrBabblingLineEndsInNoBridge) {
  struct {
    const char *what;
    std::vector<std::string> sim_options;
    std::string port;
    unsigned baud;
  } const cases[] = {
      {"host at 57600", {}, "-PB5:57600", 57600},
      {"host at 230400", {}, "-PB5:230400", 230400},
      {"host at 9600", {}, "-PB5:9600", 9600},
      {"babbling line", {"--babble"}, "-PB5", 115200},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("qovik-bench.ini", "target = mega328P\n");
    ASSERT_TRUE(start_sim(c.sim_options)) << dir.read("sim.err");
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = run_qovik({c.port, "-R"});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, no_bridge(sim_pty(), c.baud));
    EXPECT_LT(took, std::chrono::seconds(10));
    stop_sim();
  }
}

// The Uno's boot loader in the board's boot section: every open of the port
// resets the board into it. It answers its own protocol; the bridge's drain
// request makes it start the bridge at once (0xFF is no command of its, and
// the 0x00 after it is not its end-of-packet byte); left alone it starts the
// bridge after a second. At power-up the bridge runs at once.
TEST_F(BridgeSim, BootLoaderRunsAfterEachOpenUntilTheDrainRequestOrItsTimeOut) {
  if (std::string(QOVIK_OPTIBOOT_HEX).empty()) GTEST_SKIP() << "install arduino-core-avr";
  dir.write("qovik-bench.ini", "target = mega328P\n");
  ASSERT_TRUE(start_sim({"--no-cts", "--bootloader", QOVIK_OPTIBOOT_HEX})) << dir.read("sim.err");
  const std::vector<uint8_t> sync = {'0', ' '}, in_sync = {0x14, 0x10};
  const std::vector<uint8_t> hello = {0xFE, 0xFF, 0x01, 0xFF, 0x08, 0x03}, hello_answer = {1, 8};
  const std::vector<uint8_t> revision = {0xFF, 0x14};
  HostPort port;
  {
    SCOPED_TRACE("the boot loader answers after the open");
    ASSERT_TRUE(port.open_port(dir.path + "/COM5"));
    EXPECT_TRUE(port.ask_until(sync, in_sync, 1000));
    port.send({'u', ' '});  // the board's own signature
    EXPECT_EQ(port.receive(100), (std::vector<uint8_t>{0x14, 0x1E, 0x95, 0x0F, 0x10}));
    port.close_port();
  }
  {
    SCOPED_TRACE("the drain request ends it: the bridge answers within 0.6 s");
    ASSERT_TRUE(port.open_port(dir.path + "/COM5"));
    port.send({0xFF, 0x00});
    EXPECT_TRUE(port.ask_until(hello, hello_answer, 600));
    port.send(revision);
    EXPECT_EQ(port.receive(100), std::vector<uint8_t>{4});
    port.close_port();
  }
  {
    SCOPED_TRACE("left alone, it starts the bridge after about a second");
    ASSERT_TRUE(port.open_port(dir.path + "/COM5"));
    port.receive(1500);
    port.send(revision);
    EXPECT_EQ(port.receive(100), std::vector<uint8_t>{4});
    port.close_port();
  }
  const auto stats = stop_sim();
  EXPECT_EQ(stats.at("resets"), "3");
  EXPECT_EQ(stats.at("reset_held"), "0");
  EXPECT_EQ(stats.at("ring_dropped_bytes"), "0");
}

// What the board holds at the end: the target in reset after the bridge's
// reset command, let go after its close; a bridge with nothing to do never
// drives RESET.
TEST_F(BridgeSim, StatsSayWhetherTheBridgeStillHoldsTheTargetInReset) {
  // The handshake, then the commands.
  const auto after_hello = [](std::vector<uint8_t> commands) {
    commands.insert(commands.begin(), {0xFE, 0xFF, 0x01, 0xFF, 0x08, 0x03});
    return commands;
  };
  struct {
    const char *what;
    std::vector<uint8_t> stream, answers;
    const char *reset_held;
  } const cases[] = {
      {"handshake only", after_hello({}), {1, 8}, "0"},
      {"reset command", after_hello({0xFF, 0x06, 0xFF, 0x00}), {1, 8, 0}, "1"},
      {"reset, then close", after_hello({0xFF, 0x06, 0xFF, 0x02}), {1, 8, 0}, "0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("qovik-bench.ini", "target = mega328P\n");
    ASSERT_TRUE(start_sim({})) << dir.read("sim.err");
    HostPort port;
    ASSERT_TRUE(port.open_port(dir.path + "/COM5"));
    port.send(c.stream);
    EXPECT_EQ(port.receive(300), c.answers);
    const auto stats = stop_sim();
    EXPECT_EQ(stats.at("reset_held"), c.reset_held);
    EXPECT_EQ(stats.at("resets"), "0");  // no boot loader: the open resets nothing
  }
}

// Options the simulation refuses before it links COM5: boot loaders that do
// not fit the boot section, and option values out of range.
TEST_F(BridgeSim, BadBootLoaderOrOptionIsRefusedWithoutALink) {
  dir.write("qovik-bench.ini", "target = mega328P\n");
  // The smallest boot loader: a jump to the application.
  const std::string end = ":00000001FF\n";
  dir.write("low.hex", ":040100000C9400005B\n" + end);
  dir.write("fits.hex", ":047E00000C940000DE\n" + end);
  dir.write("past_end.hex", ":047E00000C940000DE\n:02800000FFFF80\n" + end);
  struct {
    std::vector<std::string> options;
    int code;
    const char *error;  // a part of standard error
  } const cases[] = {
      {{"--bootloader", "missing.hex"}, 1, "boot loader: missing.hex"},
      {{"--bootloader", "low.hex"}, 1, "the boot loader does not lie in a boot section"},
      {{"--bootloader", "past_end.hex"}, 1, "data beyond the memory's size"},
      {{"--usb-latency-ms", "1001"}, 2, "usage: qovik-bridge-sim"},
      {{"--usb-latency-ms", "x"}, 2, "usage: qovik-bridge-sim"},
      {{"--bootloader"}, 2, "usage: qovik-bridge-sim"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options[0] + (c.options.size() > 1 ? " " + c.options[1] : ""));
    std::vector<std::string> args = c.options;
    if (c.options.size() > 1) args.push_back("COM5");
    const RunResult r = run_command(dir.path, QOVIK_BRIDGE_SIM, args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_FALSE(dir.exists("COM5"));
  }
  // The same boot loader inside its section is taken.
  ASSERT_TRUE(start_sim({"--bootloader", "fits.hex"})) << dir.read("sim.err");
}

// A run stopped halfway through a write to a slow chip, the board's own USB
// serial chip ignoring CTS. SIGINT: qovik lets the target go itself, restores
// the port and ends with 130 and "Interrupted." at once. SIGKILL: nothing on
// the host side is left to do it; the bridge lets the target go after a
// second without a byte. Either way the next run passes.
TEST_F(BridgeSim, InterruptedOrKilledRunLeavesTheTargetRunning) {
  const std::vector<uint8_t> flash = xorshift_bytes(8192, 0x9E3779B97F4A7C15ull);
  dir.write("code.hex", make_hex(flash));
  const std::string chip = "target = mega328P\ntarget_clock_hz = 1000000\n";
  struct {
    int signal;
    int wait_ms;  // after qovik's end, before the board's figures are taken
  } const cases[] = {{SIGINT, 0}, {SIGKILL, 2000}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.signal == SIGINT ? "SIGINT" : "SIGKILL");
    dir.write("qovik-bench.ini", bench_file(chip));
    ASSERT_TRUE(start_sim({"--no-cts"})) << dir.read("sim.err");
    const pid_t qovik = fork();
    if (qovik == 0) {
      if (chdir(dir.path.c_str()) != 0) _exit(127);
      freopen("/dev/null", "r", stdin);
      freopen((dir.path + "/qovik.out").c_str(), "w", stdout);
      freopen((dir.path + "/qovik.err").c_str(), "w", stderr);
      execl(QOVIK_BIN, QOVIK_BIN, "-PB5", "code.hex", static_cast<char *>(nullptr));
      _exit(127);
    }
    ASSERT_GT(qovik, 0);
    // The write of 8 KiB at the default speed takes some 5 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    kill(qovik, c.signal);
    const auto signalled = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(qovik, &status, 0);
    if (c.signal == SIGINT) {
      EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(2));
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 130);
      const std::string err = dir.read("qovik.err");
      EXPECT_EQ(err, "Detected device is ATmega328P.\nFlash: Erasing...Writing...Interrupted.\n");
      EXPECT_EQ(err.find("Time out"), std::string::npos) << err;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(c.wait_ms));
    const auto stats = stop_sim();
    EXPECT_EQ(stats.at("reset_held"), "0");
    EXPECT_EQ(stats.at("ring_dropped_bytes"), "0");

    ASSERT_TRUE(start_sim({"--no-cts"})) << dir.read("sim.err");
    const RunResult r = run_qovik({"-PB5", "code.hex"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err,
              "Detected device is ATmega328P.\n"
              "Flash: Erasing...Writing...Verifying...Passed.\n");
    stop_sim();
  }
}

}  // namespace

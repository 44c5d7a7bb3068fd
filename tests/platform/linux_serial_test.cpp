// Serial devices through the Linux platform layer, on pseudo-terminals the
// tests create and link as COMn in a temporary working directory.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

#include <chrono>
#include <initializer_list>
#include <vector>

#include "platform/platform.h"
#include "tests/platform/fake_machine.h"

namespace {

// Plays the far end of a serial line: a test links COMn to the slave of a pseudo-terminal, opens
// it by number, and compares what serial calls do with what the master end sends or receives. The
// link has to exist before the open, and the line is set raw before bytes are compared. The later
// tests turn to refusal and edit the made-up /proc and /sys files between opens, so the same
// device is accepted or refused by those files alone. The fixture closes whatever handle a test
// leaves behind.
constexpr uint32_t READ_WRITE = ACCESS_READ | ACCESS_WRITE;
// The read test computes its expected wait from these values, 100 ms plus 1 ms for each byte asked
// for, so a change here needs the same change to time_out there.
constexpr SerialTimeouts bridge_timeouts = {0, 1, 100, 1, 300};
// What a loaded machine may add to a read's time-out before the test sees it
// return; Linux promises no bound, so this only catches a read that ignores
// its time-out.
constexpr long SCHEDULING_SLACK_MS = 10000;

// What the master end receives within `ms`.
std::vector<uint8_t> master_read(int master, size_t want, int ms) {
  std::vector<uint8_t> bytes;
  while (bytes.size() < want) {
    pollfd entry = {master, POLLIN, 0};
    // The wait starts anew for each chunk, so `ms` bounds the silence between chunks and not the
    // whole call.
    if (poll(&entry, 1, ms) <= 0) break;
    uint8_t buffer[256];
    // Takes up to 256 bytes even when fewer are wanted, so surplus bytes end up in the result and
    // make the caller's comparison fail.
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  return bytes;
}

class LinuxSerial : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(machine.root.empty());
    pty = pty_open();
    ASSERT_GE(pty.master, 0);
    ASSERT_FALSE(pty.slave.empty());
  }
  void TearDown() override {
    // A test that closes `handle` itself must set it back to INVALID_PLATFORM_HANDLE, or it is
    // closed a second time here.
    if (handle != INVALID_PLATFORM_HANDLE) serial_close(handle);
    close(pty.master);
  }
  // COMn in the working directory, leading to the pty's slave.
  void link_com(const char *com) { ASSERT_EQ(symlink(pty.slave.c_str(), com), 0); }
  void open_com(uint16_t number) {
    handle = serial_open(number, READ_WRITE);
    // A failed ASSERT returns from this helper only; the calling test is marked failed but runs on
    // with the invalid handle.
    ASSERT_NE(handle, INVALID_PLATFORM_HANDLE);
  }

  FakeMachine machine;
  Pty pty;
  PlatformHandle handle = INVALID_PLATFORM_HANDLE;
};

// All rows reconfigure one open handle, so flow control has to go on, off and on again, and a
// setting left over from the row before would show. The last row matters beyond the loop: its
// 38400 baud and its flow control are the state that the refused call below starts from.
TEST_F(LinuxSerial, LinkInWorkingDirectoryOpensRawLineAtItsBaud) {
  link_com("COM7");
  open_com(7);
  struct {
    uint32_t baud;
    speed_t code;
    SerialFlow flow;
    bool flow_control;
  } const cases[] = {
      {115200, B115200, SERIAL_FLOW_RTS_CTS, true},  // the bridge's line
      {9600, B9600, SERIAL_FLOW_NONE, false},        // RTS stays the adapter's SCK
      {38400, B38400, SERIAL_FLOW_RTS_CTS, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.baud);
    EXPECT_NE(serial_set_line(handle, SerialLine{c.baud, c.flow}), 0);
    termios mode;
    // The handle is the file descriptor itself, which lets the test ask termios directly what was
    // set.
    ASSERT_EQ(tcgetattr(static_cast<int>(handle), &mode), 0);
    EXPECT_EQ(cfgetospeed(&mode), c.code);
    EXPECT_EQ(cfgetispeed(&mode), c.code);
    EXPECT_EQ((mode.c_cflag & CRTSCTS) != 0, c.flow_control);
    // CLOCAL makes the line ignore carrier detect and CREAD switches the receiver on.
    EXPECT_EQ(mode.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(mode.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(mode.c_cflag & (PARENB | CSTOPB), 0u);
    // ICANON would hold input back until a newline, ECHO would send each byte back, and ISIG would
    // turn bytes such as 0x03 into signals.
    EXPECT_EQ(mode.c_lflag & (ICANON | ECHO | ISIG), 0u);
    // IXON would swallow 0x11 and 0x13, ICRNL would turn 0x0D into 0x0A, and ISTRIP would clear
    // the top bit.
    EXPECT_EQ(mode.c_iflag & (IXON | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(mode.c_oflag & OPOST, 0u);
  }
  // A speed termios cannot express is refused and leaves the speed as it
  // was, but the line is raw all the same: nothing is echoed or rewritten.
  termios cooked;
  ASSERT_EQ(tcgetattr(static_cast<int>(handle), &cooked), 0);
  // The loop left these flags off, so they are switched on by hand; otherwise the checks after the
  // refused call would pass even if it did nothing.
  cooked.c_lflag |= ICANON | ECHO;
  cooked.c_oflag |= OPOST;
  ASSERT_EQ(tcsetattr(static_cast<int>(handle), TCSANOW, &cooked), 0);
  EXPECT_EQ(serial_set_line(handle, SerialLine{12345, SERIAL_FLOW_NONE}), 0);
  termios mode;
  ASSERT_EQ(tcgetattr(static_cast<int>(handle), &mode), 0);
  EXPECT_EQ(cfgetospeed(&mode), B38400) << "the last speed set";
  EXPECT_EQ(mode.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(mode.c_oflag & OPOST, 0u);
  // The 38400 row left CRTSCTS on, so a cleared bit shows that the requested flow was applied
  // although the call returned 0.
  EXPECT_EQ(mode.c_cflag & CRTSCTS, 0u);
}

TEST_F(LinuxSerial, EveryByteValueCrossesUnchangedBothWays) {
  link_com("COM3");
  open_com(3);
  serial_set_line(handle, SerialLine{115200, SERIAL_FLOW_RTS_CTS});
  serial_set_timeouts(handle, bridge_timeouts);
  std::vector<uint8_t> all(256);
  // Covers the values a terminal would treat specially, such as 0x03, 0x0A, 0x11 and 0xFF.
  for (size_t i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);

  uint32_t done = 0;
  EXPECT_NE(serial_write(handle, all.data(), 256, &done), 0);
  EXPECT_EQ(done, 256u);
  EXPECT_EQ(master_read(pty.master, 256, 1000), all);

  ASSERT_EQ(write(pty.master, all.data(), all.size()), 256);
  // Filled with a value that can match at one index only, so an untouched buffer cannot pass for
  // the data.
  std::vector<uint8_t> got(256, 0x5A);
  EXPECT_NE(serial_read(handle, got.data(), 256, &done), 0);
  EXPECT_EQ(done, 256u);
  EXPECT_EQ(got, all);
}

// A time-out is not an error: the call still returns non-zero, and only the count in `done` tells
// a short answer from a full one.
TEST_F(LinuxSerial, ReadGivesUpAfterItsTimeOutKeepingWhatArrived) {
  link_com("COM2");
  open_com(2);
  serial_set_line(handle, SerialLine{115200, SERIAL_FLOW_RTS_CTS});
  serial_set_timeouts(handle, bridge_timeouts);
  struct {
    std::vector<uint8_t> sent;
    uint32_t asked;
  } const cases[] = {
      {{}, 1},
      {{0x01}, 2},  // a single byte of a two-byte answer
      {{0x12, 0x34, 0x56}, 6},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.asked);
    if (!c.sent.empty()) {
      ASSERT_EQ(write(pty.master, c.sent.data(), c.sent.size()),
                static_cast<ssize_t>(c.sent.size()));
    }
    std::vector<uint8_t> buffer(c.asked, 0xEE);
    // Starts at a count that no row expects, so the row with nothing sent proves that zero is
    // really stored.
    uint32_t done = 99;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(serial_read(handle, buffer.data(), c.asked, &done), 0);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_EQ(done, c.sent.size());
    // Never less than 100 ms plus 1 ms a byte.
    const long time_out = 100 + static_cast<long>(c.asked);
    // Two milliseconds are allowed for rounding: one byte asked for means 101 ms, so 99 passes,
    // and six bytes mean 106, so 104 passes.
    EXPECT_GE(ms, time_out - 2);
    EXPECT_LT(ms, time_out + SCHEDULING_SLACK_MS);
    // Bytes past the received count must keep their 0xEE filling; the read may not touch the rest
    // of the buffer.
    for (size_t i = 0; i < c.asked; ++i) {
      EXPECT_EQ(buffer[i], i < c.sent.size() ? c.sent[i] : 0xEE) << i;
    }
  }
}

TEST_F(LinuxSerial, ModemLinesOnAPtyFailQuietly) {
  link_com("COM4");
  open_com(4);
  // A pty has no modem lines: the calls report failure and nothing breaks.
  for (SerialOutput line : {SERIAL_RTS, SERIAL_DTR}) {
    for (uint8_t on : {uint8_t{1}, uint8_t{0}})
      EXPECT_EQ(serial_drive(handle, line, on), 0) << line;
  }
  uint32_t status = 0x5A5A;
  EXPECT_EQ(serial_modem_status(handle, &status), 0);
  EXPECT_EQ(status, 0x5A5Au) << "a failed query leaves the word alone";
  // The line still carries bytes afterwards.
  uint32_t done = 0;
  const uint8_t byte = 0xA5;
  EXPECT_NE(serial_write(handle, &byte, 1, &done), 0);
  EXPECT_EQ(master_read(pty.master, 1, 1000), std::vector<uint8_t>{0xA5});
}

TEST_F(LinuxSerial, WhatIsNotATtyOrIsTheConsoleIsNeverOpened) {
  write_text(machine.root + "/plain.txt", "not a device\n");
  ASSERT_EQ(symlink((machine.root + "/plain.txt").c_str(), "COM8"), 0);
  ASSERT_EQ(symlink("/dev/null", "COM9"), 0);         // a device, but no tty
  ASSERT_EQ(symlink("/nowhere/at/all", "COM10"), 0);  // dangling
  ASSERT_EQ(symlink("/dev/console", "COM11"), 0);
  ASSERT_EQ(symlink("/dev/tty", "COM12"), 0);
  // Numbers 8 to 12 go through the links above. The others have none: 7 falls back to ttyUSB2,
  // which the made-up tree lacks, while 99 and 0 map to no device.
  for (const uint16_t number : std::initializer_list<uint16_t>{8, 9, 10, 11, 12, 99, 7, 0}) {
    EXPECT_EQ(serial_open(number, READ_WRITE), INVALID_PLATFORM_HANDLE) << number;
  }
}

TEST_F(LinuxSerial, OnlyDevicesOfATerminalDriverAreOpened) {
  struct stat slave;
  ASSERT_EQ(stat(pty.slave.c_str(), &slave), 0);
  // The driver list names devices by major and minor number, so the rows are built from the pty's
  // own. For a slave at 136:3, the row "minors beside it" lists 4-12 and just misses it.
  const unsigned major_number = major(slave.st_rdev);
  const unsigned minor_number = minor(slave.st_rdev);
  const std::string maj = std::to_string(major_number);
  const std::string min = std::to_string(minor_number);
  struct {
    const char *what;
    const char *drivers;  // null: no PROC/tty/drivers at all
    std::string text;
    bool opens;
  } const cases[] = {
      {"pty driver, minor range", "", "pty_slave /dev/pts " + maj + " 0-1048575 pty:slave\n", true},
      {"single minor", "", "serial /dev/ttyS " + maj + " " + min + " serial\n", true},
      {"among others", "",
       "/dev/tty /dev/tty 5 0 system:/dev/tty\nx /dev/x " + maj + " " + min + "-" + min +
           " serial\n",
       true},
      {"minors beside it", "",
       "x /dev/x " + maj + " " + std::to_string(minor_number + 1) + "-" +
           std::to_string(minor_number + 9) + " serial\n",
       false},
      {"another major", "", "x /dev/x " + std::to_string(major_number + 1) + " 0-1048575 x\n",
       false},
      {"garbled line", "", "pty_slave /dev/pts\n", false},
      {"no driver list", nullptr, "", false},
  };
  link_com("COM3");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = machine.root + "/proc/tty/drivers";
    // Removes the list of the row before, so that a null `drivers` really means there is no file.
    unlink(path.c_str());
    if (c.drivers != nullptr) write_text(path, c.text);
    EXPECT_EQ(platform_linux_is_tty_device(pty.slave.c_str()), c.opens ? 1 : 0);
    const PlatformHandle opened = serial_open(3, READ_WRITE);
    EXPECT_EQ(opened != INVALID_PLATFORM_HANDLE, c.opens);
    if (opened != INVALID_PLATFORM_HANDLE) serial_close(opened);
  }
  // A character device that no terminal driver serves is refused unopened.
  EXPECT_EQ(platform_linux_is_tty_device("/dev/null"), 0);
  EXPECT_EQ(platform_linux_is_tty_device(machine.root.c_str()), 0) << "a directory";
}

TEST_F(LinuxSerial, ConsoleNamedByTheKernelIsRefused) {
  struct stat slave;
  ASSERT_EQ(stat(pty.slave.c_str(), &slave), 0);
  const std::string numbers =
      std::to_string(major(slave.st_rdev)) + ":" + std::to_string(minor(slave.st_rdev));
  // COM5 reaches DEV/ttyUSB0, which here is the pty.
  ASSERT_EQ(symlink(pty.slave.c_str(), (machine.root + "/dev/ttyUSB0").c_str()), 0);
  // Opening once before any console is listed proves that the refusals below come from the console
  // files.
  handle = serial_open(5, READ_WRITE);
  ASSERT_NE(handle, INVALID_PLATFORM_HANDLE) << "no console yet: the device opens";
  serial_close(handle);
  handle = INVALID_PLATFORM_HANDLE;

  struct {
    const char *file;
    std::string text;
  } const consoles[] = {
      {"/proc/consoles", "ttyFAKE              -W- (EC p a)    " + numbers + "\n"},
      {"/sys/class/tty/console/active", "tty0 ttyUSB0\n"},
  };
  for (const auto &console : consoles) {
    SCOPED_TRACE(console.file);
    write_text(machine.root + console.file, console.text);
    EXPECT_EQ(serial_open(5, READ_WRITE), INVALID_PLATFORM_HANDLE);
    // The link bypasses the ttyUSB0 name and leads straight to the pty. Refusing it too means the
    // console is recognised by its device, whatever path reaches it.
    link_com("COM6");
    EXPECT_EQ(serial_open(6, READ_WRITE), INVALID_PLATFORM_HANDLE);
    // The next row creates this link again, and symlink fails on an existing name; the console
    // file goes too, so each source is tested alone.
    unlink("COM6");
    unlink((machine.root + console.file).c_str());
  }
}

}  // namespace

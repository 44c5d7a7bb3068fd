// ELF files on the command line: the examples as avr-gcc builds them write
// and verify the chip exactly as their hex files do, with the hex files'
// size checks and messages; fuse and lock bytes are named, not written; a
// file that is no AVR executable, or lies about itself, stops the run.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <thread>

#include "tests/e2e/e2e_support.h"
#include "tests/image/elf_fixture.h"
#include "tests/tool_check.h"

namespace {

using elf_fixture::FixtureHeader;
using elf_fixture::LOAD;
using elf_fixture::make_elf;

const char *const kFarNotices =
    "far2560.elf : .fuse not written; -FL11100010 -FH11011001 -FX11111101 would write it.\n"
    "far2560.elf : .lock not written; -L11111100 would write it.\n";
const char *const kWriteBoth =
    "Flash: Erasing...Writing...Verifying...Passed.\nEEPROM: Writing...Verifying...Passed.\n";

TEST_F(E2e, ElfFilesFromTheToolchain) {
  const std::string missing = tools::avr_toolchain_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  // Built once, copied into each case's fresh directory.
  const ScratchDir built("elf");
  ASSERT_EQ(tools::build_examples(QOVIK_SOURCE_DIR, built.path), 0) << built.read("build.log");
  struct Case {
    const char *what;
    const char *target;
    std::vector<std::string> args;
    int code;
    std::string err;
    const char *image;  // the program whose hex and eep files the chip must hold; null: erased
  };
  // clang-format off
  const Case cases[] = {
      {"the 328P example", "mega328P", {"main.elf"}, 0, "Detected device is ATmega328P.\n" + std::string(kWriteBoth),
       "main"},
      {"past 64 KiB, with fuses and lock bits", "mega2560", {"far2560.elf"}, 0,
       std::string(kFarNotices) + "Detected device is ATmega2560.\n" + kWriteBoth, "far2560"},
      {"verified against the hex files' chip", "mega2560", {"far2560.hex", "far2560.eep", "-V", "far2560.elf"}, 0,
       std::string(kFarNotices) + "Detected device is ATmega2560.\nFlash: Verifying...Passed.\nEEPROM: Verifying...Passed.\n",
       nullptr},
      {"too large for the chip", "mega328P", {"far2560.elf"}, 1,
       std::string(kFarNotices) + "Detected device is ATmega328P.\nFlash: error: program size > memory size.\n",
       nullptr},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dir.renew();
    for (const char *program : {"main", "far2560"}) {
      for (const char *extension : {".elf", ".hex", ".eep"}) {
        const std::string name = std::string(program) + extension;
        dir.write(name, built.read(name));
      }
    }
    dir.write("qovik-bench.ini", bench_file(std::string("target = ") + c.target + "\n"));
    const uint32_t flash_size = std::string(c.target) == "mega2560" ? 0x40000 : 0x8000;
    const uint32_t eeprom_size = std::string(c.target) == "mega2560" ? 4096 : 1024;
    if (c.image == nullptr && c.code == 0) {
      // -V: the chip already holds what the hex files hold.
      dir.write("chip_flash.hex", dir.read("far2560.hex"));
      dir.write("chip_eeprom.hex", dir.read("far2560.eep"));
    }
    RunResult r = run_sim(dir, c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    if (c.image != nullptr) {
      EXPECT_EQ(
          first_difference(chip_flash(flash_size),
                           read_hex_image(dir.read(std::string(c.image) + ".hex"), flash_size)),
          -1);
      EXPECT_EQ(
          first_difference(chip_eeprom(eeprom_size),
                           read_hex_image(dir.read(std::string(c.image) + ".eep"), eeprom_size)),
          -1);
    }
    if (c.code == 1) {
      EXPECT_EQ(read_report(dir)["erase_count"], "0") << "the chip is not touched";
    }
  }
}

TEST_F(E2e, ElfFilesThatAreRefused) {
  const std::vector<elf_fixture::FixtureSegment> text = {{LOAD, 0x0, {0x0C, 0x94, 0x34, 0x00}}};
  FixtureHeader x86;
  x86.machine = 62;
  const std::vector<uint8_t> good = make_elf(text);
  struct Case {
    const char *name;
    std::vector<uint8_t> file;
    int code;
    const char *err;
  };
  // clang-format off
  const Case cases[] = {
      {"ls.elf", make_elf(text, x86), 2, "ls.elf : not an AVR ELF executable.\n"},
      {"cut.elf", std::vector<uint8_t>(good.begin(), good.end() - 2), 2, "cut.elf : ELF format error.\n"},
      {"ram.elf", make_elf({{LOAD, 0x800100, {1, 2}}}), 2, "ram.elf : data at 0x800100 is in no memory of the chip.\n"},
      // Past every chip's flash or EEPROM: refused before the cable is opened.
      {"big.elf", make_elf({{LOAD, 0x3FFFE, {1, 2, 3, 4}}}), 1, "error: program size > memory size.\n"},
      {"bigdata.elf", make_elf({{LOAD, 0x810FFE, {1, 2, 3, 4}}}), 1, "error: data size > memory size.\n"},
      // Past this chip only: the chip's own size check after identification.
      {"past.elf", make_elf({{LOAD, 0x7FFE, {1, 2, 3, 4}}}), 1,
       "Detected device is ATmega328P.\nFlash: error: program size > memory size.\n"},
      {"data.eep.elf", make_elf({{LOAD, 0x810000, {7}}, {LOAD, 0x830000, {0}}}), 0,
       "data.eep.elf : .lock not written; its value 00000000 cannot be given with -L.\n"
       "Detected device is ATmega328P.\nEEPROM: Writing...Verifying...Passed.\n"},
  };
  // clang-format on
  dir.write("qovik-bench.ini", bench_file(""));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dir.write(c.name, std::string(c.file.begin(), c.file.end()));
    RunResult r = run_sim(dir, {c.name});
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
  }
  // The EEPROM byte went to the EEPROM whatever the name says; a file named
  // like an EEPROM file is read by its contents, not its name.
  EXPECT_EQ(chip_eeprom()[0], 7);
}

// A pipe whose writer hands `text` to the first program that opens it;
// start_pipe_writer gives the name to open it by, empty when it could not be
// made. finish_pipe_writer waits for the writer to end, opening the pipe
// first itself so that a writer no program opened ends too.
#ifdef _WIN32
constexpr DWORD PIPE_BUFFER_SIZE = 0x10000;  // more than the hex file, so writing never waits
std::thread pipe_writer;
std::string pipe_path;

std::string start_pipe_writer(const ScratchDir &dir, const std::string &text) {
  pipe_path = "\\\\.\\pipe\\" + dir.path.substr(dir.path.find_last_of("\\/") + 1) + "-piped.hex";
  HANDLE pipe =
      CreateNamedPipeA(pipe_path.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                       PIPE_BUFFER_SIZE, PIPE_BUFFER_SIZE, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return "";
  pipe_writer = std::thread([pipe, text] {
    if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
      DWORD written = 0;
      WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
      FlushFileBuffers(pipe);
    }
    CloseHandle(pipe);
  });
  return pipe_path;
}

void finish_pipe_writer() {
  HANDLE reader =
      CreateFileA(pipe_path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  if (pipe_writer.joinable()) pipe_writer.join();
}
#else
pid_t pipe_writer = -1;
std::string pipe_path;

std::string start_pipe_writer(const ScratchDir &dir, const std::string &text) {
  pipe_path = dir.file("piped.hex");
  if (mkfifo(pipe_path.c_str(), 0600) != 0) return "";
  std::fflush(nullptr);
  pipe_writer = fork();
  if (pipe_writer == 0) {
    FILE *out = fopen(pipe_path.c_str(), "w");
    if (out == nullptr) _exit(1);
    fputs(text.c_str(), out);
    fclose(out);
    _exit(0);
  }
  return "piped.hex";
}

void finish_pipe_writer() {
  const int reader = open(pipe_path.c_str(), O_RDONLY | O_NONBLOCK);
  if (reader >= 0) close(reader);
  int status = 0;
  if (pipe_writer > 0) waitpid(pipe_writer, &status, 0);
}
#endif

// Looking for the ELF magic must not read a hex file twice: one given as a
// pipe would lose its first bytes.
TEST_F(E2e, AHexFileFromAPipeIsReadOnce) {
  dir.write("qovik-bench.ini", bench_file(""));
  const std::string piped = start_pipe_writer(dir, source_text("examples/main.hex"));
  ASSERT_FALSE(piped.empty());
  RunResult r = run_sim(dir, {piped});
  finish_pipe_writer();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err,
            "Detected device is ATmega328P.\nFlash: Erasing...Writing...Verifying...Passed.\n");
  EXPECT_EQ(first_difference(chip_flash(), example_flash()), -1);
}

}  // namespace

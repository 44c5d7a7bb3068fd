#include "cli/run_driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "chips/chip_table.h"
#include "cli/device_list.h"
#include "cli/options.h"
#include "image/memory_images.h"
#include "isp/operations.h"
#include "isp/programming.h"
#include "isp/run_options.h"
#include "isp/target.h"
#include "link/link_open.h"

namespace {

// Lines 1, 10 and 15 are followed by an empty line; the colons of the option
// lines stand in column 25.
constexpr const char USAGE_TEXT[] =
    "QOVIK - AVR Serial Programming tool R0.43b\n\n"
    "Write code and/or data  : <hex file> [<hex file>] ...\n"
    "Verify code and/or data : -V <hex file> [<hex file>] ...\n"
    "Read code, data or fuse : -R{P|E|F}\n"
    "Write fuse byte         : -F{L|H|X}<bin>\n"
    "Lock device             : -L[<bin>]\n"
    "Copy calibration bytes  : -C\n"
    "Erase device            : -E\n"
    "Control port [-pc1]     : -P{C|L|V|B}<n>[:<baud>]\n"
    "SPI control delay [-d3] : -D<n>\n\n"
    "Supported Device:\n"
    "AT90S 1200,2313,2323,2333,2343,4414,4433,4434,8515,8535\n"
    "ATtiny 12,13,15,22,24,25,26,44,45,84,85,261,461,861,2313\n"
    "ATmega "
    "8,16,32,48,48P,64,88,88P,103,128,161,162,163,164P,165,168,168P,169,323,324P,325/9,328P,3250/"
    "90,603,640,"
    "644,644P,645/9,1280,1281,2560,2561,6450/90,8515,8535\n"
    "AT90CAN 32,64,128, AT90PWM 2,3\n\n"
    "Supported Adapter:\n"
    "QOVIK adapter (COM/LPT), SPI Bridge (COM), STK200 ISP dongle (LPT)\n"
    "Xilinx JTAG (LPT), Lattice isp (LPT), Altera ByteBlasterMV (LPT)\n";

// What -h prints after the usage text: the options and devices beyond it,
// one line each, the colons in column 25 as above.
constexpr const char *const USAGE_ADDITIONS[] = {
    "Write fuse byte in hex  : -F{L|H|X}0x<hh> or -F{L|H|X}<hh>h\n",
    "Confirm a lock-out fuse : --confirm-lock-out\n",
    "Control port USBasp     : -PU[<n>] (the n-th on the USB, from 1)\n",
    "SCK of the USBasp [-d3] : -D<n> (3: 375 kHz, each step up halves it)\n",
    "Control port ArduinoISP : -PA<n>[:<baud>] (the sketch on COMn, 19200 baud)\n",
    "Board's own boot loader : -PO<n>[:<baud>] (on COMn, 115200 baud; flash only)\n",
    "Show this text          : -h, --help\n",
    "Show the version        : --version\n",
};

constexpr const char VERSION_LINE[] = "QOVIK R0.43b\n";

// Flash, then EEPROM, then fuse and lock bytes, each only when asked for;
// the first failure ends the sequence. *ran tells whether any step ran.
int run_write_sequence(bool *ran) {
  *ran = false;
  if (memory_images.flash_extent != 0 || memory_images.eeprom_extent != 0 ||
      run_options.fuse_requests != 0) {
    *ran = true;
    int code = check_write_sequence();
    if (code != RC_OK) return code;
  }
  if (memory_images.flash_extent != 0) {
    *ran = true;
    int code = program_flash();
    if (code != RC_OK) return code;
  }
  if (memory_images.eeprom_extent != 0) {
    *ran = true;
    int code = program_eeprom();
    if (code != RC_OK) return code;
  }
  if (run_options.fuse_requests != 0) {
    *ran = true;
    int code = program_fuses();
    if (code != RC_OK) return code;
  }
  return RC_OK;
}

// What went to standard output (read-outs, reports, the fuse display, the
// help) has all reached it: RC_OK, else its line printed and RC_FILE_ERROR,
// so that a full disk or a closed pipe is never reported as success.
int finish_output() {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && std::ferror(stdout) == 0) return RC_OK;
  const char *reason = errno != 0 ? std::strerror(errno) : "write failed";
  std::fprintf(stderr, "error: standard output: %s.\n", reason);
  return RC_FILE_ERROR;
}

// The usage text, on standard error.
void show_usage() { std::fputs(USAGE_TEXT, stderr); }

// -h and --help: the usage and what the program offers beyond it, on
// standard output, where a pager or a file can take it.
int show_help() {
  std::fputs(USAGE_TEXT, stdout);
  std::fputs("\n", stdout);
  for (const char *line : USAGE_ADDITIONS) std::fputs(line, stdout);
  // The devices beyond the usage text's fixed list, the device file's too.
  std::fputs("\n", stdout);
  show_added_parts(stdout);
  return finish_output();
}

int show_version() {
  std::fputs(VERSION_LINE, stdout);
  return finish_output();
}

// Closes the link, forgets the chip, and waits for Enter when -W asks for it.
void finish_run(int code) {
  close_link();
  forget_identified_chip();
  const WaitMode wait = run_options.wait_mode;
  if (wait == WAIT_ALWAYS || (wait == WAIT_ON_FAILURE && code != RC_OK)) {
    // Whatever a read-out printed is shown before the window may close.
    std::fflush(stdout);
    std::fputs("\nType Enter to exit...", stderr);
    std::getchar();
  }
}

}  // namespace

int run_program(int argc, char **argv) {
  int code = collect_arguments(argc, argv);
  if (code != RC_OK) {
    if (code == RC_SYNTAX_ERROR) {
      show_usage();
      print_usage_hint();
    }
    finish_run(code);
    return code;
  }
  switch (front_options.request) {
    case FRONT_RUN: break;
    case FRONT_HELP:
      code = show_help();
      finish_run(code);
      return code;
    case FRONT_VERSION:
      code = show_version();
      finish_run(code);
      return code;
  }
  switch (run_options.command) {
    case COMMAND_READ: code = run_read(run_options.read_target); break;
    case COMMAND_ERASE: code = run_erase(); break;
    case COMMAND_CLOCK_TEST: code = run_clock_test(); break;
    case COMMAND_WRITE: {
      bool ran = false;
      code = run_write_sequence(&ran);
      if (code == RC_OK && !ran) {
        // Nothing to do: show how to ask for something. The run still
        // succeeds, but a wait-on-failure prompt sees the syntax code.
        show_usage();
        finish_run(RC_SYNTAX_ERROR);
        return RC_OK;
      }
      break;
    }
  }
  if (code == RC_OK) code = finish_output();
  finish_run(code);
  return code;
}

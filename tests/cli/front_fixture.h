// A fresh working directory for one test, with a controlled search path, and
// the small files the front-end tests use.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/run_command.h"
#include "tests/support/scratch_dir.h"

namespace front_test {

namespace fs = std::filesystem;

// Hex files: their names say what they hold.
constexpr const char *MAIN_HEX = ":020100000102FA\n";      // 01 02 at 0x0100
constexpr const char *OVER_HEX = ":020101000A0BE7\n";      // 0A 0B at 0x0101
constexpr const char *BYTE_AT_10_HEX = ":0100100042AD\n";  // 42 at 0x0010
constexpr const char *BAD_LINE_3_HEX = ":020100000102FA\n\nxyz\n";
constexpr const char *END_ONLY_HEX = ":00000001FF\n";
constexpr const char *FAR_HEX = ":02000004FFFEFD\n:0100000042BD\n";  // 42 at 0xFFFE0000
constexpr const char *FAR_EEP = ":0110000042AD\n";                   // 42 at 0x1000
constexpr const char *ACROSS_EEP =                                   // 40..4F at 0x0FF8
    ":100FF800404142434445464748494A4B4C4D4E4F71\n";

// The usage text, and the exit prompt that -W asks for.
inline const std::string USAGE =
    "QOVIK - AVR Serial Programming tool R0.43b\n"
    "\n"
    "Write code and/or data  : <hex file> [<hex file>] ...\n"
    "Verify code and/or data : -V <hex file> [<hex file>] ...\n"
    "Read code, data or fuse : -R{P|E|F}\n"
    "Write fuse byte         : -F{L|H|X}<bin>\n"
    "Lock device             : -L[<bin>]\n"
    "Copy calibration bytes  : -C\n"
    "Erase device            : -E\n"
    "Control port [-pc1]     : -P{C|L|V|B}<n>[:<baud>]\n"
    "SPI control delay [-d3] : -D<n>\n"
    "\n"
    "Supported Device:\n"
    "AT90S 1200,2313,2323,2333,2343,4414,4433,4434,8515,8535\n"
    "ATtiny 12,13,15,22,24,25,26,44,45,84,85,261,461,861,2313\n"
    "ATmega "
    "8,16,32,48,48P,64,88,88P,103,128,161,162,163,164P,165,168,168P,169,323,324P,325/9,328P,3250/"
    "90,603,640,"
    "644,644P,645/9,1280,1281,2560,2561,6450/90,8515,8535\n"
    "AT90CAN 32,64,128, AT90PWM 2,3\n"
    "\n"
    "Supported Adapter:\n"
    "QOVIK adapter (COM/LPT), SPI Bridge (COM), STK200 ISP dongle (LPT)\n"
    "Xilinx JTAG (LPT), Lattice isp (LPT), Altera ByteBlasterMV (LPT)\n";
inline const std::string PROMPT = "\nType Enter to exit...";

// A scratch directory for one test, with an empty directory in it to put
// on PATH, and the small files the front-end tests use.
struct FrontDir {
  ScratchDir scratch{"front"};

  FrontDir() { fs::create_directory(path() / "empty"); }

  fs::path path() const { return scratch.path; }
  // A directory that holds nothing, for PATH.
  fs::path empty() const { return path() / "empty"; }

  void write(const std::string &name, const std::string &text) const { scratch.write(name, text); }
  void write_hex_fixtures() const {
    write("main.hex", MAIN_HEX);
    write("over.hex", OVER_HEX);
    write("data.eep.hex", BYTE_AT_10_HEX);
    write("X.EEP", BYTE_AT_10_HEX);
    write("x.Eep", BYTE_AT_10_HEX);
    write("bad.hex", BAD_LINE_3_HEX);
    write("end_only.hex", END_ONLY_HEX);
    write("far.hex", FAR_HEX);
    write("far.eep", FAR_EEP);
    write("across.eep", ACROSS_EEP);
    // Files that give a run nothing to write: empty, records without data,
    // and the first bytes of a raw binary (no line a hex file starts with).
    write("empty.hex", "");
    write("header.s19", "S00600004844521B\nS9030000FC\n");
    write("blink.bin", std::string("\x0C\x94\x34\x00\x0C\x94\x3E\x00\n\x11\x24\x1F\xBE", 13));
    fs::create_directory(path() / "adir");
  }
};

}  // namespace front_test

// Every way identification, programming and verification end in failure,
// each once: the messages, the exit code, and what the chip was left with.
#include "tests/e2e/e2e_support.h"

namespace {

TEST_F(E2e, FailureMessagesAndCodes) {
  const std::string detected = "Detected device is ATmega328P.\n";
  const std::string hex = source_text("examples/main.hex"), eep = source_text("examples/main.eep");
  // clang-format off
  const SimRow cases[] = {
      {"port missing", "ports = COM1 LPT1\n", {{"main.hex", hex}}, {"-PC2", "main.hex"}, 3,
       "No COM2(0x2F8) port.\n", {{"erase_count", "0"}}},
      {"bridge line speed refused", "ports = COM1 COM5\ncable = bridge\ncable_port = COM5\n",
       {{"main.hex", hex}}, {"-PB5:", "main.hex"}, 3, "\\\\.\\COM5 could not be set to 0 baud.\n", {{"erase_count", "0"}}},
      {"no chip", "target = none\n", {{"main.hex", hex}}, {"main.hex"}, 4,
       "Device connection failed.\n" + CONNECTION_HINTS, {{"erase_count", "0"}}},
      {"unknown chip, write", "signature = 12 34 56\n", {{"main.hex", hex}}, {"main.hex"}, 4,
       "Unknown device (12-34-56).\n" + UNKNOWN_HINT, {{"erase_count", "0"}}},
      {"unknown chip, read", "signature = FF FF FF\n", {}, {"-RF"}, 4, "Unknown device (FF-FF-FF).\n" + UNKNOWN_HINT,
       {{"erase_count", "0"}}},
      {"locked chip, write", "signature = 00 01 02\n", {{"main.eep", eep}}, {"main.eep", "-L"}, 4,
       "Locked device or Synchronization failed.\n" + LOCKED_HINT, {{"erase_count", "0"}}},
      {"locked chip, read", "signature = 00 01 02\n", {}, {"-RP"}, 4,
       "Locked device or Synchronization failed.\n" + LOCKED_HINT, {{"erase_count", "0"}}},
      {"forced name not found", "", {}, {"-Tmega9", "-R"}, 4,
       "Unknown device (1E-95-0F).\nhint: -Tmega9 names no device; nearest: mega8, mega48, mega88\n",
       {{"erase_count", "0"}}},
      {"program too large", "target = tiny13\n", {{"big.hex", bytes_hex(1025, 0x11)}}, {"big.hex"}, 1,
       "Detected device is ATtiny13.\nFlash: error: program size > memory size.\n", {{"erase_count", "0"}}},
      {"data too large", "target = tiny13\n", {{"big.eep", bytes_hex(65, 0x11)}}, {"big.eep"}, 1,
       "Detected device is ATtiny13.\nEEPROM: error: data size > memory size.\n", {{"erase_count", "0"}}},
      // Data past the largest memory cannot fit any chip, also where the chip
      // is as large as the image and the bytes inside it would fit: refused
      // as the file is loaded, before the chip is reached.
      {"program past the largest flash", "target = mega2560\n",
       {{"big.hex", make_hex(std::vector<uint8_t>(16, 0x11), 0x3FFF8)}}, {"big.hex"}, 1,
       "error: program size > memory size.\n", {{"erase_count", "0"}}},
      {"data past the largest EEPROM", "target = mega128\n",
       {{"big.eep", make_hex(std::vector<uint8_t>(16, 0x11), 0x0FF8)}}, {"big.eep"}, 1,
       "error: data size > memory size.\n", {{"erase_count", "0"}}},
      {"flash byte time-out", "target = 90S2313\nstuck = flash 12\n",
       {{"p.hex", bytes_hex(32, 0x42)}, {"d.eep", eep}}, {"p.hex", "d.eep"}, 1,
       "Detected device is AT90S2313.\nFlash: Erasing...Writing...Time out at 0012\n", {{"erase_count", "1"}}},
      {"EEPROM time-out", "stuck = eeprom 5\n", {{"main.eep", eep}}, {"main.eep"}, 1,
       detected + "EEPROM: Writing...Time out at 0005\n", {{"erase_count", "0"}}},
      {"flash mismatch", "", {{"main.hex", hex}, {"main.eep", eep}}, {"-V", "main.hex", "main.eep", "-L"},
       1, detected + "Flash: Verifying...Failed at 0000:0C-FF\n", {{"erase_count", "0"}}},
      {"EEPROM mismatch", "", {{"main.eep", eep}}, {"-V", "main.eep"}, 1,
       detected + "EEPROM: Verifying...Failed at 0000:00-FF\n", {{"erase_count", "0"}}},
      {"flash mismatch above 64 KiB", "target = mega2560\nstuck = flash 1A5A5\n",
       {{"p.hex", make_hex(std::vector<uint8_t>(0x1A5A6, 0x3C))}}, {"p.hex"}, 1,
       "Detected device is ATmega2560.\nFlash: Erasing...Writing...Verifying...Failed at 1A5A5:3C-FF\n",
       {{"erase_count", "1"}}},
      // Through the bridge the next block's request is already out when the
      // first block fails; the EEPROM write waits on the bridge, then polls
      // until its time is up.
      {"flash mismatch through the bridge", "cable = bridge\ncable_port = COM2\nstuck = flash 12\n",
       {{"p.hex", bytes_hex(0x300, 0x42)}}, {"-PB2", "p.hex"}, 1,
       detected + "Flash: Erasing...Writing...Verifying...Failed at 0012:42-FF\n", {{"erase_count", "1"}}},
      {"EEPROM time-out through the bridge", "cable = bridge\ncable_port = COM2\nstuck = eeprom 5\n",
       {{"main.eep", eep}}, {"-PB2", "main.eep"}, 1, detected + "EEPROM: Writing...Time out at 0005\n",
       {{"erase_count", "0"}}},
      // Pulled once the erase instruction is in: Programming Enable (4 bytes)
      // and two signature reads (24) come first.
      {"programming mode lost after the erase", "unplug_after = 32\n", {{"main.hex", hex}},
       {"main.hex"}, 4, detected + "Flash: Erasing...Device connection failed.\n", {{"erase_count", "1"}}},
  };
  // clang-format on
  for (const SimRow &c : cases) {
    SCOPED_TRACE(c.name);
    SimRun run = expect_row(dir, c);
    Report &report = run.report;
    EXPECT_EQ(run.result.out, "");
    // A failure ends the run: no lock bits after it, and the EEPROM of a
    // failed flash step stays as it was.
    EXPECT_EQ(report["lock"], "FF");
    std::vector<uint8_t> eeprom = chip_eeprom();
    if (!eeprom.empty() && c.err.find("EEPROM: Writing") == std::string::npos) {
      EXPECT_EQ(eeprom[2], 0xFF);
    }
  }
}

// Fuse and lock writes: the byte sent has the bits the device lacks set,
// and bytes the device's class does not have are skipped silently. Each byte
// is read back where the class can read it and the chip must still answer,
// so a write that did not happen is never reported as done.
TEST_F(E2e, FuseAndLockWrites) {
  struct Case {
    const char *target;
    std::string bench;  // extra bench lines
    std::vector<std::string> args;
    int code;
    std::string err;  // after the identification line
    std::map<std::string, std::string> report;
  };
  // Programming Enable and two signature reads are the first 28 bytes: the
  // cable is pulled before the first write reaches the chip.
  const std::string pulled = "unplug_after = 28\n";
  // clang-format off
  const Case cases[] = {
      {"mega328P", "", {"-FL11100010"}, 0, "Fuse Low byte was programmed.\n", {{"fuse_low", "E2"}}},
      {"mega328P", "", {"-FH11011000"}, 0, "Fuse High byte was programmed.\n", {{"fuse_high", "D8"}}},
      {"mega328P", "", {"-FX00000101"}, 0, "Fuse Extend byte was programmed.\n", {{"fuse_ext", "FD"}}},
      {"mega328P", "", {"-L"}, 0, "Lock bits are programmed.\n", {{"lock", "FC"}}},
      {"mega328P", "", {"-L11111110"}, 0, "Lock bits are programmed.\n", {{"lock", "FE"}}},
      {"mega8", "", {"-FX00000000", "-FH11001001"}, 0, "Fuse High byte was programmed.\n",
       {{"fuse_high", "C9"}}},
      {"90S2333", "", {"-FH00000000"}, 0, "", {}},
      // Both lock bits programmed; the bench shows them where the newer parts
      // keep them. Such a part then answers 00 01 02, which confirms it.
      {"90S2313", "", {"-L"}, 0, "Lock bits are programmed.\n", {{"lock", "FC"}}},
      {"tiny12", "", {"-L"}, 0, "Lock bits are programmed.\n", {{"lock", "FC"}}},
      {"90S4434", "", {"-FL00000000", "-L"}, 0,
       "Fuse Low byte was programmed.\nLock bits are programmed.\n", {{"fuse_low", "FE"}, {"lock", "FC"}}},
      // The cable pulled: a byte that reads back otherwise was not programmed;
      // one that reads back as all 1s, as a pulled cable reads, and a part
      // without a read-back, are caught by the signature.
      {"mega328P", pulled, {"-FL11100010"}, 1, "Fuse Low byte was not programmed.\n", {{"fuse_low", "62"}}},
      {"mega328P", pulled, {"-FH11011000"}, 1, "Fuse High byte was not programmed.\n", {{"fuse_high", "D9"}}},
      {"mega328P", pulled, {"-FX00000101"}, 1, "Fuse Extend byte was not programmed.\n", {{"fuse_ext", "FF"}}},
      {"mega328P", pulled, {"-L"}, 1, "Lock bits are not programmed.\n", {{"lock", "FF"}}},
      {"mega328P", pulled, {"-FH11111111"}, 4, "Device connection failed.\n", {}},
      {"90S2313", pulled, {"-L"}, 4, "Device connection failed.\n", {{"lock", "FF"}}},
      // Pulled after the fuse low write and its read-back (8 bytes), then
      // after its signature too (12): the run stops at the first failure.
      {"mega328P", "unplug_after = 36\n", {"-FL11100010", "-L"}, 4, "Device connection failed.\n",
       {{"fuse_low", "E2"}, {"lock", "FF"}}},
      {"mega328P", "unplug_after = 48\n", {"-FL11100010", "-L"}, 1,
       "Fuse Low byte was programmed.\nLock bits are not programmed.\n", {{"fuse_low", "E2"}, {"lock", "FF"}}},
      // LB1 programmed locks the fuses too.
      {"mega328P", "fuses = 62 D9 FF FE\n", {"-FL11100010"}, 1, "Fuse Low byte was not programmed.\n",
       {{"fuse_low", "62"}}},
      {"90S4434", "fuses = FF FF FF FE\n", {"-FL00000000"}, 1, "Fuse Low byte was not programmed.\n",
       {{"fuse_low", "FF"}}},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.args[0] + " " + c.bench);
    SimRun run = run_case(
        dir, {bench_file(std::string("target = ") + c.target + "\n" + c.bench), {}, c.args, ""});
    EXPECT_EQ(run.result.code, c.code);
    EXPECT_EQ(run.result.err, "Detected device is AT" + std::string(c.target) + ".\n" + c.err);
    for (const auto &kv : c.report) EXPECT_EQ(run.report[kv.first], kv.second) << kv.first;
  }
}

}  // namespace

// A part the catalogue does not ship, added through qovik-devices.ini on the
// tool and through the bench's `devices` key: identified, programmed, read
// out and fused; and the files the tool refuses, before any cable is opened.
#include <filesystem>
#include <string>

#include "tests/e2e/e2e_support.h"

namespace {

const char *const kDetected = "Detected device is ATmega64M1.\n";

// The example's part with one line changed; "" keeps the example as it is.
std::string example_with(const std::string &key, const std::string &line) {
  std::string text = source_text("examples/qovik-devices.ini");
  if (key.empty()) return text;
  const size_t at = text.find("\n" + key + " = ");
  if (at == std::string::npos) return text + line + "\n";
  const size_t end = text.find('\n', at + 1);
  return text.substr(0, at + 1) + line + text.substr(end);
}

// The line of the example that sets `key`, counted from 1.
int line_of(const std::string &key) {
  const std::string text = source_text("examples/qovik-devices.ini");
  const size_t at = text.find("\n" + key + " = ");
  int line = 1;
  for (size_t i = 0; i <= at && at != std::string::npos; ++i) line += text[i] == '\n';
  return line;
}

TEST_F(E2e, DeviceFilePartOnEveryCable) {
  struct Cable {
    const char *bench, *option, *notice;
  };
  const Cable cables[] = {
      {"cable = com\n", "-PC1", ""},
      {"cable = bridge\ncable_port = COM2\n", "-PB2", ""},
      {"cable = lpt\n", "-PL1", "QOVIK adapter was found.\n"},
  };
  std::vector<uint8_t> flash(65536, 0xFF), eeprom(2048, 0xFF);
  for (uint32_t i = 0; i < 300; ++i) flash[i] = static_cast<uint8_t>(i * 3);
  for (uint32_t i = 65530; i < 65536; ++i) flash[i] = static_cast<uint8_t>(i);
  for (uint32_t i = 2040; i < 2048; ++i) eeprom[i] = static_cast<uint8_t>(i);
  for (const Cable &c : cables) {
    SCOPED_TRACE(c.option);
    dir.renew();
    copy_source_file(dir, "examples/qovik-devices.ini", "qovik-devices.ini");
    dir.write("qovik-bench.ini", bench_file(std::string("devices = qovik-devices.ini\n"
                                                        "target = mega64M1\nstate = chip.state\n") +
                                            c.bench));
    dir.write("qovik.ini", std::string(c.option) + "\n");
    dir.write("app.hex", make_hex(flash));
    dir.write("app.eep", make_hex(eeprom));
    const std::string seen = std::string(c.notice) + kDetected;

    RunResult r = run_sim(dir, {"-R"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "Device Signature  = 1E-96-84\nFlash Memory Size = 65536 bytes\n"
              "Flash Memory Page = 256 bytes x 256 pages\nEEPROM Size       = 2048 bytes\n");
    EXPECT_EQ(r.err, seen);

    r = run_sim(dir, {"app.hex", "app.eep"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, seen +
                         "Flash: Erasing...Writing...Verifying...Passed.\n"
                         "EEPROM: Writing...Verifying...Passed.\n");
    EXPECT_EQ(first_difference(chip_flash(65536), flash), -1);
    EXPECT_EQ(first_difference(chip_eeprom(2048), eeprom), -1);
    r = run_sim(dir, {"-RP"});
    EXPECT_EQ(first_difference(read_hex_image(r.out, 65536), flash), -1);
    r = run_sim(dir, {"-RE"});
    EXPECT_EQ(first_difference(read_hex_image(r.out, 2048), eeprom), -1);

    // The extended fuse has six bits; the ones it lacks show as '-'.
    r = run_sim(dir, {"-FX11110111", "-FH11010001"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_report(dir)["fuse_ext"], "F7");
    EXPECT_EQ(read_report(dir)["fuse_high"], "D1");
    dir.write("fuse.txt", "# no sections\n");
    r = run_sim(dir, {"-RF"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Low: 01100010\nHigh:11-10001\nExt: --110111\nCal: 154\n");
  }
}

// The device file's names work as the catalogue's do.
TEST_F(E2e, DeviceFilePartByName) {
  copy_source_file(dir, "examples/qovik-devices.ini", "qovik-devices.ini");
  dir.write("qovik-bench.ini", bench_file("devices = qovik-devices.ini\ntarget = mega64M1\n"));
  for (const char *name : {"mega64M1", "atmega64m1", "m64m1"}) {
    RunResult r = run_sim(dir, {std::string("-T") + name, "-R"});
    EXPECT_EQ(r.code, 0) << name;
    EXPECT_EQ(r.err, kDetected) << name;
  }
  // Without the file on the tool's side the bench's part is unknown.
  std::filesystem::rename(dir.file("qovik-devices.ini"), dir.file("bench-devices.ini"));
  dir.write("qovik-bench.ini", bench_file("devices = bench-devices.ini\ntarget = mega64M1\n"));
  RunResult r = run_sim(dir, {"-R"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.err, "Unknown device (1E-96-84).\n" + UNKNOWN_HINT);
}

// A refused file stops the run with its line and exit code 2, before the
// cable is opened: the bench sees no port access.
TEST_F(E2e, RefusedDeviceFiles) {
  struct Case {
    const char *what;
    std::string text;
    std::string err;
  };
  const std::string name = "qovik-devices.ini (";
  const Case cases[] = {
      {"a missing field", example_with("wd_erase_ms", "# no erase time"),
       name + "6) : no wd_erase_ms\n"},
      {"a malformed signature", example_with("signature", "signature = 1E 96"),
       name + std::to_string(line_of("signature")) + ") : bad value '1E 96'\n"},
      {"a malformed wait", example_with("wd_flash_ms", "wd_flash_ms = 4,5"),
       name + std::to_string(line_of("wd_flash_ms")) + ") : bad value '4,5'\n"},
      {"a page that does not divide the flash",
       example_with("flash_page_bytes", "flash_page_bytes = 24"),
       name + std::to_string(line_of("flash_page_bytes")) +
           ") : flash_page_bytes is no power of two from 2 below the flash size\n"},
      {"an EEPROM larger than the image", example_with("eeprom_bytes", "eeprom_bytes = 8192"),
       name + std::to_string(line_of("eeprom_bytes")) + ") : bad value '8192'\n"},
      {"an unknown key", example_with("", "") + "speed = 16\n",
       name + std::to_string(line_of("cksel") + 1) + ") : unknown key 'speed'\n"},
      {"a key twice", example_with("", "") + "dwen = none\n",
       name + std::to_string(line_of("cksel") + 1) + ") : 'dwen' given twice\n"},
      {"lock-out bits the masks leave out", example_with("cksel", "cksel = ext 7-6"),
       name + std::to_string(line_of("cksel")) + ") : cksel names bits the fuse masks leave out\n"},
      {"a name the catalogue knows",
       "[ATmega165]\n" + example_with("", "").substr(example_with("", "").find("tier")),
       name + "1) : ATmega165 is known as ATmega165\n"},
      {"a toolchain name the catalogue knows",
       "[ATmega328p]\n" + example_with("", "").substr(example_with("", "").find("tier")),
       name + "1) : ATmega328p is known as ATmega328P\n"},
      {"a signature the catalogue knows", example_with("signature", "signature = 1E 95 0F"),
       name + std::to_string(line_of("signature")) +
           ") : signature 1E 95 0F is known as ATmega328P\n"},
      {"the locked answer", example_with("signature", "signature = 00 01 02"),
       name + std::to_string(line_of("signature")) + ") : signature 00 01 02 is known as Locked\n"},
      {"a section twice",
       example_with("", "") +
           example_with("", "").substr(example_with("", "").find("[ATmega64M1]")),
       name + std::to_string(line_of("cksel") + 1) + ") : part ATmega64M1 is given twice\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dir.renew();
    dir.write("qovik-devices.ini", c.text);
    dir.write("qovik-bench.ini", bench_file("trace = trace.txt\n"));
    RunResult r = run_sim(dir, {"-R"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.read("trace.txt"), "") << "nothing reaches a port";
  }
}

// -h ends with the parts beyond the usage text's list, as the README shows
// them, and the device file's among them.
TEST_F(E2e, HelpListsTheAddedParts) {
  const std::string readme = source_text("README.md");
  const size_t from = readme.find("Also supported:\n");
  ASSERT_NE(from, std::string::npos);
  const std::string listed = readme.substr(from, readme.find("```", from) - from);
  RunResult r = run_sim(dir, {"-h"});
  EXPECT_EQ(r.code, 0);
  ASSERT_GE(r.out.size(), listed.size());
  EXPECT_EQ(r.out.substr(r.out.size() - listed.size()), listed);

  copy_source_file(dir, "examples/qovik-devices.ini", "qovik-devices.ini");
  r = run_sim(dir, {"-h"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find(",48PB,64M1,88PB,"), std::string::npos) << r.out;
}

// The bench refuses a device file as the tool does, naming the file's line,
// and stops with its own code 7.
TEST_F(E2e, BenchRefusesADeviceFile) {
  dir.write("bench-devices.ini", example_with("signature", "signature = 1E 95 0F"));
  dir.write("qovik-bench.ini", "devices = bench-devices.ini\ntarget = mega64M1\n");
  RunResult r = run_sim(dir, {"-R"});
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(r.err, "bench-devices.ini (" + std::to_string(line_of("signature")) +
                       ") : signature 1E 95 0F is known as mega328P\n"
                       "qovik-bench.ini (1) : the devices of 'bench-devices.ini' are refused\n");
  // A target that only a device file would add, without it.
  dir.write("qovik-bench.ini", "target = mega64M1\n");
  r = run_sim(dir, {"-R"});
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(r.err, "qovik-bench.ini (1) : unknown target 'mega64M1'\n");
}

}  // namespace

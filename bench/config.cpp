// The bench file: `key = value` lines describing the PC, the cable and the
// chip on it. Every value is checked here, so that a run never starts on a
// bench that is only half what the file says.
#include "bench/config.h"

#include <sys/stat.h>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/device_table.h"
#include "bench/target.h"
#include "chips/device_file.h"

// Turns the text of a bench file into a BenchConfig in two phases. While the lines are read, each
// one loses its comment, is split at its equals sign and has its value parsed straight into the
// config; the checks that depend on several keys or on order run after the last line. A parser
// returns 1 with its reason left in config_parser, and the outer functions turn that into a
// printed message and code 7. config_parser also keeps the line each key came from, so a late
// check can still point at it. Keys missing from the file leave their fields alone, so
// bench_config_defaults has to fill the config before a load.
BenchConfig bench_config;

namespace {

// The values index both key_names and key_line, so a new key goes at the same place in this list
// and in key_names, before KEY_COUNT. A name forgotten there would leave a null pointer at the end
// of the array, which find_key would hand to strcmp.
enum BenchKey : uint8_t {
  KEY_PORTS,
  KEY_CABLE,
  KEY_CABLE_PORT,
  KEY_BRIDGE_REVISION,
  KEY_BRIDGE_BAUD,
  KEY_STALE,
  KEY_TARGET,
  KEY_SIGNATURE,
  KEY_POWER,
  KEY_TARGET_CLOCK_HZ,
  KEY_FLASH,
  KEY_EEPROM,
  KEY_FUSES,
  KEY_CALIBRATION,
  KEY_SAVE,
  KEY_REPORT,
  KEY_TRACE,
  KEY_COUNTER_HZ,
  KEY_SYNC_AFTER,
  KEY_STUCK,
  KEY_UNPLUG_AFTER,
  KEY_MISO_NOISE,
  KEY_UART_NEEDS_OPEN,
  KEY_STATE,
  KEY_USB_DEVICES,
  KEY_USBASP_FIRMWARE,
  KEY_USB_ACCESS,
  KEY_DEVICES,
  KEY_BOOTLOADER,
  KEY_BOOTLOADER_BAUD,
  KEY_SKETCH_BAUD,
  KEY_EXTERNAL_CLOCK,
  KEY_COUNT,
};

// In the order of BenchKey.
constexpr std::array<const char *, KEY_COUNT> key_names = {
    "ports",           "cable",          "cable_port",      "bridge_revision", "bridge_baud",
    "stale",           "target",         "signature",       "power",           "target_clock_hz",
    "flash",           "eeprom",         "fuses",           "calibration",     "save",
    "report",          "trace",          "counter_hz",      "sync_after",      "stuck",
    "unplug_after",    "miso_noise",     "uart_needs_open", "state",           "usb_devices",
    "usbasp_firmware", "usb_access",     "devices",         "bootloader",      "bootloader_baud",
    "sketch_baud",     "external_clock",
};

// In the order of BenchCable.
constexpr std::array<const char *, CABLE_NONE + 1> cable_names = {
    "com",         "bridge", "lpt",        "stk200",     "xilinx", "lattice",
    "byteblaster", "usbasp", "arduinoisp", "bootloader", "none",
};

// In the order of BenchBootLoader.
constexpr std::array<const char *, BOOT_NONE + 1> boot_loader_names = {
    "optiboot",
    "atmegaboot",
    "none",
};

// Counts the newline and the closing zero, so the longest line that passes is 510 characters plus
// its newline.
constexpr int LINE_SIZE = 512;
constexpr int REASON_SIZE = 160;
constexpr int TOKEN_SIZE = 64;
constexpr uint64_t MAX_STALE = 1000000;
constexpr uint64_t MAX_COUNTER_HZ = 10000000000ULL;  // keeps the tick arithmetic in 64 bits

struct ConfigParser {
  // Line of the last accepted use of each key. Lines count from 1, so 0 means that the file did
  // not set the key, and the checks rely on that to tell a default from a choice.
  uint32_t key_line[KEY_COUNT];
  char reason[REASON_SIZE];
  // Set once reading starts, so it stays 1 even when the file is then refused.
  int file_read;
};

ConfigParser config_parser;

// Each format takes exactly one string. The text is cut to fit the reason buffer, and the constant
// result 1 lets a parser refuse a value with a single return statement.
int fail(const char *format, const char *value) {
  snprintf(config_parser.reason, sizeof config_parser.reason, format, value);
  return 1;
}

// Carriage return counts as blank, so trim also strips the endings of files with CR LF lines.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Copies the next blank-separated word at *cursor into `out`; its length, 0
// at the end of the text, -1 when it does not fit.
int next_token(const char **cursor, char *out, int size) {
  const char *p = *cursor;
  while (*p != 0 && is_blank(*p)) ++p;
  int length = 0;
  while (p[length] != 0 && !is_blank(p[length])) ++length;
  *cursor = p + length;
  // The cursor has already moved past the long word and `out` is untouched. Callers must test for
  // -1 themselves: a loop that runs until 0 would otherwise use the buffer's old content.
  if (length >= size) return -1;
  memcpy(out, p, static_cast<size_t>(length));
  out[length] = 0;
  return length;
}

// Called after a fixed number of words to refuse extra ones, as in "flash 10 20".
bool at_end(const char *cursor) {
  while (*cursor != 0 && is_blank(*cursor)) ++cursor;
  return *cursor == 0;
}

// Takes digits only: an empty text, a sign or a blank is refused. `out` is written only on
// success.
int parse_decimal(const char *text, uint64_t max, uint64_t *out) {
  if (*text == 0) return 1;
  uint64_t value = 0;
  for (const char *p = text; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return 1;
    uint64_t digit = static_cast<uint64_t>(*p - '0');
    // Tests that value * 10 + digit stays within max before computing it, so nothing wraps even at
    // UINT64_MAX. With max 255, "256" fails at its last digit: 25 passes the first test, but 250 >
    // 255 - 6. The last test is for a max below 9: with max 3 and digit 5, max - digit wraps to a
    // huge number and only digit > max catches it.
    if (value > max / 10 || value * 10 > max - digit || digit > max) return 1;
    value = value * 10 + digit;
  }
  *out = value;
  return 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// No "0x" prefix is taken, as x is not a hex digit. max_digits must not exceed 8, or the shift
// would push the leading digits out of the 32 bits.
int parse_hex(const char *text, int max_digits, uint32_t *out) {
  int digits = static_cast<int>(strlen(text));
  if (digits == 0 || digits > max_digits) return 1;
  uint32_t value = 0;
  for (int i = 0; i < digits; ++i) {
    int d = hex_digit(text[i]);
    if (d < 0) return 1;
    value = value << 4 | static_cast<uint32_t>(d);
  }
  *out = value;
  return 0;
}

// Two-digit hex bytes separated by blanks; their count must be min..max.
int parse_hex_bytes(const char *value, int min, int max, uint8_t *out, uint8_t *count) {
  char token[TOKEN_SIZE];
  int n = 0;
  int length = 0;
  // Only 0 ends the loop. A word that is too long gives -1 and is refused by the length test
  // below, and n == max is tested before the write, so `out` needs room for just max bytes. Bytes
  // taken before a bad one stay in `out`.
  while ((length = next_token(&value, token, sizeof token)) != 0) {
    uint32_t byte = 0;
    if (length != 2 || n == max || parse_hex(token, 2, &byte) != 0) return 1;
    out[n++] = static_cast<uint8_t>(byte);
  }
  if (n < min) return 1;
  *count = static_cast<uint8_t>(n);
  return 0;
}

// Folds ASCII letters only and does not look for the end of either text, so both must hold at
// least n characters unless they differ earlier.
bool equal_ignoring_case(const char *a, const char *b, int n) {
  for (int i = 0; i < n; ++i) {
    char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
    char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

// "COMn" (1..255) or "LPTn" (1..3), either case.
int parse_port_name(const char *text, char *port_class, uint16_t *number) {
  // Four characters are the prefix and one digit; this also makes the three-character comparisons
  // below stay inside the text.
  if (strlen(text) < 4) return 1;
  uint64_t n = 0;
  if (equal_ignoring_case(text, "COM", 3)) {
    // The number is used directly as an index into com_present, which is why the limit is the
    // array size less one and entry 0 stays unused. A leading zero is refused, so "COM01" is not
    // another spelling of COM1.
    if (text[3] == '0' || parse_decimal(text + 3, BENCH_COM_PORTS - 1, &n) != 0 || n == 0) return 1;
    *port_class = 'C';
  } else if (equal_ignoring_case(text, "LPT", 3)) {
    if (parse_decimal(text + 3, BENCH_LPT_PORTS, &n) != 0 || n == 0) return 1;
    *port_class = 'L';
  } else {
    return 1;
  }
  *number = static_cast<uint16_t>(n);
  return 0;
}

int parse_ports(const char *value, BenchConfig &config) {
  // The list replaces the default ports instead of adding to them. An empty value therefore
  // describes a PC with no ports at all.
  memset(config.com_present, 0, sizeof config.com_present);
  memset(config.lpt_present, 0, sizeof config.lpt_present);
  char token[TOKEN_SIZE];
  int length = 0;
  while ((length = next_token(&value, token, sizeof token)) != 0) {
    char port_class = 0;
    uint16_t number = 0;
    // For a word that did not fit, the token buffer holds nothing useful, so the message shows "?"
    // instead.
    if (length < 0 || parse_port_name(token, &port_class, &number) != 0)
      return fail("bad port name '%s'", length < 0 ? "?" : token);
    if (port_class == 'C') config.com_present[number] = 1;
    else config.lpt_present[number] = 1;
  }
  return 0;
}

int parse_cable(const char *value, BenchConfig &config) {
  // The position in cable_names is the BenchCable value, so the two orders must agree. The
  // comparison is case-sensitive, unlike that of port names.
  for (size_t i = 0; i < cable_names.size(); ++i) {
    if (strcmp(value, cable_names[i]) == 0) {
      config.cable = static_cast<BenchCable>(i);
      return 0;
    }
  }
  return fail("unknown cable '%s'", value);
}

int parse_cable_port(const char *value, BenchConfig &config) {
  // Whether the port suits the cable is left to check_cable_port, because the two keys may come in
  // either order.
  if (parse_port_name(value, &config.cable_port_class, &config.cable_port_number) != 0)
    return fail("bad port name '%s'", value);
  return 0;
}

// The maximum is enforced while parsing and the minimum afterwards, so `out` may already hold a
// number that is too small. Callers pass a local variable and copy it to the config only on
// success.
int parse_bounded(const char *value, uint64_t min, uint64_t max, uint64_t *out) {
  if (parse_decimal(value, max, out) != 0 || *out < min) return fail("bad number '%s'", value);
  return 0;
}

int parse_bridge_revision(const char *value, BenchConfig &config) {
  if (strcmp(value, "none") == 0) {
    // -1 lies outside the 0..254 that a file can give as a number, so it can only mean "none".
    config.bridge_revision = -1;
    return 0;
  }
  uint64_t n = 0;
  if (parse_bounded(value, 0, 254, &n) != 0) return 1;
  config.bridge_revision = static_cast<int16_t>(n);
  return 0;
}

// Whether the target is known is checked once the whole file is read, so
// that a device file named further down can add it.
int parse_target(const char *value, BenchConfig &config) {
  if (strcmp(value, "none") == 0) {
    // An empty name stands for no chip, and check_target lets it pass.
    config.target[0] = 0;
    return 0;
  }
  // Refused instead of cut short, since a shortened name could match a different device.
  if (strlen(value) >= sizeof config.target) return fail("unknown target '%s'", value);
  snprintf(config.target, sizeof config.target, "%s", value);
  return 0;
}

int check_target(const BenchConfig &config) {
  if (config.target[0] == 0 || target_known(config.target)) return 0;
  // Called only to format the reason; the result returned is the exit code of bench_config_error.
  fail("unknown target '%s'", config.target);
  return bench_config_error(config_parser.key_line[KEY_TARGET], config_parser.reason);
}

// `out` becomes 1 for the first word and 0 for the second, so the order of the arguments gives the
// field its meaning: for usbasp_old_firmware, "old" is passed first and stores 1.
int parse_switch(const char *value, const char *on, const char *off, uint8_t *out) {
  if (strcmp(value, on) == 0) *out = 1;
  else if (strcmp(value, off) == 0) *out = 0;
  else return fail("bad value '%s'", value);
  return 0;
}

// `out` must have room for BENCH_PATH_SIZE characters. The file itself is not opened here; the
// memory and state files are tried in check_files.
int parse_path(const char *value, char *out) {
  if (strlen(value) >= BENCH_PATH_SIZE) return fail("file name too long: '%.40s...'", value);
  snprintf(out, BENCH_PATH_SIZE, "%s", value);
  return 0;
}

int parse_stuck(const char *value, BenchConfig &config) {
  if (strcmp(value, "none") == 0) {
    config.stuck = STUCK_NONE;
    config.stuck_address = 0;
    return 0;
  }
  char memory[TOKEN_SIZE];
  char address[TOKEN_SIZE];
  const char *cursor = value;
  uint32_t n = 0;
  // Results of 0 and -1 are both refused, which covers a missing word and one too long for its
  // buffer. The address is hexadecimal without a prefix: "flash 1F0" gives 0x1F0, or 496.
  if (next_token(&cursor, memory, sizeof memory) <= 0 ||
      next_token(&cursor, address, sizeof address) <= 0 || !at_end(cursor) ||
      parse_hex(address, 8, &n) != 0)
    return fail("expected 'flash ADDR' or 'eeprom ADDR', not '%s'", value);
  if (strcmp(memory, "flash") == 0) config.stuck = STUCK_FLASH;
  else if (strcmp(memory, "eeprom") == 0) config.stuck = STUCK_EEPROM;
  else return fail("expected 'flash ADDR' or 'eeprom ADDR', not '%s'", value);
  config.stuck_address = n;
  return 0;
}

int parse_unplug_after(const char *value, BenchConfig &config) {
  if (strcmp(value, "never") == 0) {
    config.unplug_after = -1;
    return 0;
  }
  uint64_t n = 0;
  // Capping at INT64_MAX keeps the signed cast from going negative, so -1 can only come from
  // "never".
  if (parse_bounded(value, 0, INT64_MAX, &n) != 0) return 1;
  config.unplug_after = static_cast<int64_t>(n);
  return 0;
}

int parse_miso_noise(const char *value, BenchConfig &config) {
  if (strcmp(value, "none") == 0) {
    config.miso_noise = 0.0;
    config.miso_noise_seed = 0;
    return 0;
  }
  char probability[TOKEN_SIZE];
  char seed[TOKEN_SIZE];
  const char *cursor = value;
  if (next_token(&cursor, probability, sizeof probability) <= 0 ||
      next_token(&cursor, seed, sizeof seed) <= 0 || !at_end(cursor))
    return fail("expected 'P SEED', not '%s'", value);
  // A plain decimal fraction ("0.01", "1e-4"): no hex float, infinity or NaN.
  if (strpbrk(probability, "xXnN") != nullptr)
    return fail("expected 'P SEED' with P in 0..1, not '%s'", value);
  char *end = nullptr;
  // strtod stops at the first character it cannot use, so `end` must be at the closing zero for
  // the whole word to count. "1e400" becomes infinity and fails the range test below.
  double p = strtod(probability, &end);
  uint64_t s = 0;
  if (*end != 0 || !(p >= 0.0 && p <= 1.0) || parse_decimal(seed, UINT64_MAX, &s) != 0)
    return fail("expected 'P SEED' with P in 0..1, not '%s'", value);
  // Both fields are stored only after both words have passed, so a refused line leaves the earlier
  // noise setting whole.
  config.miso_noise = p;
  config.miso_noise_seed = s;
  return 0;
}

// Product strings of the devices with the USBasp's ids, blank-separated, in
// bus order.
int parse_usb_devices(const char *value, BenchConfig &config) {
  const char *cursor = value;
  char name[TOKEN_SIZE];
  uint8_t count = 0;
  int length = 0;
  while ((length = next_token(&cursor, name, sizeof name)) > 0) {
    if (count == BENCH_USB_DEVICES) return fail("more than 8 USB devices in '%.60s'", value);
    // A name needs one more byte for its closing zero, which the copy below includes by taking
    // length + 1 bytes.
    if (length >= BENCH_USB_NAME_SIZE) return fail("product string too long: '%.40s'", name);
    memcpy(config.usb_products[count++], name, static_cast<size_t>(length) + 1);
  }
  if (length < 0 || !at_end(cursor)) return fail("bad list of product strings '%.60s'", value);
  // Names are written from index 0, so the list replaces the default device. The count is stored
  // last, once the whole list has been accepted.
  config.usb_device_count = count;
  return 0;
}

int parse_usb_access(const char *value, BenchConfig &config) {
  // In the order of BenchUsbAccess, as the index found is cast to it.
  constexpr std::array<const char *, 3> names = {"ok", "denied", "busy"};
  for (size_t i = 0; i < names.size(); ++i) {
    if (strcmp(value, names[i]) == 0) {
      config.usb_access = static_cast<BenchUsbAccess>(i);
      return 0;
    }
  }
  return fail("expected ok, denied or busy, not '%.60s'", value);
}

// A device of the device file as the bench simulates it: SPIEN in bit 5 of
// the high fuse, which the file's mask leaves out; a factory fuse bit that
// does not exist reads 1; no EESAVE, so a chip erase always clears the
// EEPROM; typical calibration values.
constexpr uint8_t FILE_SPIEN = 0x20;
constexpr std::array<uint8_t, 4> FILE_CALIBRATION = {0x9A, 0x9B, 0x9C, 0x9D};

// The device file counts fuse bytes from 1 and uses 0 for a bit the chip does not have, while
// FuseBit counts from 0. Byte 2 with mask 0x80 becomes byte 1, the high fuse.
FuseBit fuse_bit_of(const DeviceFileBits &bits) {
  if (bits.byte == 0) return NO_BIT;
  return FuseBit{static_cast<uint8_t>(bits.byte - 1), bits.mask};
}

DeviceSpec device_of(const DeviceFileRow &row) {
  DeviceSpec device{};
  device.name = row.name;
  device.aliases = "";
  memcpy(device.signature, row.signature, 3);
  device.flash_size = row.flash_bytes;
  device.page_size = static_cast<uint16_t>(row.flash_page_bytes);
  device.eeprom_size = static_cast<uint16_t>(row.eeprom_bytes);
  device.flash_write_us = row.flash_us;
  device.eeprom_write_us = row.eeprom_us;
  device.erase_us = row.erase_us;
  device.fuse_write_us = row.fuse_us;
  device.flash_busy = row.readback_flash[0];
  device.eeprom_p1 = row.readback_eeprom[0];
  device.eeprom_p2 = row.readback_eeprom[1];
  device.family = FAMILY_MEGA;
  device.fuse_bits[0] = row.mask[0];
  device.fuse_bits[1] = static_cast<uint8_t>(row.mask[1] | FILE_SPIEN);
  device.fuse_bits[2] = row.fuse_bytes == 3 ? row.mask[2] : 0;
  // Sets the bits outside the mask to 1. With mask 0x07, a factory value of 0x01 becomes 0x01 |
  // 0xF8 = 0xF9. A chip without a third fuse byte has mask 0 there and so reads 0xFF. The masks
  // must be filled in before this loop.
  for (size_t i = 0; i < 3; ++i)
    device.factory_fuse[i] = static_cast<uint8_t>(row.factory[i] | ~device.fuse_bits[i]);
  device.lock_bits = row.lock_bits == 6 ? 0x3F : 0x03;
  device.spien = FuseBit{1, FILE_SPIEN};
  device.eesave = NO_BIT;
  device.cal_count = row.cal_bytes;
  memcpy(device.cal_factory, FILE_CALIBRATION.data(), FILE_CALIBRATION.size());
  device.quirks = QUIRK_POLL_F0;
  device.rstdisbl = fuse_bit_of(row.rstdisbl);
  device.dwen = fuse_bit_of(row.dwen);
  device.cksel = fuse_bit_of(row.cksel);
  return device;
}

// A device the bench knows by name or signature: the line and the reason.
uint32_t known_device(const DeviceFileRow &row, char *reason, size_t size) {
  // Returns 0 when the device is new to the bench. The name is tried before the signature, and the
  // line returned belongs to whichever clashed, so the message points at the right place in the
  // device file.
  if (find_device(row.name) != nullptr) {
    snprintf(reason, size, "AT%s is known to the bench", row.name);
    return row.line;
  }
  const DeviceSpec *same = find_device_by_signature(row.signature);
  if (same != nullptr) {
    snprintf(reason, size, "signature %02X %02X %02X is known as %s", row.signature[0],
             row.signature[1], row.signature[2], same->name);
    return row.signature_line;
  }
  return 0;
}

// The devices of a device file, added to the bench's table; its own
// message names the file's line.
int parse_devices(const char *path, BenchConfig &config) {
  if (parse_path(path, config.devices_file) != 0) return 1;
  FILE *file = fopen(path, "r");
  if (file == nullptr) return fail("cannot read '%s'", path);
  DeviceFile devices{};
  // Read at once, while the bench file is still being parsed, so the devices are in the table by
  // the time check_target runs, wherever the `devices` line stands.
  const int unread = read_device_file(file, path, devices);
  fclose(file);
  if (unread != 0) return fail("the devices of '%s' are refused", path);
  std::array<char, REASON_SIZE> reason{};
  for (int i = 0; i < devices.count; ++i) {
    const DeviceFileRow &row = devices.rows[static_cast<size_t>(i)];
    uint32_t line = known_device(row, reason.data(), reason.size());
    // add_device runs only when known_device found no clash. Rows before a refused one have
    // already been added by then.
    if (line == 0 && add_device(device_of(row)) != 0) {
      snprintf(reason.data(), reason.size(), "more devices than the bench may add");
      line = row.line;
    }
    if (line != 0) {
      device_file_error(path, line, reason.data());
      // This second message names the line of the bench file, after device_file_error has named
      // the line of the device file.
      return fail("the devices of '%s' are refused", path);
    }
  }
  return 0;
}

int parse_boot_loader(const char *value, BenchConfig &config) {
  for (size_t i = 0; i < boot_loader_names.size(); ++i) {
    if (strcmp(value, boot_loader_names[i]) == 0) {
      config.boot_loader = static_cast<BenchBootLoader>(i);
      return 0;
    }
  }
  return fail("expected optiboot, atmegaboot or none, not '%.60s'", value);
}

int parse_value(BenchKey key, const char *value, BenchConfig &config) {
  uint64_t n = 0;
  // Without a default case, compilers can warn about a key that is not handled. Numbers are parsed
  // into the 64-bit n with the limit of their field, so the casts that narrow them lose nothing.
  switch (key) {
    case KEY_PORTS: return parse_ports(value, config);
    case KEY_CABLE: return parse_cable(value, config);
    case KEY_CABLE_PORT: return parse_cable_port(value, config);
    case KEY_BRIDGE_REVISION: return parse_bridge_revision(value, config);
    case KEY_BRIDGE_BAUD:
      if (parse_bounded(value, 1, UINT32_MAX, &n) != 0) return 1;
      config.bridge_baud = static_cast<uint32_t>(n);
      return 0;
    case KEY_STALE:
      if (parse_bounded(value, 0, MAX_STALE, &n) != 0) return 1;
      config.stale = static_cast<uint32_t>(n);
      return 0;
    case KEY_TARGET: return parse_target(value, config);
    case KEY_SIGNATURE: {
      uint8_t count = 0;
      if (parse_hex_bytes(value, 3, 3, config.signature, &count) != 0)
        return fail("expected three hex bytes, not '%s'", value);
      // Set only after all three bytes have parsed; it tells a signature given in the file from
      // the zeros of the defaults.
      config.has_signature = 1;
      return 0;
    }
    case KEY_POWER: return parse_switch(value, "on", "off", &config.power_on);
    case KEY_TARGET_CLOCK_HZ:
      if (parse_bounded(value, 1, UINT32_MAX, &n) != 0) return 1;
      config.target_clock_hz = static_cast<uint32_t>(n);
      return 0;
    case KEY_FLASH: return parse_path(value, config.flash_file);
    case KEY_EEPROM: return parse_path(value, config.eeprom_file);
    case KEY_FUSES: {
      uint8_t count = 0;
      if (parse_hex_bytes(value, 4, 4, config.fuses, &count) != 0)
        return fail("expected four hex bytes, not '%s'", value);
      config.has_fuses = 1;
      return 0;
    }
    case KEY_CALIBRATION:
      if (parse_hex_bytes(value, 1, 4, config.calibration, &config.calibration_count) != 0)
        return fail("expected one to four hex bytes, not '%s'", value);
      return 0;
    case KEY_SAVE: return parse_switch(value, "yes", "no", &config.save);
    case KEY_REPORT: return parse_path(value, config.report_file);
    case KEY_TRACE: return parse_path(value, config.trace_file);
    case KEY_COUNTER_HZ:
      if (parse_bounded(value, 0, MAX_COUNTER_HZ, &n) != 0) return 1;
      config.counter_hz = n;
      return 0;
    case KEY_SYNC_AFTER:
      if (parse_bounded(value, 1, UINT32_MAX, &n) != 0) return 1;
      config.sync_after = static_cast<uint32_t>(n);
      return 0;
    case KEY_STUCK: return parse_stuck(value, config);
    case KEY_UNPLUG_AFTER: return parse_unplug_after(value, config);
    case KEY_MISO_NOISE: return parse_miso_noise(value, config);
    case KEY_UART_NEEDS_OPEN: return parse_switch(value, "yes", "no", &config.uart_needs_open);
    case KEY_EXTERNAL_CLOCK: return parse_switch(value, "yes", "no", &config.external_clock);
    case KEY_STATE: return parse_path(value, config.state_file);
    case KEY_USB_DEVICES: return parse_usb_devices(value, config);
    case KEY_USBASP_FIRMWARE:
      return parse_switch(value, "old", "current", &config.usbasp_old_firmware);
    case KEY_USB_ACCESS: return parse_usb_access(value, config);
    case KEY_DEVICES: return parse_devices(value, config);
    case KEY_BOOTLOADER: return parse_boot_loader(value, config);
    case KEY_BOOTLOADER_BAUD:
      if (parse_bounded(value, 1, UINT32_MAX, &n) != 0) return 1;
      config.boot_baud = static_cast<uint32_t>(n);
      return 0;
    case KEY_SKETCH_BAUD:
      if (parse_bounded(value, 1, UINT32_MAX, &n) != 0) return 1;
      config.sketch_baud = static_cast<uint32_t>(n);
      return 0;
    // Not reached from parse_line, as find_key returns only indexes below KEY_COUNT.
    case KEY_COUNT: break;
  }
  return fail("unknown key '%s'", "?");
}

int find_key(const char *name) {
  for (size_t i = 0; i < key_names.size(); ++i)
    if (strcmp(name, key_names[i]) == 0) return static_cast<int>(i);
  return -1;
}

// Cuts the text in place and returns a pointer into the same buffer. Names and values therefore
// last only until the next line is read, and a parser must copy what it keeps.
char *trim(char *text) {
  while (is_blank(*text)) ++text;
  size_t length = strlen(text);
  while (length > 0 && is_blank(text[length - 1])) text[--length] = 0;
  return text;
}

// One line of the file: 0 taken (or blank), 1 with the reason set.
int parse_line(char *line, BenchConfig &config, uint32_t number) {
  // A # starts a comment anywhere in the line, even inside a value, so a file name cannot contain
  // one.
  char *comment = strchr(line, '#');
  if (comment != nullptr) *comment = 0;
  char *text = trim(line);
  if (*text == 0) return 0;
  // Only the first equals sign splits the line: "flash = a=b.hex" gives the value "a=b.hex".
  char *equals = strchr(text, '=');
  if (equals == nullptr) return fail("expected 'key = value', not '%.60s'", text);
  *equals = 0;
  char *name = trim(text);
  char *value = trim(equals + 1);
  int key = find_key(name);
  if (key < 0) return fail("unknown key '%.60s'", name);
  // An empty list of ports has a meaning, so `ports` alone may go without a value.
  if (*value == 0 && key != KEY_PORTS)
    return fail("no value for '%s'", key_names[static_cast<size_t>(key)]);
  if (parse_value(static_cast<BenchKey>(key), value, config) != 0) return 1;
  // Recorded only after the value was accepted. When a key is repeated, the later line gives both
  // the value and the number reported by the checks.
  config_parser.key_line[key] = number;
  return 0;
}

bool is_parallel_cable(BenchCable cable) {
  switch (cable) {
    case CABLE_LPT:
    case CABLE_STK200:
    case CABLE_XILINX:
    case CABLE_LATTICE:
    case CABLE_BYTEBLASTER: return true;
    case CABLE_COM:
    case CABLE_BRIDGE:
    case CABLE_USBASP:
    case CABLE_ARDUINOISP:
    case CABLE_BOOTLOADER:
    case CABLE_NONE: return false;
  }
  return false;
}

// A cable the file names without a port sits on the first port of its kind.
int check_cable_port(BenchConfig &config) {
  bool parallel = is_parallel_cable(config.cable);
  // Without a cable, a port given in the file is ignored.
  if (config.cable == CABLE_NONE) return 0;
  if (config.cable == CABLE_USBASP) {
    if (config_parser.key_line[KEY_CABLE_PORT] == 0) return 0;
    return bench_config_error(config_parser.key_line[KEY_CABLE_PORT],
                              "a USBasp is on the USB, not on a port");
  }
  // With neither key in the file, the config's own cable and port stand. With only the cable
  // named, the default port could be of the wrong kind, so it is chosen anew: "stk200" goes to
  // LPT1 and "bridge" to COM1.
  if (config_parser.key_line[KEY_CABLE_PORT] == 0) {
    if (config_parser.key_line[KEY_CABLE] == 0) return 0;
    config.cable_port_class = parallel ? 'L' : 'C';
    config.cable_port_number = 1;
    return 0;
  }
  // An L port must go with a parallel cable and any other class with a serial one. This also
  // refuses "cable_port = LPT1" alone, since the default cable is a serial one.
  if ((config.cable_port_class == 'L') != parallel)
    return bench_config_error(
        config_parser.key_line[KEY_CABLE_PORT],
        parallel ? "a parallel-port cable needs an LPT port" : "a serial cable needs a COM port");
  return 0;
}

// A boot loader programs the chip it runs on: the board needs both.
int check_boot_loader(const BenchConfig &config) {
  if (config.cable != CABLE_BOOTLOADER) return 0;
  if (config.boot_loader == BOOT_NONE)
    return bench_config_error(config_parser.key_line[KEY_BOOTLOADER],
                              "the bootloader cable needs a boot loader");
  if (config.target[0] == 0)
    return bench_config_error(config_parser.key_line[KEY_TARGET],
                              "the bootloader cable needs a target: the board's own chip");
  return 0;
}

// Memory files must be readable, except that a chip whose memories are
// saved at the end may start from a file that does not exist yet.
int check_memory_file(const char *path, uint8_t save) {
  // An empty path means that no file was named.
  if (path[0] == 0) return 0;
  struct stat info;
  if (stat(path, &info) != 0) {
    // Only a file that does not exist is excused; any other failure, such as a directory that may
    // not be searched, is still refused.
    if (errno == ENOENT && save) return 0;
    return fail("cannot read '%s'", path);
  }
  // Opening a directory for reading can succeed on Linux, so directories are ruled out first. For
  // the rest, an actual open shows whether the file can be read.
  FILE *file = S_ISDIR(info.st_mode) ? nullptr : fopen(path, "rb");
  if (file == nullptr) return fail("cannot read '%s'", path);
  fclose(file);
  return 0;
}

int check_files(const BenchConfig &config) {
  // Has to wait for the end of the file, since `save` decides whether a missing file is accepted
  // and may stand below `flash` or `eeprom`.
  if (check_memory_file(config.flash_file, config.save) != 0)
    return bench_config_error(config_parser.key_line[KEY_FLASH], config_parser.reason);
  if (check_memory_file(config.eeprom_file, config.save) != 0)
    return bench_config_error(config_parser.key_line[KEY_EEPROM], config_parser.reason);
  // The first run of a chip that is kept creates its state file.
  if (check_memory_file(config.state_file, 1) != 0)
    return bench_config_error(config_parser.key_line[KEY_STATE], config_parser.reason);
  return 0;
}

// Reads the lines; 0, or the exit code after the message.
int read_lines(FILE *file, BenchConfig &config) {
  char line[LINE_SIZE];
  uint32_t number = 0;
  while (fgets(line, sizeof line, file) != nullptr) {
    ++number;
    size_t length = strlen(line);
    // fgets stores at most 511 characters here, so a full buffer without a newline means that the
    // line goes on or that the file ends. Reading one more character tells which; losing it does
    // no harm, as either way no further line is parsed.
    if (length == sizeof line - 1 && line[length - 1] != '\n') {
      // A full buffer is a too-long line unless the file simply ends here.
      int next = fgetc(file);
      if (next != EOF) return bench_config_error(number, "line too long");
    }
    if (parse_line(line, config, number) != 0)
      return bench_config_error(number, config_parser.reason);
  }
  // fgets returns null both at the end and on a read error, so without this test a file read only
  // in part would pass as complete.
  if (ferror(file)) return bench_config_error(number, "cannot read the file");
  return 0;
}

}  // namespace

void bench_config_defaults(BenchConfig &config) {
  // Every field not set below starts as 0 or an empty string, which stands for no file name,
  // signature, fuses or calibration given. Clearing it this way requires BenchConfig to stay a
  // plain struct.
  memset(&config, 0, sizeof config);
  config.com_present[1] = 1;
  config.com_present[2] = 1;
  config.lpt_present[1] = 1;
  config.cable = CABLE_COM;
  config.cable_port_class = 'C';
  config.cable_port_number = 1;
  config.bridge_revision = 4;
  config.bridge_baud = 115200;
  config.stale = 0;
  snprintf(config.target, sizeof config.target, "%s", "mega328P");
  config.power_on = 1;
  config.target_clock_hz = 1000000;
  config.save = 0;
  config.counter_hz = 10000000;
  config.sync_after = 1;
  config.stuck = STUCK_NONE;
  config.unplug_after = -1;
  config.miso_noise = 0.0;
  config.usb_device_count = 1;
  snprintf(config.usb_products[0], sizeof config.usb_products[0], "%s", "USBasp");
  config.boot_loader = BOOT_OPTIBOOT;
  // The file must give at least 1, so 0 marks a baud rate that was not set there.
  config.boot_baud = 0;
  config.sketch_baud = 19200;
}

int bench_config_error(uint32_t line, const char *reason) {
  fprintf(stderr, "qovik-bench.ini (%u) : %s\n", static_cast<unsigned>(line), reason);
  return 7;
}

int bench_config_load(const char *path, BenchConfig &config) {
  // Done before opening, so that even without a file nothing remains from an earlier load.
  reset_bench_config();
  FILE *file = fopen(path, "r");
  if (file == nullptr) {
    // The bench file is optional: when it does not exist, the config stays as the caller filled it
    // and the load succeeds.
    if (errno == ENOENT) return 0;
    return bench_config_error(0, "cannot read the file");
  }
  int code = bench_config_read(file, config);
  fclose(file);
  return code;
}

// Reads from an open stream, which the caller still has to close. The reset is repeated because
// this can be called without bench_config_load. The first failure ends the work, and the config
// may then hold part of the file, so it should not be used after a nonzero result.
int bench_config_read(FILE *file, BenchConfig &config) {
  reset_bench_config();
  config_parser.file_read = 1;
  int code = read_lines(file, config);
  if (code != 0) return code;
  code = check_target(config);
  if (code != 0) return code;
  code = check_cable_port(config);
  if (code != 0) return code;
  code = check_boot_loader(config);
  if (code != 0) return code;
  return check_files(config);
}

int bench_config_file_read() { return config_parser.file_read; }

// Gives 0 both for an unknown key and for one the file did not set.
uint32_t bench_config_line(const char *key) {
  int index = find_key(key);
  return index < 0 ? 0 : config_parser.key_line[index];
}

// Also drops the devices added from a device file, so a target that only the last file defined is
// unknown until it is added again. The config itself is not touched.
void reset_bench_config() {
  config_parser = ConfigParser{};
  reset_added_devices();
}

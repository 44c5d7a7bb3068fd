#include "chips/device_file.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

enum DeviceKey : uint8_t {
  KEY_TIER,
  KEY_PART,
  KEY_SIGNATURE,
  KEY_FLASH_BYTES,
  KEY_FLASH_PAGE_BYTES,
  KEY_EEPROM_BYTES,
  KEY_EEPROM_PAGE_BYTES,
  KEY_FUSE_BYTES,
  KEY_MASK_LOW,
  KEY_MASK_HIGH,
  KEY_MASK_EXT,
  KEY_FACTORY_LOW,
  KEY_FACTORY_HIGH,
  KEY_FACTORY_EXT,
  KEY_LOCK_BITS,
  KEY_CAL_BYTES,
  KEY_WD_FLASH,
  KEY_WD_EEPROM,
  KEY_WD_ERASE,
  KEY_WD_FUSE,
  KEY_READBACK_FLASH,
  KEY_READBACK_EEPROM,
  KEY_NEW_BEHAVIOUR,
  KEY_USAGE,
  KEY_RSTDISBL,
  KEY_DWEN,
  KEY_CKSEL,
  KEY_COUNT,
};

// In the order of DeviceKey; the ones that only describe the part may be
// left out.
struct KeyName {
  const char *name;
  bool required;
};

constexpr std::array<KeyName, KEY_COUNT> key_names = {{
    {"tier", false},
    {"part", false},
    {"signature", true},
    {"flash_bytes", true},
    {"flash_page_bytes", true},
    {"eeprom_bytes", true},
    {"eeprom_page_bytes", true},
    {"fuse_bytes", true},
    {"mask_low", true},
    {"mask_high_without_spien", true},
    {"mask_ext", true},
    {"factory_low", true},
    {"factory_high", true},
    {"factory_ext", true},
    {"lock_bits", true},
    {"cal_bytes", true},
    {"wd_flash_ms", true},
    {"wd_eeprom_ms", true},
    {"wd_erase_ms", true},
    {"wd_fuse_ms", true},
    {"readback_flash", true},
    {"readback_eeprom", true},
    {"new_behaviour", false},
    {"usage", false},
    {"rstdisbl", true},
    {"dwen", true},
    {"cksel", true},
}};

constexpr int LINE_SIZE = 256;
constexpr int REASON_SIZE = 160;
constexpr uint32_t LONGEST_WAIT_US = 1000000;  // no self-timed write takes a second
constexpr uint8_t SPIEN_IN_HIGH = 0x20;

struct Reader {
  DeviceFile *out;
  DeviceFileRow *row;  // the section being read, null before the first
  uint32_t key_line[KEY_COUNT];
  char reason[REASON_SIZE];
};

int fail(Reader &reader, const char *format, const char *value) {
  std::snprintf(reader.reason, sizeof reader.reason, format, value);
  return 1;
}

bool power_of_two(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Blanks off both ends, in place.
char *trimmed(char *text) {
  while (*text == ' ' || *text == '\t') ++text;
  size_t length = std::strlen(text);
  while (length > 0 && std::isspace(static_cast<unsigned char>(text[length - 1])) != 0)
    text[--length] = '\0';
  return text;
}

int find_key(const char *name) {
  for (int i = 0; i < KEY_COUNT; ++i)
    if (std::strcmp(key_names[static_cast<size_t>(i)].name, name) == 0) return i;
  return -1;
}

int parse_decimal(const char *text, uint32_t limit, uint32_t *value) {
  if (*text == '\0') return 1;
  uint64_t n = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 1;
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    if (n > limit) return 1;
  }
  *value = static_cast<uint32_t>(n);
  return 0;
}

// 0x and two hex digits, in either case; *end past them.
int parse_hex_byte(const char *text, uint8_t *value, const char **end) {
  if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return 1;
  if (std::isxdigit(static_cast<unsigned char>(text[2])) == 0 ||
      std::isxdigit(static_cast<unsigned char>(text[3])) == 0)
    return 1;
  char digits[3] = {text[2], text[3], '\0'};
  *value = static_cast<uint8_t>(std::strtoul(digits, nullptr, 16));
  *end = text + 4;
  return 0;
}

int parse_one_hex(const char *text, uint8_t *value) {
  const char *end = nullptr;
  return parse_hex_byte(text, value, &end) != 0 || *end != '\0';
}

// Two bytes "0xff 0xff", as the table's read-back columns give them.
int parse_two_hex(const char *text, uint8_t values[2]) {
  const char *end = nullptr;
  if (parse_hex_byte(text, &values[0], &end) != 0 || *end != ' ') return 1;
  while (*end == ' ') ++end;
  return parse_one_hex(end, &values[1]);
}

// Three bytes "1E 96 84": two hex digits each, blank-separated.
int parse_signature(const char *text, uint8_t signature[3]) {
  for (int i = 0; i < 3; ++i) {
    if (std::isxdigit(static_cast<unsigned char>(text[0])) == 0 ||
        std::isxdigit(static_cast<unsigned char>(text[1])) == 0)
      return 1;
    char digits[3] = {text[0], text[1], '\0'};
    signature[i] = static_cast<uint8_t>(std::strtoul(digits, nullptr, 16));
    text += 2;
    if (i < 2) {
      if (*text != ' ') return 1;
      while (*text == ' ') ++text;
    }
  }
  return *text != '\0';
}

// Milliseconds with up to three decimals, "4.5", as microseconds above 0.
int parse_wait(const char *text, uint32_t *us) {
  uint64_t whole = 0, fraction = 0, scale = 1000;
  const char *p = text;
  if (*p < '0' || *p > '9') return 1;
  for (; *p >= '0' && *p <= '9'; ++p) {
    whole = whole * 10 + static_cast<uint64_t>(*p - '0');
    if (whole > LONGEST_WAIT_US / 1000) return 1;
  }
  if (*p == '.') {
    ++p;
    if (*p < '0' || *p > '9') return 1;
    for (; *p >= '0' && *p <= '9'; ++p) {
      if (scale == 1) return 1;
      scale /= 10;
      fraction += scale * static_cast<uint64_t>(*p - '0');
    }
  }
  if (*p != '\0') return 1;
  const uint64_t total = whole * 1000 + fraction;
  if (total == 0 || total > LONGEST_WAIT_US) return 1;
  *us = static_cast<uint32_t>(total);
  return 0;
}

// "none", or a fuse byte and a bit or a range of bits: "high 7", "low 3-0".
int parse_bits(const char *text, DeviceFileBits *bits) {
  if (std::strcmp(text, "none") == 0) {
    *bits = DeviceFileBits{0, 0};
    return 0;
  }
  static constexpr std::array<const char *, 3> byte_names = {"low ", "high ", "ext "};
  for (size_t byte = 0; byte < byte_names.size(); ++byte) {
    const size_t length = std::strlen(byte_names[byte]);
    if (std::strncmp(text, byte_names[byte], length) != 0) continue;
    const char *p = text + length;
    if (*p < '0' || *p > '7') return 1;
    int high = *p - '0', low = high;
    ++p;
    if (*p == '-') {
      if (p[1] < '0' || p[1] > '7' || p[1] - '0' > high) return 1;
      low = p[1] - '0';
      p += 2;
    }
    if (*p != '\0') return 1;
    uint8_t mask = 0;
    for (int b = low; b <= high; ++b) mask = static_cast<uint8_t>(mask | 1u << b);
    *bits = DeviceFileBits{static_cast<uint8_t>(byte + 1), mask};
    return 0;
  }
  return 1;
}

int parse_value(Reader &reader, DeviceKey key, const char *value) {
  DeviceFileRow &row = *reader.row;
  int bad = 0;
  switch (key) {
    case KEY_TIER:
    case KEY_NEW_BEHAVIOUR:
    case KEY_USAGE: return 0;
    case KEY_PART:
      if (std::strncmp(value, "AT", 2) != 0 || std::strcmp(value + 2, row.name) != 0)
        return fail(reader, "part '%s' is not the section's part", value);
      return 0;
    case KEY_SIGNATURE: bad = parse_signature(value, row.signature); break;
    case KEY_FLASH_BYTES:
      bad = parse_decimal(value, DEVICE_FILE_FLASH_LIMIT, &row.flash_bytes);
      break;
    case KEY_FLASH_PAGE_BYTES:
      bad = parse_decimal(value, DEVICE_FILE_PAGE_LIMIT, &row.flash_page_bytes);
      break;
    case KEY_EEPROM_BYTES:
      bad = parse_decimal(value, DEVICE_FILE_EEPROM_LIMIT, &row.eeprom_bytes);
      break;
    case KEY_EEPROM_PAGE_BYTES:
      bad = parse_decimal(value, DEVICE_FILE_EEPROM_LIMIT, &row.eeprom_page_bytes);
      break;
    case KEY_FUSE_BYTES: {
      uint32_t n = 0;
      bad = parse_decimal(value, 3, &n) != 0 || n < 2;
      row.fuse_bytes = static_cast<uint8_t>(n);
      break;
    }
    case KEY_MASK_LOW: bad = parse_one_hex(value, &row.mask[0]); break;
    case KEY_MASK_HIGH: bad = parse_one_hex(value, &row.mask[1]); break;
    case KEY_MASK_EXT: bad = parse_one_hex(value, &row.mask[2]); break;
    case KEY_FACTORY_LOW: bad = parse_one_hex(value, &row.factory[0]); break;
    case KEY_FACTORY_HIGH: bad = parse_one_hex(value, &row.factory[1]); break;
    case KEY_FACTORY_EXT: bad = parse_one_hex(value, &row.factory[2]); break;
    case KEY_LOCK_BITS: {
      uint32_t n = 0;
      bad = parse_decimal(value, 6, &n) != 0 || (n != 2 && n != 6);
      row.lock_bits = static_cast<uint8_t>(n);
      break;
    }
    case KEY_CAL_BYTES: {
      uint32_t n = 0;
      bad = parse_decimal(value, 4, &n);
      row.cal_bytes = static_cast<uint8_t>(n);
      break;
    }
    case KEY_WD_FLASH: bad = parse_wait(value, &row.flash_us); break;
    case KEY_WD_EEPROM: bad = parse_wait(value, &row.eeprom_us); break;
    case KEY_WD_ERASE: bad = parse_wait(value, &row.erase_us); break;
    case KEY_WD_FUSE: bad = parse_wait(value, &row.fuse_us); break;
    case KEY_READBACK_FLASH: bad = parse_two_hex(value, row.readback_flash); break;
    case KEY_READBACK_EEPROM: bad = parse_two_hex(value, row.readback_eeprom); break;
    case KEY_RSTDISBL: bad = parse_bits(value, &row.rstdisbl); break;
    case KEY_DWEN: bad = parse_bits(value, &row.dwen); break;
    case KEY_CKSEL: bad = parse_bits(value, &row.cksel); break;
    case KEY_COUNT: return 1;
  }
  if (bad != 0) return fail(reader, "bad value '%s'", value);
  return 0;
}

int parse_key_line(Reader &reader, char *line, uint32_t number) {
  char *equals = std::strchr(line, '=');
  if (equals == nullptr) return fail(reader, "'%s' is no key = value line", line);
  *equals = '\0';
  const char *name = trimmed(line);
  const char *value = trimmed(equals + 1);
  const int key = find_key(name);
  if (key < 0) return fail(reader, "unknown key '%s'", name);
  if (reader.row == nullptr) return fail(reader, "key '%s' before the first [part]", name);
  uint32_t &seen = reader.key_line[static_cast<size_t>(key)];
  if (seen != 0) return fail(reader, "'%s' given twice", name);
  seen = number;
  if (key == KEY_SIGNATURE) reader.row->signature_line = number;
  return parse_value(reader, static_cast<DeviceKey>(key), value);
}

bool name_character(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// "[ATxxx]": the part's name, letters and digits after its AT.
int open_section(Reader &reader, char *line, uint32_t number) {
  const size_t length = std::strlen(line);
  if (line[length - 1] != ']') return fail(reader, "'%s' is no [part] line", line);
  line[length - 1] = '\0';
  const char *name = trimmed(line + 1);
  const size_t name_length = std::strlen(name);
  bool plain = std::strncmp(name, "AT", 2) == 0 && name_length > 2;
  for (const char *p = name; *p != '\0'; ++p) plain = plain && name_character(*p);
  if (!plain) return fail(reader, "part '%s' is no AT name of letters and digits", name);
  if (name_length - 2 >= DEVICE_NAME_SIZE) return fail(reader, "part name '%s' is too long", name);
  if (reader.out->count >= DEVICE_FILE_ROWS) {
    std::snprintf(reader.reason, sizeof reader.reason, "more parts than the file may add (%d)",
                  DEVICE_FILE_ROWS);
    return 1;
  }
  DeviceFileRow &row = reader.out->rows[static_cast<size_t>(reader.out->count++)];
  row = DeviceFileRow{};
  std::snprintf(row.name, sizeof row.name, "%s", name + 2);
  row.line = number;
  reader.row = &row;
  std::memset(reader.key_line, 0, sizeof reader.key_line);
  return 0;
}

int read_line(Reader &reader, char *text, uint32_t number) {
  if (*text == '\0' || *text == '#' || *text == ';') return 0;
  if (*text == '[') return open_section(reader, text, number);
  return parse_key_line(reader, text, number);
}

// What must hold of a row by itself, checked once its section is whole; the
// line of the offending key, or of the section.
uint32_t row_fault(Reader &reader, const DeviceFileRow &row) {
  for (size_t key = 0; key < key_names.size(); ++key) {
    if (!key_names[key].required || reader.key_line[key] != 0) continue;
    fail(reader, "no %s", key_names[key].name);
    return row.line;
  }
  const auto line_of = [&](DeviceKey key) { return reader.key_line[key]; };
  const bool all_zero = (row.signature[0] | row.signature[1] | row.signature[2]) == 0;
  const bool all_ones = (row.signature[0] & row.signature[1] & row.signature[2]) == 0xFF;
  if (all_zero || all_ones) {
    fail(reader, "signature %s is what a chip that does not answer reads",
         all_zero ? "00 00 00" : "FF FF FF");
    return line_of(KEY_SIGNATURE);
  }
  if (!power_of_two(row.flash_bytes) || row.flash_bytes < 1024) {
    fail(reader, "flash_bytes is no power of two from 1024 (%s)", "up to 262144");
    return line_of(KEY_FLASH_BYTES);
  }
  if (!power_of_two(row.flash_page_bytes) || row.flash_page_bytes < 2 ||
      row.flash_page_bytes >= row.flash_bytes) {
    fail(reader, "flash_page_bytes is no power of two from 2 below the flash size%s", "");
    return line_of(KEY_FLASH_PAGE_BYTES);
  }
  if (!power_of_two(row.eeprom_bytes)) {
    fail(reader, "eeprom_bytes is no power of two (%s)", "up to 4096");
    return line_of(KEY_EEPROM_BYTES);
  }
  if (!power_of_two(row.eeprom_page_bytes) || row.eeprom_page_bytes > row.eeprom_bytes) {
    fail(reader, "eeprom_page_bytes is no power of two up to the EEPROM size%s", "");
    return line_of(KEY_EEPROM_PAGE_BYTES);
  }
  if (row.mask[0] == 0 || row.mask[1] == 0 || (row.mask[2] == 0) != (row.fuse_bytes == 2)) {
    fail(reader, "the masks do not give the %s fuse bytes", row.fuse_bytes == 2 ? "two" : "three");
    return line_of(row.fuse_bytes == 2 ? KEY_MASK_EXT : KEY_FUSE_BYTES);
  }
  if ((row.mask[1] & SPIEN_IN_HIGH) != 0) {
    fail(reader, "mask_high_without_spien holds SPIEN (%s)", "bit 5");
    return line_of(KEY_MASK_HIGH);
  }
  // A location being written must read as a value that polling can tell
  // from the data: one value, or a value and its complement.
  const uint8_t p1 = row.readback_eeprom[0], p2 = row.readback_eeprom[1];
  if (p1 != p2 && p1 != static_cast<uint8_t>(~p2)) {
    fail(reader, "readback_eeprom needs one value or a value and its complement%s", "");
    return line_of(KEY_READBACK_EEPROM);
  }
  const DeviceFileBits *bits[] = {&row.rstdisbl, &row.dwen, &row.cksel};
  const DeviceKey bit_keys[] = {KEY_RSTDISBL, KEY_DWEN, KEY_CKSEL};
  for (int i = 0; i < 3; ++i) {
    const DeviceFileBits &b = *bits[i];
    if (b.byte == 0 || (row.mask[b.byte - 1] & b.mask) == b.mask) continue;
    fail(reader, "%s names bits the fuse masks leave out", key_names[bit_keys[i]].name);
    return line_of(bit_keys[i]);
  }
  return 0;
}

// A row that repeats the name or the signature of one before it.
uint32_t repeat_fault(Reader &reader, const DeviceFileRow &row) {
  for (int i = 0; i < reader.out->count - 1; ++i) {
    const DeviceFileRow &before = reader.out->rows[static_cast<size_t>(i)];
    if (std::strcmp(before.name, row.name) == 0) {
      fail(reader, "part AT%s is given twice", row.name);
      return row.line;
    }
    if (std::memcmp(before.signature, row.signature, 3) == 0) {
      fail(reader, "the signature of AT%s again", before.name);
      return row.signature_line;
    }
  }
  return 0;
}

// The section just read is whole: 0, or the line of its fault.
uint32_t close_section(Reader &reader) {
  if (reader.row == nullptr) return 0;
  uint32_t line = row_fault(reader, *reader.row);
  if (line == 0) line = repeat_fault(reader, *reader.row);
  return line;
}

}  // namespace

void device_file_error(const char *name, uint32_t line, const char *reason) {
  std::fprintf(stderr, "%s (%u) : %s\n", name, static_cast<unsigned>(line), reason);
}

int read_device_file(FILE *file, const char *name, DeviceFile &out) {
  out.count = 0;
  Reader reader{};
  reader.out = &out;
  std::array<char, LINE_SIZE> line{};
  uint32_t number = 0;
  while (std::fgets(line.data(), LINE_SIZE, file) != nullptr) {
    ++number;
    const size_t length = std::strlen(line.data());
    if (length == LINE_SIZE - 1 && line[length - 1] != '\n' && std::fgetc(file) != EOF) {
      device_file_error(name, number, "line too long");
      return 1;
    }
    char *text = trimmed(line.data());
    if (text[0] == '[') {
      const uint32_t fault = close_section(reader);
      if (fault != 0) {
        device_file_error(name, fault, reader.reason);
        return 1;
      }
    }
    if (read_line(reader, text, number) != 0) {
      device_file_error(name, number, reader.reason);
      return 1;
    }
  }
  if (std::ferror(file) != 0) {
    device_file_error(name, number, "cannot read the file");
    return 1;
  }
  const uint32_t fault = close_section(reader);
  if (fault != 0) {
    device_file_error(name, fault, reader.reason);
    return 1;
  }
  return 0;
}

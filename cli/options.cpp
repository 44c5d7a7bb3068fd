#include "cli/options.h"

#include <cstring>

#include "cli/device_list.h"
#include "cli/elf_file.h"
#include "image/hex_loader.h"
#include "image/memory_images.h"
#include "image/text_file.h"
#include "isp/programming.h"
#include "isp/run_options.h"
#include "link/stk500.h"

namespace {

constexpr int MAX_ARGUMENTS = 19;
constexpr uint32_t LINE_POOL_SIZE = 256;
constexpr const char *SETTINGS_FILE = "qovik.ini";
constexpr const char *FUSE_VALUE_HINT =
    "hint: a fuse or lock value is binary digits (11100010) or two hex digits (0xE2 or E2h).\n";
// Letters that are options; any other is reported as unknown.
constexpr const char OPTION_LETTERS[] = "cdefhlprtvwz";

// What a named file gave the run.
enum FileContents : uint8_t {
  FILE_HAS_DATA,
  FILE_NO_DATA,  // empty, or records without data bytes
  FILE_NOT_HEX,  // lines, but neither hex records, S-records nor ELF
};

struct NamedFile {
  const char *name;
  FileContents contents;
};

// The merged argument list; lives only while collect_arguments runs.
struct ArgumentList {
  char *text[MAX_ARGUMENTS + 1];
  int count;
  int from_settings;    // the first this many are settings lines
  int settings_beyond;  // 1: the settings file held one more argument line
  char pool[LINE_POOL_SIZE];
  NamedFile files[MAX_ARGUMENTS];
  int file_count;
};

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// What an argument must end with once its option has taken what it needs:
// the end of the text, a settings line's line end, or a byte of 0x80 or more.
bool at_argument_end(const char *cursor) { return static_cast<int8_t>(*cursor) < 0x20; }

int digit_in_base(char c, int base) {
  int digit = c >= '0' && c <= '9' ? c - '0' : base;
  return digit < base ? digit : -1;
}

// An unsigned number in base 2 or 10, as the C library's strtoul reads it
// with a 32-bit unsigned long: blanks skipped, an optional sign, the digits;
// too large a value gives 0xFFFFFFFF. With no digit the value is 0 and the
// cursor does not move.
uint32_t take_number(const char **cursor, int base) {
  const char *p = *cursor;
  while (is_blank(*p)) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (digit_in_base(*p, base) < 0) return 0;
  uint64_t value = 0;
  bool overflow = false;
  for (int digit = 0; (digit = digit_in_base(*p, base)) >= 0; ++p) {
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (value > 0xFFFFFFFFu) {
      overflow = true;
      value = 0xFFFFFFFFu;
    }
  }
  *cursor = p;
  if (overflow) return 0xFFFFFFFFu;
  return negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

// A name taken from a settings line would otherwise keep the line end and
// could never name a file or a device.
void drop_line_end(char *text) {
  size_t n = std::strlen(text);
  if (n > 0 && text[n - 1] == '\n') text[n - 1] = '\0';
}

int settings_access_failure() {
  std::fprintf(stderr, "%s : File access failure.\n", SETTINGS_FILE);
  return RC_FILE_ERROR;
}

// An empty line, or one that starts with a blank or a control character,
// ends the settings.
bool ends_settings(char first) { return static_cast<int8_t>(first) <= 0x20; }

// RC_OK, or RC_FILE_ERROR (message printed) when the file did not read.
int read_settings(FILE *file, ArgumentList &list) {
  uint32_t used = 0;
  while (list.count < MAX_ARGUMENTS && LINE_POOL_SIZE - used >= 2) {
    char *line = list.pool + used;
    if (read_text_line(file, line, static_cast<int>(LINE_POOL_SIZE - used)) == 0) break;
    if (ends_settings(line[0])) break;
    list.text[list.count++] = line;
    used += static_cast<uint32_t>(std::strlen(line)) + 1;
  }
  list.from_settings = list.count;
  // One more line that would be an argument cannot be taken: the run is
  // refused for it rather than go on without it.
  if (list.count == MAX_ARGUMENTS) {
    int next = std::getc(file);
    list.settings_beyond = next != EOF && !ends_settings(static_cast<char>(next)) ? 1 : 0;
  }
  return std::ferror(file) ? settings_access_failure() : RC_OK;
}

// RC_OK, or RC_SYNTAX_ERROR (its line printed) when the arguments do not
// all fit the list.
int append_command_line(ArgumentList &list, int argc, char **argv) {
  int given = argc > 1 ? argc - 1 : 0;
  if (list.settings_beyond != 0 || given > MAX_ARGUMENTS - list.count) {
    std::fputs("Too many arguments (19 at most, settings lines included).\n", stderr);
    return RC_SYNTAX_ERROR;
  }
  for (int i = 1; i <= given; ++i) list.text[list.count++] = argv[i];
  list.text[list.count] = nullptr;
  return RC_OK;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Two hex digits as 0xE2 or E2h, either case, and nothing after them: true
// with the value, the cursor past them. Neither form is a binary number, so
// each was an error before and no binary value changes its meaning.
bool take_hex_value(const char **cursor, uint8_t *value) {
  const char *p = *cursor;
  const bool prefixed = p[0] == '0' && lower(p[1]) == 'x';
  if (prefixed) p += 2;
  const int high = hex_digit(p[0]);
  const int low = high >= 0 ? hex_digit(p[1]) : -1;
  if (low < 0) return false;
  p += 2;
  if (!prefixed) {
    if (lower(*p) != 'h') return false;
    ++p;
  }
  if (!at_argument_end(p)) return false;
  *value = static_cast<uint8_t>(high << 4 | low);
  *cursor = p;
  return true;
}

// A fuse or lock value: two hex digits in one of their forms, else binary.
uint8_t take_fuse_value(const char **cursor) {
  uint8_t value = 0;
  if (take_hex_value(cursor, &value)) return value;
  return static_cast<uint8_t>(take_number(cursor, 2));
}

int take_fuse(const char **cursor) {
  if (**cursor == '\0') return RC_SYNTAX_ERROR;
  char fuse = lower(**cursor);
  ++*cursor;
  if (static_cast<int8_t>(**cursor) <= 0x20) return RC_SYNTAX_ERROR;
  uint8_t value = take_fuse_value(cursor);
  switch (fuse) {
    case 'l':
      run_options.fuse_requests |= REQUEST_FUSE_LOW;
      run_options.fuse_low_value = value;
      return RC_OK;
    case 'h':
      run_options.fuse_requests |= REQUEST_FUSE_HIGH;
      run_options.fuse_high_value = value;
      return RC_OK;
    case 'x':
      run_options.fuse_requests |= REQUEST_FUSE_EXT;
      run_options.fuse_ext_value = value;
      return RC_OK;
    default: return RC_SYNTAX_ERROR;
  }
}

int take_port(const char **cursor) {
  LinkKind kind = LINK_BRIDGE;
  switch (lower(**cursor)) {
    case 'b': kind = LINK_BRIDGE; break;
    case 'c': kind = LINK_COM; break;
    case 'l': kind = LINK_LPT; break;
    case 'v': kind = LINK_COM_API; break;
    case 'u': kind = LINK_USBASP; break;      // -PU, -PU<n>: the n-th USBasp, the first by default
    case 'a': kind = LINK_ARDUINOISP; break;  // -PAn[:baud]: the ArduinoISP sketch on COMn
    case 'o': kind = LINK_BOOTLOADER; break;  // -POn[:baud]: the board's own boot loader
    default: return RC_SYNTAX_ERROR;
  }
  ++*cursor;
  link_settings.kind = kind;
  link_settings.number = static_cast<uint16_t>(take_number(cursor, 10));
  // The sketch's own speed unless the option names one.
  if (kind == LINK_ARDUINOISP) link_settings.baud = ARDUINOISP_DEFAULT_BAUD;
  if (kind == LINK_BOOTLOADER) link_settings.baud = BOOTLOADER_DEFAULT_BAUD;
  if (**cursor == ':') {
    ++*cursor;
    link_settings.baud = take_number(cursor, 10);
  }
  return RC_OK;
}

void take_forced_name(const char **cursor) {
  size_t n = 0;
  while (**cursor != '\0' && n < sizeof run_options.forced_name - 1) {
    run_options.forced_name[n++] = **cursor;
    ++*cursor;
  }
  run_options.forced_name[n] = '\0';
}

// cursor stands after the option letter.
int take_option(char letter, const char **cursor) {
  switch (letter) {
    case 'c': run_options.copy_calibration = 1; return RC_OK;
    case 'd':
      link_settings.delay_loops = static_cast<uint16_t>(take_number(cursor, 10));
      return RC_OK;
    case 'e': run_options.command = COMMAND_ERASE; return RC_OK;
    case 'f': return take_fuse(cursor);
    case 'h': front_options.request = FRONT_HELP; return RC_OK;
    case 'l':
      run_options.fuse_requests |= REQUEST_LOCK;
      run_options.lock_value = take_fuse_value(cursor);
      return RC_OK;
    case 'p': return take_port(cursor);
    case 'r':
      run_options.command = COMMAND_READ;
      if (**cursor != '\0') {
        run_options.read_target = static_cast<ReadTarget>(lower(**cursor));
        ++*cursor;
      }
      return RC_OK;
    case 't': take_forced_name(cursor); return RC_OK;
    case 'v':
      run_options.verify_mode = VERIFY_ONLY;
      if (**cursor == '-') {
        run_options.verify_mode = WRITE_ONLY;
        ++*cursor;
      }
      return RC_OK;
    case 'w':
      run_options.wait_mode =
          static_cast<WaitMode>(static_cast<int32_t>(take_number(cursor, 2) + 1u));
      return RC_OK;
    case 'z': run_options.command = COMMAND_CLOCK_TEST; return RC_OK;
    default: return RC_SYNTAX_ERROR;
  }
}

// The argument as it was given, without a settings line's line end.
void print_argument_line(const char *what, const char *argument) {
  int length = 0;
  while (!at_argument_end(argument + length)) ++length;
  std::fprintf(stderr, "%s %.*s.\n", what, length, argument);
}

int unknown_option(const char *argument) {
  print_argument_line("Unknown option", argument);
  return RC_SYNTAX_ERROR;
}

// A letter the program knows, with something it could not take.
int bad_option(const char *argument, char letter) {
  print_argument_line("Bad option", argument);
  if (letter == 'f' || letter == 'l') front_options.usage_hint = FUSE_VALUE_HINT;
  return RC_SYNTAX_ERROR;
}

bool is_long_option(const char *argument, const char *name) {
  const size_t n = std::strlen(name);
  return std::strncmp(argument, name, n) == 0 && at_argument_end(argument + n);
}

// The lock-out confirmation counts for the one run that names it: kept in
// the settings file it would let every later fuse write lock a chip out.
int settings_lock_out() {
  std::fprintf(stderr, "%s is taken on the command line only, not from %s.\n", LOCK_OUT_OPTION,
               SETTINGS_FILE);
  return RC_SYNTAX_ERROR;
}

int parse_long_option(const char *argument, bool from_settings) {
  if (is_long_option(argument, "--help")) {
    front_options.request = FRONT_HELP;
  } else if (is_long_option(argument, "--version")) {
    front_options.request = FRONT_VERSION;
  } else if (is_long_option(argument, LOCK_OUT_OPTION)) {
    if (from_settings) return settings_lock_out();
    run_options.lock_out_confirmed = 1;
  } else {
    return unknown_option(argument);
  }
  return RC_OK;
}

int parse_option(char *argument, bool from_settings) {
  if (argument[1] == '-') return parse_long_option(argument, from_settings);
  char letter = lower(argument[1]);
  if (letter == '\0' || std::strchr(OPTION_LETTERS, letter) == nullptr)
    return unknown_option(argument);
  if (letter == 't' && from_settings) drop_line_end(argument);
  const char *cursor = argument + 2;
  if (take_option(letter, &cursor) != RC_OK || !at_argument_end(cursor))
    return bad_option(argument, letter);
  return RC_OK;
}

FileContents contents_of(const HexFileCounts &counts) {
  if (counts.stored != 0 || counts.dropped != 0) return FILE_HAS_DATA;
  if (counts.records == 0 && counts.text_lines != 0) return FILE_NOT_HEX;
  return FILE_NO_DATA;
}

int load_named_file(const char *name, FileContents *contents) {
  FILE *file = std::fopen(name, "r");
  if (file == nullptr) {
    std::fprintf(stderr, "%s : Unable to open.\n", name);
    return RC_FILE_ERROR;
  }
  if (may_be_elf(file) && is_elf_file(name)) {
    std::fclose(file);
    bool has_data = false;
    const int code = load_elf_argument(name, &has_data);
    *contents = has_data ? FILE_HAS_DATA : FILE_NO_DATA;
    return code;
  }
  bool eeprom = std::strstr(name, ".EEP") != nullptr || std::strstr(name, ".eep") != nullptr;
  HexFileCounts counts{};
  int result = eeprom
                   ? load_hex_file_counted(file, memory_images.eeprom_image.data(),
                                           EEPROM_IMAGE_SIZE, &memory_images.eeprom_extent, &counts)
                   : load_hex_file_counted(file, memory_images.flash_image.data(), FLASH_IMAGE_SIZE,
                                           &memory_images.flash_extent, &counts);
  std::fclose(file);
  if (result < 0) {
    std::fprintf(stderr, "%s : File access failure.\n", name);
    return RC_FILE_ERROR;
  }
  if (result > 0) {
    std::fprintf(stderr, "%s (%ld) : Hex format error.\n", name, static_cast<long>(result));
    return RC_FILE_ERROR;
  }
  // The images are as large as the largest memory in the catalogue: data
  // past them fits no chip. Refused now, before the cable is opened, rather
  // than the rest written and the run called a success.
  if (counts.dropped != 0) return refuse_data_past_image(eeprom);
  *contents = contents_of(counts);
  return RC_OK;
}

int take_argument(char *argument, bool from_settings, ArgumentList &list) {
  if (argument[0] == '-') return parse_option(argument, from_settings);
  if (from_settings) drop_line_end(argument);
  NamedFile &file = list.files[list.file_count++];
  file.name = argument;
  file.contents = FILE_HAS_DATA;
  return load_named_file(argument, &file.contents);
}

void print_not_hex(const char *name) {
  std::fprintf(stderr, "%s : not a hex or ELF file.\n", name);
  std::fprintf(stderr,
               "hint: a raw binary becomes a hex file with avr-objcopy -I binary -O ihex %s "
               "out.hex\n",
               name);
}

// Files that give the run nothing to write. When no named file has data
// the run is refused before the cable is opened, each such file named; a
// file without data beside one with data (the end record alone that
// avr-objcopy writes for a program without EEPROM data) is only noted. A
// file that is not hex at all is always refused: its contents would be
// lost without a word.
int check_named_files(const ArgumentList &list) {
  bool any_data = false, any_foreign = false;
  for (int i = 0; i < list.file_count; ++i) {
    any_data = any_data || list.files[i].contents == FILE_HAS_DATA;
    any_foreign = any_foreign || list.files[i].contents == FILE_NOT_HEX;
  }
  const bool refused = any_foreign || (list.file_count > 0 && !any_data);
  for (int i = 0; i < list.file_count; ++i) {
    const NamedFile &file = list.files[i];
    if (file.contents == FILE_NOT_HEX) {
      print_not_hex(file.name);
    } else if (file.contents == FILE_NO_DATA && refused) {
      std::fprintf(stderr, "%s : no data.\n", file.name);
    } else if (file.contents == FILE_NO_DATA) {
      std::fprintf(stderr, "hint: %s holds no data; nothing is written from it.\n", file.name);
    }
  }
  return refused ? RC_FILE_ERROR : RC_OK;
}

}  // namespace

FrontOptions front_options;

void reset_front_options() { front_options = FrontOptions{}; }

void print_usage_hint() {
  if (front_options.usage_hint != nullptr) std::fputs(front_options.usage_hint, stderr);
}

int refuse_data_past_image(bool eeprom) {
  std::fputs(eeprom ? "error: data size > memory size.\n" : "error: program size > memory size.\n",
             stderr);
  return RC_FAILED;
}

int collect_arguments(int argc, char **argv) {
  // The parts of the device file are known before any option names one.
  const int devices = load_device_file();
  if (devices != RC_OK) return devices;
  FILE *settings = nullptr;
  // The first qovik.ini found is the one: one that is there but cannot be
  // read stops the run, so that its options are not silently left out.
  if (find_text_file(SETTINGS_FILE, &settings) == TEXT_FILE_UNREADABLE)
    return settings_access_failure();
  int code = collect_arguments_from(settings, argc, argv);
  if (settings != nullptr) std::fclose(settings);
  return code;
}

int collect_arguments_from(FILE *settings, int argc, char **argv) {
  erase_memory_images();
  ArgumentList list{};
  int code = settings != nullptr ? read_settings(settings, list) : RC_OK;
  if (code == RC_OK) code = append_command_line(list, argc, argv);
  // A request for help or the version ends the walk: nothing else is done.
  for (int i = 0; code == RC_OK && front_options.request == FRONT_RUN && i < list.count; ++i)
    code = take_argument(list.text[i], i < list.from_settings, list);
  if (code == RC_OK && front_options.request == FRONT_RUN) code = check_named_files(list);
  return code;
}

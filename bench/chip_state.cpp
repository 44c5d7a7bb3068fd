/*
 * Keeps a simulated chip's fuses, calibration bytes, flash and EEPROM in a text file, so that a
 * later run can start from what an earlier one left. Loading parses the whole file into one static
 * record, then puts its fuses and calibration into the bench configuration. The memories wait in
 * that record until the restore call copies them into the target, which must by then be set up as
 * the same chip. Saving reads the live target and replaces the old file only once a complete new
 * one has been written.
 */
#include "bench/chip_state.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "bench/device_table.h"
#include "bench/hex_save.h"
#include "bench/target.h"
#include "bench/target_hex.h"
#include "platform/platform.h"

namespace {

// These limits size the static buffers below; chip_state_load turns down a device that exceeds
// either before reading into them.
constexpr uint32_t MAX_FLASH = 262144;
constexpr uint32_t MAX_EEPROM = 4096;
constexpr int LINE_SIZE = 128;
constexpr int NAME_SIZE = 24;
constexpr int TEMP_SIZE = BENCH_PATH_SIZE + 32;
// Compared as a whole line, so changing the number makes files saved with the old one unreadable.
constexpr const char *FIRST_LINE = "qovik-sim chip state 1";

struct LoadedState {
  uint8_t loaded;
  // Low, high, extended, lock: the order in which write_state prints them.
  uint8_t fuses[4];
  uint8_t calibration[4];
  uint8_t flash[MAX_FLASH];
  uint8_t eeprom[MAX_EEPROM];
};

// A load that fails halfway leaves partial data here, so the contents count only while `loaded` is
// set.
LoadedState loaded_state;

struct StateReader {
  FILE *file;
  const char *path;
  // Number of the last line read, 0 before the first; target_hex_read advances the same counter.
  uint32_t line;
  char *reason;
  int reason_size;
};

int fail(StateReader &reader, const char *what) {
  std::snprintf(reader.reason, static_cast<size_t>(reader.reason_size), "%s (line %u): %s",
                reader.path, static_cast<unsigned>(reader.line), what);
  return STATE_BAD;
}

// The next line without its line end; false at the end of the file or when
// the line is longer than any line of the file's own head.
bool next_line(StateReader &reader, char (&text)[LINE_SIZE]) {
  if (std::fgets(text, sizeof text, reader.file) == nullptr) return false;
  ++reader.line;
  size_t length = std::strlen(text);
  // A full line must fit with its newline, so 126 characters pass and 127 do not. A last line
  // without a newline is accepted because the end of the file has been reached.
  if (length > 0 && text[length - 1] == '\n') {
    text[--length] = '\0';
  } else if (!std::feof(reader.file)) {
    return false;
  }
  if (length > 0 && text[length - 1] == '\r') text[--length] = '\0';
  return true;
}

// Takes upper-case digits only, which is what write_state's %02X prints.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "key = AA BB CC DD": exactly four hex bytes after the key.
bool four_bytes(const char *text, const char *key, uint8_t (&bytes)[4]) {
  const size_t key_length = std::strlen(key);
  if (std::strncmp(text, key, key_length) != 0 || std::strncmp(text + key_length, " = ", 3) != 0)
    return false;
  const char *p = text + key_length + 3;
  for (int i = 0; i < 4; ++i) {
    const int high = hex_digit(p[0]);
    // The second character is looked at only after a valid first one, so a string that ends early
    // is not read past its terminator.
    const int low = high < 0 ? -1 : hex_digit(p[1]);
    if (low < 0) return false;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
    p += 2;
    // With "fuses = E2 D9 FF FF", a space must follow E2, D9 and the first FF; after the last byte
    // only the end of the string will do.
    if (i < 3 && *p++ != ' ') return false;
  }
  return *p == '\0';
}

int read_head(StateReader &reader, const char *target) {
  char text[LINE_SIZE];
  if (!next_line(reader, text) || std::strcmp(text, FIRST_LINE) != 0)
    return fail(reader, "not a chip state file");
  char name[NAME_SIZE + 24];
  std::snprintf(name, sizeof name, "target = %s", target);
  if (!next_line(reader, text) || std::strcmp(text, name) != 0) {
    std::snprintf(name, sizeof name, "not the state of a %s", target);
    return fail(reader, name);
  }
  if (!next_line(reader, text) || !four_bytes(text, "fuses", loaded_state.fuses))
    return fail(reader, "expected 'fuses = '");
  if (!next_line(reader, text) || !four_bytes(text, "calibration", loaded_state.calibration))
    return fail(reader, "expected 'calibration = '");
  return STATE_LOADED;
}

int read_memory(StateReader &reader, const char *label, uint8_t *memory, uint32_t size) {
  char text[LINE_SIZE];
  if (!next_line(reader, text) || std::strcmp(text, label) != 0) {
    char what[32];
    std::snprintf(what, sizeof what, "expected '%s'", label);
    return fail(reader, what);
  }
  // Addresses that no record covers keep 0xFF, the value of erased memory.
  std::memset(memory, 0xFF, size);
  return target_hex_read(reader.file, reader.path, &reader.line, memory, size, reader.reason,
                         reader.reason_size) == 0
             ? STATE_LOADED
             : STATE_BAD;
}

int read_state(StateReader &reader, const char *target, uint32_t flash_size, uint32_t eeprom_size) {
  int result = read_head(reader, target);
  if (result == STATE_LOADED) result = read_memory(reader, "flash", loaded_state.flash, flash_size);
  if (result == STATE_LOADED)
    result = read_memory(reader, "eeprom", loaded_state.eeprom, eeprom_size);
  char text[LINE_SIZE];
  // Blank lines at the end are allowed. The loop also stops on a read error or an overlong line,
  // which the two checks after it tell apart from a normal end.
  while (result == STATE_LOADED && next_line(reader, text)) {
    if (text[0] != '\0') result = fail(reader, "text after the EEPROM");
  }
  // Tested before the end-of-file check, because a read error also leaves that flag unset and
  // would be reported as extra text.
  if (result == STATE_LOADED && std::ferror(reader.file)) result = fail(reader, "cannot be read");
  // A line too long for the buffer ends the loop before the end of the file.
  if (result == STATE_LOADED && !std::feof(reader.file))
    result = fail(reader, "text after the EEPROM");
  return result;
}

// Write errors are not checked here; they stay in the stream's error flag, which chip_state_save
// tests.
void write_state(FILE *file) {
  TargetReport chip = {};
  target_report(chip);
  std::fprintf(file, "%s\ntarget = %s\n", FIRST_LINE, chip.name);
  std::fprintf(file, "fuses = %02X %02X %02X %02X\n", chip.fuse_low, chip.fuse_high, chip.fuse_ext,
               chip.lock);
  std::fprintf(file, "calibration = %02X %02X %02X %02X\n", chip.calibration[0],
               chip.calibration[1], chip.calibration[2], chip.calibration[3]);
  uint32_t size = 0;
  const uint8_t *flash = target_flash(&size);
  std::fputs("flash\n", file);
  hex_write_records(file, flash, size);
  const uint8_t *eeprom = target_eeprom(&size);
  std::fputs("eeprom\n", file);
  hex_write_records(file, eeprom, size);
}

}  // namespace

int chip_state_load(const char *path, BenchConfig &config, char *reason, int reason_size) {
  // Cleared first, so that an absent or bad file cannot leave an earlier load's memories to be
  // restored.
  loaded_state.loaded = 0;
  // No chip on the cable: nothing to start from, and its file stays as it is.
  if (config.target[0] == '\0' || std::strcmp(config.target, "none") == 0) return STATE_ABSENT;
  FILE *file = std::fopen(path, "r");
  if (file == nullptr) return STATE_ABSENT;
  const DeviceSpec *device = find_device(config.target);
  StateReader reader = {file, path, 0, reason, reason_size};
  int result =
      device != nullptr && device->flash_size <= MAX_FLASH && device->eeprom_size <= MAX_EEPROM
          ? read_state(reader, config.target, device->flash_size, device->eeprom_size)
          : fail(reader, "no such chip");
  std::fclose(file);
  if (result != STATE_LOADED) return result;
  // The file stands in for the memory files, the fuses and the calibration.
  config.flash_file[0] = '\0';
  config.eeprom_file[0] = '\0';
  config.has_fuses = 1;
  std::memcpy(config.fuses, loaded_state.fuses, sizeof config.fuses);
  config.calibration_count = 4;
  std::memcpy(config.calibration, loaded_state.calibration, sizeof config.calibration);
  loaded_state.loaded = 1;
  return STATE_LOADED;
}

// The byte counts come from the target, not from the record. The flag stays set, so another call
// copies the same memories again.
void chip_state_restore() {
  if (!loaded_state.loaded) return;
  uint32_t size = 0;
  uint8_t *flash = target_flash(&size);
  std::memcpy(flash, loaded_state.flash, size);
  uint8_t *eeprom = target_eeprom(&size);
  std::memcpy(eeprom, loaded_state.eeprom, size);
}

// Returns 0 when the file was saved or the target has no flash, in which case the file is left
// alone, and 1 on failure.
int chip_state_save(const char *path) {
  uint32_t size = 0;
  target_flash(&size);
  if (size == 0) return 0;
  char temp[TEMP_SIZE];
  if (temporary_path_beside(path, temp, sizeof temp) != 0) return 1;
  // Binary, the same bytes on every system; std::filesystem::rename replaces
  // the chip saved before on every system, the C library's not on Windows.
  FILE *file = std::fopen(temp, "wb");
  if (file == nullptr) return 1;
  write_state(file);
  bool failed = std::ferror(file) != 0;
  // Closing flushes the last buffered bytes, so a full disk may show up only here. It must come
  // before the rename, which Windows refuses for a file still open this way.
  if (std::fclose(file) != 0) failed = true;
  std::error_code error;
  if (!failed) std::filesystem::rename(temp, path, error);
  if (failed || error) {
    std::remove(temp);
    return 1;
  }
  return 0;
}

void reset_kept_chip() { loaded_state.loaded = 0; }

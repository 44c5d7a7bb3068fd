// The settings file and the options. The input up to its first NUL byte is
// the settings file, read from memory; each further NUL-separated piece is
// one command-line argument.
// Every '/' is replaced first, so the hex files named can only be the small
// files of the scratch directory (a.hex, a.eep, bad.hex, a.elf) or nothing at all.
#include <cstring>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/program_state.h"
#include "fuzz_support.h"
#include "image/memory_images.h"
#include "isp/result_codes.h"
#include "isp/run_options.h"

namespace {

constexpr size_t MAX_COMMAND_LINE = 24;  // more than the list holds

void split_input(const std::string &text, std::string *settings,
                 std::vector<std::string> *arguments) {
  size_t end = text.find('\0');
  *settings = text.substr(0, end);
  while (end != std::string::npos && arguments->size() < MAX_COMMAND_LINE) {
    size_t start = end + 1;
    end = text.find('\0', start);
    arguments->push_back(
        text.substr(start, end == std::string::npos ? std::string::npos : end - start));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  if (!fuzz::enter_scratch_dir(argc, argv)) return 1;
  fuzz::write_file("a.hex", ":020100000102FA\n:00000001FF\n");
  fuzz::write_file("a.eep", ":0100100042AD\n");
  fuzz::write_file("bad.hex", ":020100000102FA\n\nxyz\n");
  // An AVR executable of one flash segment and one EEPROM segment.
  const char elf[] =
      "\x7f"
      "ELF\x01\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x53\0\x01\0\0\0\0\0\0\0\x34\0\0\0"
      "\0\0\0\0\0\0\0\0\x34\0\x20\0\x02\0\0\0\0\0\0\0"
      "\x01\0\0\0\x74\0\0\0\0\0\0\0\0\0\0\0\x02\0\0\0\x02\0\0\0\0\0\0\0\0\0\0\0"
      "\x01\0\0\0\x76\0\0\0\0\0\x81\0\0\0\x81\0\x01\0\0\0\x01\0\0\0\0\0\0\0\0\0\0\0"
      "\x0c\x94\x2a";
  fuzz::write_file("a.elf", std::string(elf, sizeof elf - 1));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string settings;
  std::vector<std::string> arguments;
  split_input(fuzz::confined_text(data, size), &settings, &arguments);

  std::vector<std::vector<char>> storage;
  storage.push_back({'q', 'o', 'v', 'i', 'k', '\0'});
  for (const std::string &argument : arguments)
    storage.emplace_back(argument.c_str(), argument.c_str() + argument.size() + 1);
  std::vector<char *> argv;
  for (std::vector<char> &text : storage) argv.push_back(text.data());
  argv.push_back(nullptr);

  reset_program_state();
  fuzz::quiet_begin();
  FILE *in = fuzz::memory_stream(settings);
  int result = collect_arguments_from(in, int(argv.size() - 1), argv.data());
  std::fclose(in);
  fuzz::quiet_end();
  fuzz::require(result == RC_OK || result == RC_FAILED || result == RC_FILE_ERROR ||
                    result == RC_SYNTAX_ERROR,
                "a known result");
  fuzz::require(memory_images.flash_extent <= FLASH_IMAGE_SIZE &&
                    memory_images.eeprom_extent <= EEPROM_IMAGE_SIZE,
                "extent within the image");
  fuzz::require(memchr(run_options.forced_name, '\0', sizeof run_options.forced_name) != nullptr,
                "the forced name is terminated");
  return 0;
}

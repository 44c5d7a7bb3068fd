// The fuse display reading its descriptions from the input, in memory. The
// first byte picks the device, the next seven are the fuse and calibration
// bytes read from it, the rest is the description file.
#include <array>
#include <cstring>
#include <string>

#include "chips/chip_table.h"
#include "fuzz_support.h"
#include "image/chip_report.h"
#include "image/memory_images.h"

namespace {

// Every fuse class the display handles, a name that is the start of
// another (mega8, mega88), and the largest part.
constexpr std::array<const char *, 7> DEVICES = {"mega8",   "mega88",  "tiny13",  "90S4434",
                                                 "90S2313", "mega128", "mega2560"};
constexpr size_t HEADER_BYTES = 1 + 7;

const ChipSpec *find_row(const char *name) {
  for (const ChipSpec &row : chip_table) {
    if (row.name != nullptr && std::strcmp(row.name, name) == 0) return &row;
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  return fuzz::enter_scratch_dir(argc, argv) ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < HEADER_BYTES) return 0;
  const ChipSpec *chip = find_row(DEVICES[data[0] % DEVICES.size()]);
  fuzz::require(chip != nullptr, "the device is in the catalogue");
  FuseCalBytes fuse_cal_bytes;
  std::memcpy(fuse_cal_bytes.data(), data + 1, fuse_cal_bytes.size());
  const std::string descriptions(reinterpret_cast<const char *>(data + HEADER_BYTES),
                                 size - HEADER_BYTES);
  FILE *in = fuzz::memory_stream(descriptions);
  fuzz::quiet_begin();
  report_fuses_from(*chip, fuse_cal_bytes, in);
  fuzz::quiet_end();
  std::fclose(in);
  return 0;
}

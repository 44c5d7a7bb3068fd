// The programmer's hex loader as a command, for timing it beside srec_cat and
// avr-objcopy on the same file (hex_speed.sh): it loads the file into a
// 256 KiB image, as the program does, and writes the loaded bytes out raw,
// as those tools do when they convert to binary.
//
//   hex_load IN OUT       load IN, write the image from 0 up to its extent to OUT
//   hex_load --make OUT   write a 256 KiB image of random bytes to OUT as Intel HEX,
//                         32 bytes a record, as the loader's benchmark loads it
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

#include "image/hex_loader.h"
#include "image/hex_writer.h"

namespace {

constexpr uint32_t IMAGE_SIZE = 0x40000;
constexpr uint8_t RECORD_LENGTH = 32;

std::array<uint8_t, IMAGE_SIZE> image;

int make_file(const char *path) {
  std::mt19937 random(1);
  for (uint8_t &b : image) b = static_cast<uint8_t>(random());
  FILE *out = fopen(path, "w");
  if (out == nullptr) {
    fprintf(stderr, "hex_load: %s cannot be written\n", path);
    return 1;
  }
  emit_hex_image(out, image.data(), IMAGE_SIZE, RECORD_LENGTH);
  return fclose(out) == 0 ? 0 : 1;
}

int convert(const char *in_path, const char *out_path) {
  FILE *in = fopen(in_path, "r");
  if (in == nullptr) {
    fprintf(stderr, "hex_load: %s cannot be read\n", in_path);
    return 1;
  }
  image.fill(0xFF);
  uint32_t extent = 0;
  int result = load_hex_file(in, image.data(), IMAGE_SIZE, &extent);
  fclose(in);
  if (result < 0) fprintf(stderr, "hex_load: %s: read error\n", in_path);
  if (result > 0) fprintf(stderr, "hex_load: %s: bad line %d\n", in_path, result);
  if (result != 0) return 1;
  FILE *out = fopen(out_path, "wb");
  if (out == nullptr) {
    fprintf(stderr, "hex_load: %s cannot be written\n", out_path);
    return 1;
  }
  size_t written = fwrite(image.data(), 1, extent, out);
  if (fclose(out) != 0 || written != extent) return 1;
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "--make") == 0) return make_file(argv[2]);
  if (argc == 3) return convert(argv[1], argv[2]);
  fputs("usage: hex_load IN OUT | hex_load --make OUT\n", stderr);
  return 1;
}

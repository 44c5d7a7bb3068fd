// Loading and writing a 256 KiB image as Intel HEX: the largest flash there is.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "image/hex_loader.h"
#include "image/hex_writer.h"

namespace {

// Times the Intel HEX reader and writer on one random image that fills IMAGE_SIZE. hex_text runs
// the writer once to make the text that both load benchmarks parse, so a writer fault shows up
// there as a text that does not load. The two load benchmarks differ in the stream behind the
// text, memory or a temporary file, and the third times the writer into memory. Throughput is
// counted in bytes of text, not in image bytes.
constexpr uint32_t IMAGE_SIZE = 0x40000;

// The seed is fixed, so runs are comparable: the benchmarks and repeated runs work on the same
// bytes.
std::vector<uint8_t> random_image() {
  std::vector<uint8_t> image(IMAGE_SIZE);
  std::mt19937 random(1);
  for (uint8_t &b : image) b = static_cast<uint8_t>(random());
  return image;
}

// The image as the writer prints it, about 640 KB of text.
std::vector<char> hex_text(const std::vector<uint8_t> &image) {
  FILE *f = std::tmpfile();
  emit_hex_image(f, image.data(), IMAGE_SIZE, 32);
  // The position after the last write is the length of the text, so the buffer is sized without
  // guessing at the record format.
  std::vector<char> text(static_cast<size_t>(std::ftell(f)));
  std::rewind(f);
  size_t n = std::fread(text.data(), 1, text.size(), f);
  text.resize(n);
  std::fclose(f);
  return text;
}

void load_256k(benchmark::State &state) {
  std::vector<char> text = hex_text(random_image());
  std::vector<uint8_t> image(IMAGE_SIZE, 0xFF);
  for ([[maybe_unused]] auto _ : state) {
    // A new stream for each pass starts at the beginning of the text; its opening and closing are
    // part of the measured time.
    FILE *in = fmemopen(text.data(), text.size(), "r");
    uint32_t extent = 0;
    int result = load_hex_file(in, image.data(), IMAGE_SIZE, &extent);
    std::fclose(in);
    if (result != 0 || extent != IMAGE_SIZE) state.SkipWithError("the text did not load");
    benchmark::DoNotOptimize(image.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(load_256k)->Unit(benchmark::kMillisecond);

// The same text from a file, as the program reads it: the C library reads a
// memory stream by another path than a file.
void load_256k_file(benchmark::State &state) {
  std::vector<char> text = hex_text(random_image());
  FILE *in = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), in);
  std::vector<uint8_t> image(IMAGE_SIZE, 0xFF);
  for ([[maybe_unused]] auto _ : state) {
    // Besides going back to the start, this makes the stream readable after the fwrite above and
    // clears the end-of-file state left by the pass before.
    std::rewind(in);
    uint32_t extent = 0;
    int result = load_hex_file(in, image.data(), IMAGE_SIZE, &extent);
    if (result != 0 || extent != IMAGE_SIZE) state.SkipWithError("the file did not load");
    benchmark::DoNotOptimize(image.data());
  }
  std::fclose(in);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(load_256k_file)->Unit(benchmark::kMillisecond);

void write_256k(benchmark::State &state) {
  std::vector<uint8_t> image = random_image();
  // The extra byte leaves room for the null that fmemopen puts after the text when the stream is
  // closed.
  std::vector<char> buffer(hex_text(image).size() + 1);
  for ([[maybe_unused]] auto _ : state) {
    FILE *out = fmemopen(buffer.data(), buffer.size(), "w");
    emit_hex_image(out, image.data(), IMAGE_SIZE, 32);
    // Closing flushes the stream, so the buffer holds the whole text before DoNotOptimize looks at
    // it.
    std::fclose(out);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(buffer.size()));
}
BENCHMARK(write_256k)->Unit(benchmark::kMillisecond);

}  // namespace

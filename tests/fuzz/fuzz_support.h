// What every parser fuzz target needs: a scratch working directory of its
// own, files written into it, file names kept inside it, and the parsers'
// own messages kept off the console while sanitizer reports still show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzz {

// Makes a fresh directory under TMPDIR (or /tmp), makes it the working
// directory and removes it with its files at exit. Call once, from
// LLVMFuzzerInitialize, with its arguments: the fuzzer's relative paths
// (corpus directories, artifact prefix, dictionary) are made absolute first,
// and crash inputs go to the directory the fuzzer was started in unless an
// artifact prefix is given. Returns false when the directory cannot be made.
bool enter_scratch_dir(int *argc, char ***argv);

// Writes `text` to `name` in the working directory, replacing it.
void write_file(const char *name, const std::string &text);

// A stream that reads `text`, which must outlive it, from memory; the caller
// closes it. An empty text reads as an empty file.
FILE *memory_stream(const std::string &text);

// The input as text in which no name can leave the working directory: every
// '/' becomes '_', so a name refers to a file of the scratch directory or to
// nothing, never to a device or a file elsewhere.
std::string confined_text(const uint8_t *data, size_t size);

// Sends standard output and standard error to /dev/null until quiet_end().
// Sanitizer reports keep going to the original standard error.
void quiet_begin();
void quiet_end();

// Stops the run as a crash when a property of the parser does not hold, so
// the fuzzer keeps the input that broke it.
void require(bool condition, const char *what);

}  // namespace fuzz

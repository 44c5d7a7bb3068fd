/*
 * Tries the plain name first, then the path the search writes into a local buffer; only
 * find_text_file reports why nothing opened.
 */
#include "image/text_file.h"

#include <cerrno>

#include "platform/platform.h"

FILE *open_text_file(const char *name) {
  FILE *file = std::fopen(name, "r");
  if (file != nullptr) return file;
  char path[SEARCH_RESULT_SIZE];
  uint32_t found = search_text_file(name, path, sizeof path);
  // A path that does not fit is as good as not found.
  if (found == 0 || found >= sizeof path) return nullptr;
  return std::fopen(path, "r");
}

TextFileFound find_text_file(const char *name, FILE **file) {
  // Cleared so that a stale code cannot decide the ENOENT test below.
  errno = 0;
  *file = std::fopen(name, "r");
  if (*file != nullptr) return TEXT_FILE_OPEN;
  if (errno != ENOENT) return TEXT_FILE_UNREADABLE;
  char path[SEARCH_RESULT_SIZE];
  uint32_t found = search_text_file(name, path, sizeof path);
  if (found == 0 || found >= sizeof path) return TEXT_FILE_MISSING;
  *file = std::fopen(path, "r");
  // The search named this path, so a failed open is not reported as missing.
  return *file != nullptr ? TEXT_FILE_OPEN : TEXT_FILE_UNREADABLE;
}

#include "cli/text_file.h"

#include <cstdio>

#include "cli/options.h"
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

// Finding a text file that is not in the working directory, on Windows: the
// system's own search order (the executable's directory first, the system
// directories, PATH), as SearchPathA applies it.
#include <windows.h>

#include <cstring>

#include "platform/platform.h"

uint32_t search_text_file(const char *name, char *result, uint32_t size) {
  // A name with a directory part names one file, which is not searched for.
  if (std::strpbrk(name, "\\/:") != nullptr) return 0;
  const DWORD found = SearchPathA(nullptr, name, nullptr, size, result, nullptr);
  if (found == 0) return 0;
  // SearchPathA finds directories too; only a file is a text file.
  if (found < size) {
    const DWORD attributes = GetFileAttributesA(result);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return 0;
    return found;
  }
  // Too small a buffer: SearchPathA gives the size it needs, terminator
  // included, and copies nothing.
  return found - 1;
}

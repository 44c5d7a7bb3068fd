// Finding a text file that is not in the working directory, on Windows: the
// system's own search order (the executable's directory first, the system
// directories, PATH), as SearchPathA applies it.
#include <windows.h>

#include "platform/platform.h"

uint32_t search_text_file(const char *name, char *result, uint32_t size) {
  const DWORD found = SearchPathA(nullptr, name, nullptr, size, result, nullptr);
  if (found == 0) return 0;
  // Too small a buffer: SearchPathA gives the size it needs, terminator
  // included, and copies nothing.
  return found < size ? found : found - 1;
}

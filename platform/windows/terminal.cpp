// Whether standard error reaches a console window, where text can be
// redrawn in place; a file or a pipe has no console mode.
#include <windows.h>

#include "platform/platform.h"

int stderr_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) ? 1 : 0;
}

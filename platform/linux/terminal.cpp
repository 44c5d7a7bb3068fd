// Whether standard error reaches a terminal.
#include <unistd.h>

#include "platform/platform.h"

int stderr_is_terminal() { return isatty(STDERR_FILENO) == 1 ? 1 : 0; }

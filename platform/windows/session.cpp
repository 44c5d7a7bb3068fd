#include "platform/platform.h"

// Windows needs no set-up before a run, and the port-I/O library stays
// loaded until the process ends.
int platform_begin() { return 0; }

void platform_end() {}

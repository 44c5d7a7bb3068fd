#include "platform/platform.h"

// The real machine needs no set-up before a run and no clean-up after it.
int platform_begin() { return 0; }

void platform_end() {}

#include "platform/linux/linux_roots.h"
#include "platform/linux/port_reason.h"
#include "platform/platform.h"

// The real machine needs no set-up before a run beyond forgetting why a port
// failed; at the end the parallel ports claimed through ppdev are handed back.
int platform_begin() {
  reset_port_reason();
  return 0;
}

void platform_end() { platform_linux_release_ports(); }

#include <signal.h>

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

namespace {

volatile sig_atomic_t interrupted = 0;

void note_interrupt(int) { interrupted = 1; }

}  // namespace

// SA_RESETHAND: the second signal finds its default action again. The
// serial reads and writes go on through the signal; the run sees it at its
// next look.
void platform_catch_interrupts() {
  struct sigaction action = {};
  action.sa_handler = note_interrupt;
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int platform_interrupted() { return interrupted != 0 ? 1 : 0; }

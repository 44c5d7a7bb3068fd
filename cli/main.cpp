/*
 * Runs the program between platform set-up and clean-up, yielding the exit code.
 */
#include <cstdio>

#include "cli/run_driver.h"
#include "isp/result_codes.h"
#include "platform/platform.h"

int main(int argc, char **argv) {
  int code = platform_begin();
  if (code != 0) return code;
  platform_catch_interrupts();
  code = run_program(argc, argv);
  platform_end();
  // An interrupt overrides whatever code the run returned, even success.
  if (platform_interrupted() != 0) {
    std::fputs("Interrupted.\n", stderr);
    return RC_INTERRUPTED;
  }
  return code;
}

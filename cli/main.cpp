/*
 * Runs the program between platform_begin and platform_end; a failed begin skips both.
 */
#include "cli/run_driver.h"
#include "platform/platform.h"

int main(int argc, char **argv) {
  int code = platform_begin();
  if (code != 0) return code;
  code = run_program(argc, argv);
  platform_end();
  return code;
}

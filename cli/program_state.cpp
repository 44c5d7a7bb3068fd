/*
 * Returns the process to its start state by running one reset per module, in a fixed order with no
 * result to check.
 */
#include "cli/program_state.h"

#include "chips/chip_table.h"
#include "cli/options.h"
#include "image/memory_images.h"
#include "isp/isp.h"
#include "isp/operations.h"
#include "isp/progress.h"
#include "isp/run_options.h"
#include "isp/target.h"
#include "link/bridge.h"
#include "link/line_driver.h"
#include "link/link_open.h"
#include "link/stk500.h"
#include "link/usbasp.h"

// From the top layer down.
void reset_program_state() {
  reset_front_options();
  // Parsing builds on these start values: a fuse request left from an earlier run would make
  // run_write_sequence program fuses again.
  reset_run_options();
  reset_identification();
  reset_write_checks();
  reset_progress();
  reset_memory_images();
  reset_chip_state();
  reset_link_state();
  reset_line_state();
  reset_bridge_state();
  reset_usbasp_link_state();
  reset_stk500_link_state();
}

// The program's state, all of it: every module's record back to how program
// start leaves it, through the reset each module offers.
//
// Lifecycle: for a process that runs the program, or parts of it, more than
// once (the tests): call reset_program_state before each run, with no link
// open (after close_link, or before any open_link), since it forgets the
// link's port without closing it.
#pragma once

void reset_program_state();

// The run: parse, one operation, close the link, exit code.
//
// Lifecycle: once per process, inside the platform's session
// (platform_begin before, platform_end after; see cli/main.cpp), with the
// program's state as program start leaves it (or after reset_program_state,
// cli/program_state.h). The link is closed and the chip forgotten before it
// returns, on every path.
#pragma once

// The program's entry, minus the platform session around it: the exit code.
int run_program(int argc, char **argv);

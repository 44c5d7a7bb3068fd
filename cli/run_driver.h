// The run: parse, one operation, close the link, exit code.
#pragma once

// The program's entry, minus the platform session around it.
int run_program(int argc, char **argv);
// Closes the link, forgets the chip, and waits for Enter when -W asks for it.
void finish_run(int code);
// The usage text, on standard error.
void show_usage();

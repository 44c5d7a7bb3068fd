// qovik-bridge-sim as a process of its own in a test's directory: its
// standard output and error go to sim.out and sim.err there, and it links
// its pseudo-terminal there under the board's link name (COMn), which is
// all the programs under test are given.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct BoardProcess {
  std::string dir;   // the test's directory
  std::string link;  // the name the simulation links its pseudo-terminal as
  pid_t pid = -1;
};

// Starts `program` with `arguments` and the link name last, and waits up to
// 5 s for the link: true once it leads to the simulation's pseudo-terminal.
bool start_board(BoardProcess &board, const char *program,
                 const std::vector<std::string> &arguments);
// The link leads to a pseudo-terminal and the simulation is still running.
bool board_link_ready(const BoardProcess &board);
// The pseudo-terminal the link leads to; empty where it leads nowhere.
std::string board_pty(const BoardProcess &board);
// Ends the simulation with SIGTERM, on which it saves the chip and writes its
// figures: true when it exited with 0, or when none was running.
bool stop_board(BoardProcess &board);

/*
 * Runs the simulator as a child process and uses its pseudo-terminal link as the sign that it is
 * up. The pid in BoardProcess carries the state between calls: start_board sets it,
 * board_link_ready polls it and stop_board clears it.
 */
#include "tests/firmware/board_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>

bool start_board(BoardProcess &board, const char *program,
                 const std::vector<std::string> &arguments) {
  board.pid = fork();
  if (board.pid == 0) {
    // _exit leaves the child without running the exit handlers or flushing the output buffers
    // copied from the test process.
    if (chdir(board.dir.c_str()) != 0) _exit(127);
    std::freopen("/dev/null", "r", stdin);
    std::freopen((board.dir + "/sim.out").c_str(), "w", stdout);
    std::freopen((board.dir + "/sim.err").c_str(), "w", stderr);
    std::vector<char *> argv = {const_cast<char *>(program)};
    for (const std::string &argument : arguments)
      argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(const_cast<char *>(board.link.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
  }
  for (int i = 0; i < 500 && board.pid > 0; ++i) {
    if (board_link_ready(board)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string board_pty(const BoardProcess &board) {
  char target[PATH_MAX] = {0};
  const ssize_t n = readlink((board.dir + "/" + board.link).c_str(), target, sizeof target - 1);
  // readlink adds no terminator, so the length comes from its result.
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

bool board_link_ready(const BoardProcess &board) {
  if (board.pid <= 0 || board_pty(board).rfind("/dev/pts/", 0) != 0) return false;
  int status = 0;
  // With WNOHANG, 0 means the child has not exited; a link alone could outlast its process.
  return waitpid(board.pid, &status, WNOHANG) == 0;
}

bool stop_board(BoardProcess &board) {
  if (board.pid <= 0) return true;
  kill(board.pid, SIGTERM);
  int status = 0;
  waitpid(board.pid, &status, 0);
  // Makes a second stop, as from a test's teardown, return true at once.
  board.pid = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

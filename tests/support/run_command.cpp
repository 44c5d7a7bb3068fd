/*
 * Packs the arguments of either call into a ProcessRequest and leaves running and catching output
 * to run_process.
 */
#include "tests/support/run_command.h"

#include "tests/support/process_request.h"
#include "tests/support/system.h"

RunResult run_command(const std::string &dir, const std::string &program,
                      const std::vector<std::string> &args, const std::string &path_variable,
                      bool merged) {
  ProcessRequest request;
  request.program = program;
  request.args = args;
  request.directory = dir;
  // The default is filled in here, so the runner always receives a PATH chosen by the caller or
  // the system's.
  request.path_variable = path_variable.empty() ? system_path_variable() : path_variable;
  request.merge_error = merged;
  return run_process(request);
}

RunResult run_with_environment(const std::string &dir, const std::string &program,
                               const std::vector<std::string> &args,
                               const std::vector<std::string> &changes) {
  ProcessRequest request;
  request.program = program;
  request.args = args;
  request.directory = dir;
  request.path_variable = system_path_variable();
  // Changes are applied last, so "PATH=/x" here wins over the path_variable set above.
  request.changes = changes;
  return run_process(request);
}

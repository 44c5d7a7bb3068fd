// The few services of the system the tests run on that the shared test
// helpers need, one part for each system (posix/, windows/).
#pragma once

#include <string>

// Makes a new, empty directory "qovik-<what>-..." under the system's
// temporary directory; its full path, empty when none could be made.
std::string make_temp_directory(const std::string &what);

// The environment of the test program (and so of the programs it runs).
void set_environment(const char *name, const std::string &value);
void unset_environment(const char *name);
// True with the value in `value` when the variable is set.
bool read_environment(const char *name, std::string &value);
// The variable's value, empty when it is not set.
std::string get_environment(const char *name);

// The separator of the entries of PATH.
char path_list_separator();
// A PATH of the system's own directories only, none of the project's.
std::string system_path_variable();
// The running test program's own path.
std::string own_executable_path();

// The path as a program of the host names it: on POSIX systems the path
// itself; under Wine, whose drive Z: is the host's root, "Z:/a/b" is "/a/b",
// and a path on another drive has no such name (empty).
std::string host_path(const std::string &path);

// The variables that lead a program's state directory into `dir`: HOME and
// XDG_STATE_HOME on Linux, LOCALAPPDATA as well on Windows; see set_scratch_home.
void point_state_into(const std::string &dir);

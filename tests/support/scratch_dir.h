// Scratch directories for tests: a fresh directory under the system's
// temporary directory, one helper for every test program.
#pragma once

#include <cstdio>
#include <string>

// Makes a new, empty directory whose name starts with `tag`; its full path,
// or an empty string when none could be made.
std::string make_scratch_dir(const std::string &tag);
// Removes the directory and everything in it; an empty path is ignored.
void remove_scratch_dir(const std::string &path);

// A new temporary file, open for reading and writing in binary mode, that
// goes away when it is closed; null when none could be made. A named file:
// std::tmpfile fails under parallel load on some systems.
FILE *open_scratch_file();
// A fresh file name under the temporary directory, for open_scratch_file's
// part of each system.
std::string scratch_file_name();

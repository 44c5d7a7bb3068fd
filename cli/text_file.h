// Finding a text file that is not in the working directory: the settings file
// and the fuse descriptions are looked for next to the executable, then along
// PATH, then in the installed data directory. Both executables search the
// same way.
#pragma once

#include <cstdint>

// Room for the full path of a found file, terminator included.
constexpr uint32_t SEARCH_RESULT_SIZE = 256;

// Looks for `name` in first_directory, then in each directory of path_list
// (separated by ':'; empty entries are skipped). Returns the length of the
// full path of the first regular file found, 0 when there is none. The path
// is copied to result only when it fits, that is when the length is below
// size; a name that contains '/' is not searched for.
uint32_t search_directories(const char *name, const char *first_directory, const char *path_list, char *result,
                            uint32_t size);

// search_directories with the directory of the running executable and PATH,
// then the installed copy's data directory (<prefix>/share/qovik).
uint32_t search_text_file(const char *name, char *result, uint32_t size);

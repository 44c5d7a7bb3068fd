// The Linux file search's one step, for its tests: search_text_file
// (platform.h) is this search with the directory of the running executable
// and PATH, then the installed copy's data directory (<prefix>/share/qovik).
#pragma once

#include <cstdint>

// Looks for `name` in first_directory, then in each directory of path_list
// (separated by ':'; empty entries are skipped). Returns the length of the
// full path of the first regular file found, 0 when there is none. The path
// is copied to result only when it fits, that is when the length is below
// size; a name that contains '/' is not searched for.
uint32_t search_directories(const char *name, const char *first_directory, const char *path_list,
                            char *result, uint32_t size);

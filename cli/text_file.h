// Opening the settings file and the fuse descriptions: the working directory
// first, then the platform's own file search (search_text_file).
#pragma once

#include <cstdint>

// Room for the full path of a found file, terminator included.
constexpr uint32_t SEARCH_RESULT_SIZE = 256;

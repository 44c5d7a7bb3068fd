// The text files the program reads besides the hex files, the settings file
// and the fuse descriptions: found in the working directory first, then by
// the system's file search (platform/platform.h).
//
// Lifecycle: none; each call opens a stream that its caller reads and closes.
#pragma once

#include <cstdio>

// Opens a text file from the working directory, else along the search path.
FILE *open_text_file(const char *name);

enum TextFileFound : int {
  TEXT_FILE_OPEN = 0,        // *file is the open stream
  TEXT_FILE_MISSING = 1,     // neither in the working directory nor found by the search
  TEXT_FILE_UNREADABLE = 2,  // the first one found is there but does not open
};

// open_text_file for a file whose first copy found is the one to read: one
// that is there but does not open is not passed over for another.
TextFileFound find_text_file(const char *name, FILE **file);

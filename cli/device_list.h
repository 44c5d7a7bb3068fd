// The parts of the device file, qovik-devices.ini, added to the catalogue
// behind its own rows (chips/chip_table.h), and the list of the parts that
// the usage text's fixed device list leaves out.
//
// Lifecycle: load_device_file runs once at the start of a run, before the
// settings and the command line are read and before any link is opened;
// the rows it adds live for the run (reset_chip_state forgets them).
#pragma once

#include <cstdio>

constexpr const char *DEVICE_FILE = "qovik-devices.ini";

// Finds qovik-devices.ini as qovik.ini and fuse.txt are found and adds its
// parts. RC_OK, also when there is no such file; RC_FILE_ERROR after
// "qovik-devices.ini (LINE) : REASON" for a file that cannot be read, a
// malformed or missing field, or a part whose name or signature the
// catalogue already knows.
int load_device_file();

// The same for an open stream, its messages naming the file `name`.
int add_devices_from(FILE *file, const char *name);

// The catalogue's parts beyond the usage text's fixed device list, and the
// device file's, grouped by family as that list is: "ATmega 8U2,16U2,...".
void show_added_parts(FILE *out);

// The settings file and the command line: the options they give set the
// run's records (isp/run_options.h), and the hex files they name are loaded
// into the memory images (image/memory_images.h).
//
// Lifecycle: collect_arguments is the first step of a run, once, on the
// start values of those records; it erases the images first. Nothing here
// touches the programming link.
#pragma once

#include <cstdint>
#include <cstdio>

#include "isp/result_codes.h"

// What the arguments ask of the front end itself, in place of a run.
enum FrontRequest : uint8_t {
  FRONT_RUN = 0,      // the run the options describe
  FRONT_HELP = 1,     // -h, --help: the usage on standard output
  FRONT_VERSION = 2,  // --version: the name and version on standard output
};

// Lifecycle: start values at program start and after reset_front_options;
// collect_arguments sets them.
struct FrontOptions {
  FrontRequest request;
  const char *usage_hint;  // a line for after the usage of a syntax error, or null
};

extern FrontOptions front_options;

void reset_front_options();

// Adds the parts of qovik-devices.ini (cli/device_list.h), reads qovik.ini
// and the arguments, sets the options and loads the hex files. Returns
// RC_OK; RC_FAILED when a file holds data past its image, which no chip can
// hold ("error: program size > memory size." or "error: data size > memory
// size." printed); RC_FILE_ERROR (message printed: a hex file, a qovik.ini
// that is there but cannot be read, or a device file refused); or
// RC_SYNTAX_ERROR (the caller shows the usage text, then usage_hint; printed
// before it: the line about too many arguments, or the one naming the option
// not understood). A -h, --help or --version ends the parse with RC_OK and
// its request in front_options.
int collect_arguments(int argc, char **argv);

// collect_arguments with the settings lines read from `settings`, an open
// stream, or none when it is null, in place of qovik.ini.
int collect_arguments_from(FILE *settings, int argc, char **argv);

// The refusal of a file whose data runs past the flash image or, with
// `eeprom`, the EEPROM image: its line printed; returns RC_FAILED. For every
// kind of file the loader reads.
int refuse_data_past_image(bool eeprom);

// After the usage text of a syntax error: the hint line about the option,
// when there is one.
void print_usage_hint();

// Program options: the option variables, the display-mode flags and the
// options file quorvane.cfg (Allegro configuration format).
#pragma once

#include <string>

#include "shell/shell.h"

enum { MEASURE_METRIC = 0, MEASURE_US = 1 };

enum {
    DISPLAY_WINDOWED_PENDING = 1, // the options dialog's pending choice: windowed
    DISPLAY_FULLSCREEN_OK = 2,    // full screen is known or assumed to work
    DISPLAY_WINDOWED_OK = 4,      // windowed mode was set successfully
    DISPLAY_WINDOWED_ACTIVE = 8   // running windowed (or windowed wanted before start-up)
};

// The options file; set by start-up before anything is read.
extern char options_file_name[FILE_NAME_SIZE];

// Units of the sensor values: 0 metric, any other value US units.
extern int system_of_measurements;
// Display-mode flags above.
extern int display_mode;

// Reads the options file named by options_file_name into Allegro's
// configuration, which then holds it for the whole run. Only
// flush_options_file writes the file back.
void bind_options_file();
// Writes the configuration to the options file when it differs from what the
// file holds: into a temporary file renamed over the old one. A file that is
// not writable is left alone. Returns 0 when the file holds the configuration.
int flush_options_file();
// Whether flush_options_file can write the file: it is not read-only and its
// folder takes the temporary file. Non-zero when it can.
int options_file_writable();
// The configuration as the options file holds it: top-level keys, then each
// section with its keys, in Allegro's layout.
std::string options_file_text();

// Reads comm/comport_number, general/system_of_measurements and
// general/display_mode from the bound configuration.
void load_options();
// Writes the three options and flushes the options file.
void save_options();
// Rebuilds the options file when its version key is not exactly PROGRAM_VERSION,
// keeping the three options and the port devices and line speed the user set.
// A read-only file is never rebuilt.
void check_options_version();

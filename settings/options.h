// Program options: the option variables, the display-mode flags and the
// options file quorvane.cfg (Allegro configuration format).
#pragma once

enum { MEASURE_METRIC = 0, MEASURE_US = 1 };

enum {
    DISPLAY_WINDOWED_PENDING = 1, // the options dialog's pending choice: windowed
    DISPLAY_FULLSCREEN_OK = 2,    // full screen is known or assumed to work
    DISPLAY_WINDOWED_OK = 4,      // windowed mode was set successfully
    DISPLAY_WINDOWED_ACTIVE = 8   // running windowed (or windowed wanted before start-up)
};

// Units of the sensor values: 0 metric, any other value US units.
extern int system_of_measurements;
// Display-mode flags above.
extern int display_mode;

// Reads comm/comport_number, general/system_of_measurements and
// general/display_mode from the bound configuration.
void load_options();
// Writes the three options and flushes the configuration file.
void save_options();
// Rebuilds the options file when its version key is not exactly PROGRAM_VERSION.
void check_options_version();

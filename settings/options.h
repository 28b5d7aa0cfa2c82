// Program options: the option variables, the display-mode flags and the
// options file quorvane.cfg (Allegro configuration format). Only this part
// names the file, reads it and writes it: its path, the [general] and [comm]
// options, and the on/off states of the sensors in [sensors].
#pragma once

#include <string>

enum { MEASURE_METRIC = 0, MEASURE_US = 1 };

enum {
    DISPLAY_WINDOWED_PENDING = 1, // the options dialog's pending choice: windowed
    DISPLAY_FULLSCREEN_OK = 2,    // full screen is known or assumed to work
    DISPLAY_WINDOWED_OK = 4,      // windowed mode was set successfully
    DISPLAY_WINDOWED_ACTIVE = 8   // running windowed (or windowed wanted before start-up)
};

enum { OPTIONS_PATH_SIZE = 4096 };

// The options file of the run; set by load_options_file.
extern char options_file_name[OPTIONS_PATH_SIZE];

// Units of the sensor values: 0 metric, any other value US units.
extern int system_of_measurements;
// Display-mode flags above.
extern int display_mode;

// Loads the options as start-up does: makes `path` the options file of the
// run (a longer path is cut to OPTIONS_PATH_SIZE - 1 bytes), binds it,
// reads the three options and rebuilds a file written by another version.
// Start-up, tests and fuzz targets all load options through this call.
void load_options_file(const char *path);

// Reads the options file named by options_file_name into Allegro's
// configuration, which then holds it for the whole run, and hands its port
// devices and line speed to the serial port as load_options does. Only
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
// general/display_mode from the bound configuration, and hands the port
// devices (comm/comN_device) and the line speed (comm/baud_rate) to the
// serial port: a missing key gives the default, an unreadable speed 9600.
// These two are read, never written, by the program.
void load_options();
// Writes the three options and flushes the options file. Returns 0 when the
// file holds them, -1 when it could not be written (read-only, full disk,
// no room for the temporary file): the old file is then left whole.
int save_options();
// Rebuilds the options file when its version key is not exactly PROGRAM_VERSION,
// keeping the three options and the port devices and line speed the user set.
// A read-only file is never rebuilt.
void check_options_version();

// The on/off state stored for sensor `index` of the sensor table, as the
// sensor screen keeps it (-1 when the file has none).
int stored_sensor_state(int index);
// Stores the state of sensor `index` in the configuration; the options file
// gets it at the next flush_options_file.
void store_sensor_state(int index, int state);

// The option variables and their storage in quorvane.cfg.
#include "settings/options.h"

#include <cstdio>
#include <cstring>

#include <allegro.h>

#include "link/serial_port.h"
#include "shell/shell.h"

int system_of_measurements = MEASURE_US;
int display_mode = 0;

void load_options()
{
    com_port.number = get_config_int("comm", "comport_number", 0);
    system_of_measurements = get_config_int("general", "system_of_measurements", MEASURE_US);
    if (get_config_int("general", "display_mode", 0) != 0)
        display_mode |= DISPLAY_WINDOWED_ACTIVE;
    else
        display_mode &= ~DISPLAY_WINDOWED_ACTIVE;
}

void save_options()
{
    set_config_int("general", "system_of_measurements", system_of_measurements);
    set_config_int("general", "display_mode", (display_mode & DISPLAY_WINDOWED_ACTIVE) ? 1 : 0);
    set_config_int("comm", "comport_number", com_port.number);
    flush_config_file();
}

void check_options_version()
{
    const char *version = get_config_string(nullptr, "version", "");
    if (std::strcmp(version, PROGRAM_VERSION) == 0)
        return;

    // Written by another version: start the file anew, keeping only the three
    // options already read into memory.
    std::remove(options_file_name);
    set_config_file(options_file_name);
    set_config_string(nullptr, "version", PROGRAM_VERSION);
    save_options();
}

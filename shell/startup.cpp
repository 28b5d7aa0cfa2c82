// Start-up and shutdown of all modules, the log and the fatal-error report.
#include "shell/shell.h"
#include "shell/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "link/serial_port.h"
#include "settings/options.h"
#include "shell/file_places.h"
#include "shell/main_menu.h"
#include "shell/resource_check.h"
#include "shell/resources.h"
#include "shell/termination.h"

// Builds the program's file names, then brings up Allegro, the timer, keyboard, mouse, options,
// graphics mode, resource file and serial port in that order, logging each step to the log file.
// Every module shares append_log and report_fatal_error; any failing step ends the program through
// report_fatal_error, which frees resource_data first. shutdown_all_modules undoes the start-up
// once the menu has closed.
char log_file_name[FILE_NAME_SIZE] = "log.txt";
char options_file_name[FILE_NAME_SIZE];
char data_file_name[FILE_NAME_SIZE];
char code_defs_file_name[FILE_NAME_SIZE];
DATAFILE *resource_data = nullptr;
char fatal_message_buffer[FATAL_MESSAGE_SIZE];

// Set once Allegro has a system driver; before that allegro_message has
// nowhere to show the report but standard output, which we already cover.
static bool allegro_ready = false;

void append_log(const char *text)
{
    // report_fatal_error never writes to the log, so a log that cannot be opened ends the program
    // instead of looping.
    FILE *log = std::fopen(log_file_name, "a");
    if (log == nullptr)
        report_fatal_error("Could not open log file for writing!");
    std::fputs(text, log);
    std::fclose(log);
}

void report_fatal_error(const char *text)
{
    // Freed first so that no exit path leaves the loaded data file behind; it is set back to null,
    // so a second report cannot free it twice.
    if (resource_data != nullptr) {
        unload_datafile(resource_data);
        resource_data = nullptr;
    }

    char report[FATAL_REPORT_SIZE];
    // snprintf cuts the report at FATAL_REPORT_SIZE bytes, so a long `text` loses the end of the
    // contact lines, not memory past the buffer.
    std::snprintf(report, sizeof report,
                  "\nERROR: %s"
                  "\n\nPlease contact Quorvane via our website at " PROGRAM_WEB_ADDRESS
                  "\nInclude the following information:"
                  "\n\t- Exact error message"
                  "\n\t- CPU type/speed, i.e. \"Pentium 100Mhz\""
                  "\n\t- OS, i.e. \"Windows 95\""
                  "\n\t- Total amount of RAM installed, i.e. \"4Mb\"\n\n",
                  text);

    // Whoever started the program from a terminal sees why it ended.
    std::fputs(report, stderr);
    std::fflush(stderr);
    if (allegro_ready)
        allegro_message("%s", report);
    std::exit(1);
}

int choose_graphics_mode(GfxModeSetter set_mode)
{
    // Assumed until a full-screen attempt fails. When the window works and DISPLAY_WINDOWED_ACTIVE
    // is already set, full screen is never tried and this bit stays set.
    display_mode |= DISPLAY_FULLSCREEN_OK;

    append_log("\nTrying Windowed Graphics Mode... ");
    // Tried even when full screen is wanted: its outcome decides the fallback below.
    if (set_mode(GFX_AUTODETECT_WINDOWED, 640, 480, 0, 0) == 0) {
        display_mode |= DISPLAY_WINDOWED_OK;
        append_log("OK");
    } else {
        display_mode &= ~(DISPLAY_WINDOWED_OK | DISPLAY_WINDOWED_ACTIVE);
        append_log(allegro_error);
    }

    if (!(display_mode & DISPLAY_WINDOWED_ACTIVE)) {
        append_log("\nTrying Full Screen Graphics Mode... ");
        if (set_mode(GFX_AUTODETECT_FULLSCREEN, 640, 480, 0, 0) == 0) {
            display_mode |= DISPLAY_FULLSCREEN_OK;
            append_log("OK");
        } else {
            display_mode &= ~DISPLAY_FULLSCREEN_OK;
            append_log(allegro_error);
        }
    }

    // Example: window OK, full screen wanted but failing leaves only DISPLAY_WINDOWED_OK, so the
    // window is opened again; both bits set keeps the mode last set.
    const int available = display_mode & (DISPLAY_WINDOWED_OK | DISPLAY_FULLSCREEN_OK);
    if (available == 0)
        return -1;
    if (available == DISPLAY_WINDOWED_OK) {
        // Full screen was wanted but failed after windowed had worked. The
        // failed attempt closed the window: without it there is no screen.
        if (set_mode(GFX_AUTODETECT_WINDOWED, 640, 480, 0, 0) != 0) {
            display_mode &= ~DISPLAY_WINDOWED_OK;
            return -1;
        }
        display_mode |= DISPLAY_WINDOWED_ACTIVE;
    }
    return 0;
}

int check_resource_data(const DATAFILE *data)
{
    if (data == nullptr)
        return -1;
    // Positions 3 to 5 must be fonts, 14 the palette, all others bitmaps; a DAT_END before
    // position 30 means the file holds too few objects.
    for (int i = 0; i < RES_OBJECT_COUNT; i++) {
        if (data[i].type == DAT_END || data[i].dat == nullptr)
            return -1;
        int wanted = DAT_BITMAP;
        if (i == RES_CAPTION_FONT || i == RES_GUI_FONT || i == RES_PANEL_FONT)
            wanted = DAT_FONT;
        else if (i == RES_PALETTE)
            wanted = DAT_PALETTE;
        if (data[i].type != wanted)
            return -1;
    }
    return 0;
}

void initialize_all_modules()
{
    // snprintf cuts a path longer than FILE_NAME_SIZE - 1 characters rather than overrunning the
    // name.
    std::snprintf(options_file_name, sizeof options_file_name, "%s%s", file_places.config_folder.c_str(), "quorvane.cfg");
    std::snprintf(data_file_name, sizeof data_file_name, "%s%s", file_places.data_folder.c_str(), "quorvane.dat");
    std::snprintf(code_defs_file_name, sizeof code_defs_file_name, "%s%s", file_places.data_folder.c_str(), "codes.dat");
    // Cleared before anything can fail, so report_fatal_error never unloads a stale pointer.
    resource_data = nullptr;
    com_port.status = PORT_NOT_OPEN;
    display_mode = 0;

    set_uformat(U_ASCII);

    append_log("\nInitializing Allegro... ");
    // Without a display Allegro has no system driver and would crash later in
    // install_timer: stop here with a report instead.
    if (allegro_init() != 0) {
        append_log("Error!");
        std::snprintf(fatal_message_buffer, sizeof fatal_message_buffer,
                      "Error initializing Allegro: no display available (%s)",
                      allegro_error[0] ? allegro_error : "no system driver");
        report_fatal_error(fatal_message_buffer);
    }
    // Only now may report_fatal_error show its report through allegro_message.
    allegro_ready = true;
    // allegro_init may have put Allegro's own signal handlers in place; this replaces them
    // straight away.
    install_termination_handlers();
    append_log("OK");

    set_window_title(PROGRAM_TITLE);

    append_log("\nInstalling Timers... ");
    if (install_timer() != 0) {
        append_log("Error!");
        report_fatal_error("Error installing timers");
    }
    append_log("OK");

    append_log("\nInstalling Keyboard... ");
    install_keyboard();
    append_log("OK");

    append_log("\nInstalling Mouse... ");
    install_mouse();
    append_log("OK");
    install_idle_wait();

    append_log("\nLoading Preferences... ");
    bind_options_file();
    load_options();
    check_options_version();
    append_log("OK");

    if (choose_graphics_mode(set_gfx_mode) != 0)
        report_fatal_error(allegro_error);

    append_log("\nLoading Data File... ");
    // Allegro's loader trusts the sizes inside the file: check them first.
    if (check_resource_file(data_file_name) == 0) {
        // No password is in effect while the file loads, and none is left set after it.
        packfile_password(nullptr);
        resource_data = load_datafile(data_file_name);
        packfile_password(nullptr);
    }
    // Also catches a file that failed the structural check (resource_data still null) or that
    // load_datafile could not read.
    if (check_resource_data(resource_data) != 0) {
        if (resource_data != nullptr) {
            unload_datafile(resource_data);
            resource_data = nullptr;
        }
        // The name is a whole path when the program runs installed.
        const std::string message = std::string("Error loading ") + data_file_name + "!" + data_search_note();
        append_log(message.c_str());
        report_fatal_error(message.c_str());
    }
    append_log("OK");

    // Safe to index: check_resource_data has just confirmed each position holds an object of the
    // kind cast to here.
    set_palette(static_cast<RGB *>(resource_data[RES_PALETTE].dat));
    font = static_cast<FONT *>(resource_data[RES_GUI_FONT].dat);
    gui_fg_color = COLOUR_TEXT;
    gui_mg_color = COLOUR_DISABLED;
    gui_bg_color = COLOUR_BACKGROUND;
    // A null sprite gives Allegro's default pointer.
    set_mouse_sprite(nullptr);

    append_log("\nInitializing Serial Module... ");
    init_serial_module();
    append_log("OK");

    char line[64];
    // The number comes from the options file as it stands: add in a wider type.
    std::snprintf(line, sizeof line, "\nOpening COM%lld... ", static_cast<long long>(com_port.number) + 1);
    append_log(line);
    open_serial_port();
    if (com_port.status == PORT_READY)
        append_log("OK");
    else if (com_port.status == PORT_NOT_OPEN)
        append_log("Error!");
    else
        append_log("Unknown Status");
    // Installed once more, after the steps that follow allegro_init.
    install_termination_handlers();
}

void shutdown_all_modules()
{
    // Written while the log and Allegro are still up, before anything is taken down.
    flush_options_file();

    append_log("\nShutting Down Serial Module... ");
    shutdown_serial_module();
    append_log("OK");

    append_log("\nUnloading Data File... ");
    // Non-null here only because start-up either loaded and checked it or ended the program.
    unload_datafile(resource_data);
    resource_data = nullptr;
    append_log("OK");

    append_log("\nShutting Down Allegro... ");
    allegro_exit();
    append_log("OK");
}

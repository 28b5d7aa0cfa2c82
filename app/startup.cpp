// Start-up and shutdown of all modules.
#include "app/startup.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "link/serial_port.h"
#include "settings/graphics_mode.h"
#include "settings/options.h"
#include "shell/file_places.h"
#include "shell/idle_wake.h"
#include "shell/resource_check.h"
#include "shell/resources.h"
#include "shell/shell.h"
#include "shell/termination.h"

void initialize_all_modules()
{
    // Both names are built from the data folder that use_file_places prepares in main, so that
    // call must come first. A path longer than the buffer is cut.
    std::snprintf(data_file_name, sizeof data_file_name, "%s%s", file_places.data_folder.c_str(), "quorvane.dat");
    std::snprintf(code_defs_file_name, sizeof code_defs_file_name, "%s%s", file_places.data_folder.c_str(), "codes.dat");
    // These set a start state before any step below can fail: no data loaded, the port not open,
    // and display mode 0.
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
    // Fatal reports go to a window from here on, because Allegro is now up.
    show_fatal_reports_in_window();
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
    load_options_file((file_places.config_folder + "quorvane.cfg").c_str());
    append_log("OK");

    // choose_graphics_mode receives Allegro's set_gfx_mode itself. A nonzero result ends the run
    // with Allegro's error text.
    if (choose_graphics_mode(set_gfx_mode) != 0)
        report_fatal_error(allegro_error);

    append_log("\nLoading Data File... ");
    // Allegro's loader trusts the sizes inside the file: check them first.
    if (check_resource_file(data_file_name) == 0) {
        packfile_password(nullptr);
        resource_data = load_datafile(data_file_name);
        packfile_password(nullptr);
    }
    // This is reached with resource_data still null when the file check failed. A datafile that
    // loaded but fails the check is unloaded before the report.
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

    // The palette and the GUI font are taken by index from the loaded data, which the check above
    // has accepted.
    set_palette(static_cast<RGB *>(resource_data[RES_PALETTE].dat));
    font = static_cast<FONT *>(resource_data[RES_GUI_FONT].dat);
    gui_fg_color = COLOUR_TEXT;
    gui_mg_color = COLOUR_DISABLED;
    gui_bg_color = COLOUR_BACKGROUND;
    set_mouse_sprite(nullptr);

    append_log("\nInitializing Serial Module... ");
    init_serial_module();
    append_log("OK");

    char line[64];
    // The number comes from the options file as it stands: add in a wider type.
    std::snprintf(line, sizeof line, "\nOpening COM%lld... ", static_cast<long long>(com_port.number) + 1);
    append_log(line);
    open_serial_port();
    // Any status other than ready or not open, such as PORT_IGNORED, is logged as "Unknown
    // Status".
    if (com_port.status == PORT_READY)
        append_log("OK");
    else if (com_port.status == PORT_NOT_OPEN)
        append_log("Error!");
    else
        append_log("Unknown Status");
    install_termination_handlers();
}

void shutdown_all_modules()
{
    // The options are written out before the port and Allegro go away.
    flush_options_file();

    append_log("\nShutting Down Serial Module... ");
    shutdown_serial_module();
    append_log("OK");

    append_log("\nUnloading Data File... ");
    unload_datafile(resource_data);
    // Reset to null so nothing later reads the freed data.
    resource_data = nullptr;
    append_log("OK");

    append_log("\nShutting Down Allegro... ");
    allegro_exit();
    append_log("OK");
}

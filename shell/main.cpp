// Quorvane: the main routine.
#include <cstdio>
#include <ctime>

#include "shell/file_places.h"
#include "shell/shell.h"

int main()
{
    // This must run first: it sets log_file_name, which the remove and every append_log below use.
    use_file_places();
    // Each run starts a fresh log.
    std::remove(log_file_name);

    std::time_t now = std::time(nullptr);
    // ctime's text ends in a newline, so the version follows on its own line.
    append_log(std::ctime(&now));

    char version[64];
    std::snprintf(version, sizeof version, "Version: %s for %s", PROGRAM_VERSION, PROGRAM_PLATFORM);
    append_log(version);

    append_log("\n\nInitializing All Modules...\n---------------------------");
    initialize_all_modules();

    append_log("\n\nDisplaying Main Menu...\n-----------------------");
    show_main_menu();
    append_log("\nMain Menu Closed");

    append_log("\n\nShutting Down All Modules...\n----------------------------");
    shutdown_all_modules();
    return 0;
}
END_OF_MAIN()

// Quorvane: the main routine.
#include <cstdio>
#include <ctime>

#include "app/main_menu.h"
#include "app/startup.h"
#include "shell/file_places.h"
#include "shell/shell.h"
#include "shell/termination.h"

// The end of every run: after "Salir", or from inside a dialog that a signal
// could not close in time.
static void end_run()
{
    append_log("\nMain Menu Closed");
    append_log("\n\nShutting Down All Modules...\n----------------------------");
    shutdown_all_modules();
}

int main()
{
    use_file_places();
    std::remove(log_file_name);

    std::time_t now = std::time(nullptr);
    append_log(std::ctime(&now));

    char version[64];
    std::snprintf(version, sizeof version, "Version: %s for %s", PROGRAM_VERSION, PROGRAM_PLATFORM);
    append_log(version);

    append_log("\n\nInitializing All Modules...\n---------------------------");
    set_end_of_run(end_run);
    initialize_all_modules();

    append_log("\n\nDisplaying Main Menu...\n-----------------------");
    show_main_menu();
    end_run();
    return 0;
}
END_OF_MAIN()

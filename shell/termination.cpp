// Ending the program cleanly on SIGTERM, SIGINT and SIGHUP: the handlers only
// set a flag; the dialog loops close one after the other as if the user had
// pressed Escape in each, and the main routine then shuts down as usual, so
// the log is completed and the options file written.
#include "shell/termination.h"

#include <time.h>

#include <cstdlib>
#include <initializer_list>

#include <allegro.h>

#include "shell/idle_wake.h"

volatile std::sig_atomic_t termination_requested = 0;

namespace {

// How long the dialogs get to close before the shutdown runs from inside them.
constexpr long forced_shutdown_after_ms = 1500;

void (*end_of_run_routine)() = nullptr;

void request_termination(int)
{
    termination_requested = 1;
    wake_dialog_loop();
}

long now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

} // namespace

void install_termination_handlers()
{
    struct sigaction action = {};
    action.sa_handler = request_termination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal_number, &action, nullptr);
}

void set_end_of_run(void (*end_of_run)())
{
    end_of_run_routine = end_of_run;
}

void close_dialogs_on_termination()
{
    static long first_seen_ms = -1;
    if (!termination_requested)
        return;
    if (first_seen_ms < 0)
        first_seen_ms = now_ms();

    if (now_ms() - first_seen_ms > forced_shutdown_after_ms) {
        // A dialog that ignores Escape: finish the run from here.
        termination_requested = 0;
        if (end_of_run_routine != nullptr)
            end_of_run_routine();
        std::exit(0);
    }
    if (!keypressed())
        simulate_keypress((KEY_ESC << 8) | 27);
}

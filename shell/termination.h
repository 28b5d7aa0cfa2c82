// Ending the program cleanly on SIGTERM, SIGINT and SIGHUP.
#pragma once

#include <csignal>

// Set by the signal handlers; the dialog loops notice it.
extern volatile std::sig_atomic_t termination_requested;

// Replaces the handlers Allegro installs for these signals (they shut Allegro
// down inside the handler, which can deadlock) with ones that only set
// termination_requested. Called again after each step of start-up that may
// install Allegro's.
void install_termination_handlers();

// Called on every pass of every dialog loop: once a signal has come, presses
// Escape for each open dialog in turn, so that they all close and the program
// shuts down as after "Salir". Should a dialog not close within a second and a
// half, runs the end of the run from here and ends the program.
void close_dialogs_on_termination();

// What ends a run that the dialogs did not end in time: the program's own
// shutdown (the log lines, the options file, the port). Set at start-up.
void set_end_of_run(void (*end_of_run)());

// The dialog loop's idle wait, and waking a sleeping dialog loop when
// something happens.
//
// Every dialog loop, Allegro's alerts included, waits briefly on each pass
// for the serial port or the clock instead of spinning on a whole core. A
// quiet dialog has nothing to do until the user moves the mouse, clicks or
// types, or a signal asks the program to end, so its dialog loop may sleep
// longer between passes than a screen that talks to the interface. Whatever
// happens writes one byte into a pipe, and the sleeping loop wakes at once:
// Allegro's input thread from its mouse and keyboard callbacks, the signal
// handlers from theirs.
//
// Failure: without a pipe (none could be made) wait_for_wake only sleeps,
// and the loop wakes when its time is up, as if nothing had happened.
#pragma once

#include <allegro.h>

// Makes the pipe and hooks the mouse and keyboard callbacks, chaining the
// mouse callback already installed. Called once, after Allegro's input.
void install_idle_wake();

// Lets a sleeping dialog loop go on. Safe in a signal handler and from any
// thread; never blocks (a wake-up already waiting is enough).
void wake_dialog_loop();

// Sleeps until woken or `milliseconds` have passed, and takes the wake-ups
// that were waiting. True when woken.
bool wait_for_wake(int milliseconds);

// Makes every dialog loop, Allegro's alerts included, wait briefly for the
// serial port or the clock instead of spinning on a whole core: the tap latch,
// the wake-up and the gui_mouse_b hook. Called once, after Allegro's input.
void install_idle_wait();
// Set by a screen while it runs: true when its next idle message has work to
// do at once, so that the dialog loop does not wait before it.
extern int (*idle_work_due)();
// The dialog that may wait longer once nothing has happened for a while
// (null: none). Set by the dialog's owner while it runs.
void set_quiet_dialog(DIALOG *dialog);

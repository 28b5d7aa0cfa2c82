// Waking a sleeping dialog loop when something happens.
//
// The main menu has nothing to do until the user moves the mouse, clicks or
// types, or a signal asks the program to end, so its dialog loop may sleep
// longer between passes than a screen that talks to the interface. Whatever
// happens writes one byte into a pipe, and the sleeping loop wakes at once:
// Allegro's input thread from its mouse and keyboard callbacks, the signal
// handlers from theirs.
//
// Failure: without a pipe (none could be made) wait_for_wake only sleeps,
// and the loop wakes when its time is up, as if nothing had happened.
#pragma once

// Makes the pipe and hooks the mouse and keyboard callbacks, chaining the
// mouse callback already installed. Called once, after Allegro's input.
void install_idle_wake();

// Lets a sleeping dialog loop go on. Safe in a signal handler and from any
// thread; never blocks (a wake-up already waiting is enough).
void wake_dialog_loop();

// Sleeps until woken or `milliseconds` have passed, and takes the wake-ups
// that were waiting. True when woken.
bool wait_for_wake(int milliseconds);

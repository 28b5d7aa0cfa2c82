// Taps count as clicks.
//
// Allegro's dialog loop looks at the mouse buttons once per pass, and a button
// object follows a press until its release. Touchpad taps and remote desktops
// send the press and the release together, between two looks, and the click
// is lost. The mouse callback latches every press where Allegro reports it;
// dialog_mouse_b, the base of the gui_mouse_b hook, then reports a latched
// press to the pass that first asks and to the questions that pass's object
// asks while it follows the press (at least two questions and 50 ms, so that
// the double-click check of Allegro's timer, every 20 ms, sees it as well).
//
// The pointer's position: Allegro keeps it twice, the driver's own copy
// (written only by the input thread, as X reports each event) and the public
// mouse_x and mouse_y, which every thread that updates the mouse state writes
// from the driver's copy. One of them can finish an update begun before a
// motion after the input thread has recorded that motion, and so put the old
// position back: the pointer then seems to jump back to where it was before,
// and a press right after the motion lands on whatever lay there (a click on
// a menu button opens nothing). dialog_mouse_x and dialog_mouse_y, the base
// of the gui_mouse_x and gui_mouse_y hooks, read the driver's copy.
#pragma once

// Installs the latching mouse callback. The thread that calls this is the
// one that runs the dialogs.
void install_tap_latch();

// The mouse buttons as the dialogs should see them (bits of mouse_b): those
// held now, and a latched press being reported.
int dialog_mouse_b();

// The pointer's position as the mouse driver last reported it (window
// coordinates).
int dialog_mouse_x();
int dialog_mouse_y();

// True on the thread that runs the dialogs (Allegro's timer thread asks for
// the buttons too, from its double-click check).
bool on_dialog_thread();

// The mouse callback itself (Allegro's MOUSE_FLAG_ bits).
void latch_mouse_presses(int flags);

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
#pragma once

// Installs the latching mouse callback. The thread that calls this is the
// one that runs the dialogs.
void install_tap_latch();

// The mouse buttons as the dialogs should see them (bits of mouse_b): those
// held now, and a latched press being reported.
int dialog_mouse_b();

// True on the thread that runs the dialogs (Allegro's timer thread asks for
// the buttons too, from its double-click check).
bool on_dialog_thread();

// The mouse callback itself (Allegro's MOUSE_FLAG_ bits).
void latch_mouse_presses(int flags);

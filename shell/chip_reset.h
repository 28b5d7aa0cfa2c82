// The chip-reset pop-up: "atz" to the interface in a small window, and the
// speed search of the main menu's automatic reset.
#pragma once

#include <allegro.h>

// Resets the interface chip with "atz" in a small pop-up; returns when the
// prompt has come back or 1100 ms have passed.
void reset_interface_chip();
// The main menu's automatic chip reset: reset_interface_chip, and when no
// prompt comes back, the same again at each other speed of the interface
// search until one answers. The speed that answered is kept for the run and
// named in the log; with none, the port stays at its configured speed.
void reset_chip_finding_speed();

extern DIALOG reset_chip_dialog[];
int reset_chip_proc(int msg, DIALOG *d, int c);

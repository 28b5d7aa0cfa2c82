// The main menu and the chip-reset pop-up.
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

// Set once the automatic chip reset of this run has been made.
extern int chip_reset_done;

extern DIALOG main_menu[];
extern DIALOG test_results_menu[];
extern DIALOG reset_chip_dialog[];

int trouble_codes_button_proc(int msg, DIALOG *d, int c);
int sensor_data_button_proc(int msg, DIALOG *d, int c);
int freeze_frame_button_proc(int msg, DIALOG *d, int c);
int test_results_button_proc(int msg, DIALOG *d, int c);
int options_button_proc(int msg, DIALOG *d, int c);
int about_button_proc(int msg, DIALOG *d, int c);
int exit_button_proc(int msg, DIALOG *d, int c);
int test_results_item_proc(int msg, DIALOG *d, int c);
int reset_chip_proc(int msg, DIALOG *d, int c);

// Runs the main menu until it closes.
void show_main_menu();

// The main menu.
#pragma once

#include <allegro.h>

// Set once the automatic chip reset of this run has been made.
extern int chip_reset_done;

extern DIALOG main_menu[];
extern DIALOG test_results_menu[];

int trouble_codes_button_proc(int msg, DIALOG *d, int c);
int sensor_data_button_proc(int msg, DIALOG *d, int c);
int freeze_frame_button_proc(int msg, DIALOG *d, int c);
int test_results_button_proc(int msg, DIALOG *d, int c);
int options_button_proc(int msg, DIALOG *d, int c);
int about_button_proc(int msg, DIALOG *d, int c);
int exit_button_proc(int msg, DIALOG *d, int c);
int test_results_item_proc(int msg, DIALOG *d, int c);

// Makes every dialog loop, Allegro's alerts included, wait briefly for the
// serial port or the clock instead of spinning on a whole core.
void install_idle_wait();
// Set by a screen while it runs: true when its next idle message has work to
// do at once, so that the dialog loop does not wait before it.
extern int (*idle_work_due)();

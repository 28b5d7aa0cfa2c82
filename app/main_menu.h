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

// Runs the main menu until it closes.
void show_main_menu();

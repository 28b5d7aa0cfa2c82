// The options dialog: units, COM port and display mode.
#pragma once

#include <allegro.h>

enum { OPTION_GROUP_UNITS = 0, OPTION_GROUP_COM_PORT = 1, OPTION_GROUP_DISPLAY = 2 };
enum { MSG_COMMIT_OPTION = MSG_USER };

// Opens the options dialog centred over the current screen; returns when it closes.
void show_options_dialog();
int option_radio_proc(int msg, DIALOG *d, int c);
int save_options_proc(int msg, DIALOG *d, int c);

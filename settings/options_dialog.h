// The options dialog: units, COM port and display mode.
#pragma once

#include <allegro.h>

#include "settings/graphics_mode.h"

enum { OPTION_GROUP_UNITS = 0, OPTION_GROUP_COM_PORT = 1, OPTION_GROUP_DISPLAY = 2 };
enum { MSG_COMMIT_OPTION = MSG_USER };

// The dialog table: 20 objects and the terminator. Rows 4..17 are the radio
// rows; 18 is "&Salvar", 19 "&Cancelar".
enum { OPTIONS_DIALOG_OBJECTS = 20, OPTIONS_SAVE_BUTTON = 18, OPTIONS_CANCEL_BUTTON = 19 };
extern DIALOG options_dialog[OPTIONS_DIALOG_OBJECTS + 1];

// Sets the graphics mode when a save switches between windowed and full
// screen; set_gfx_mode unless a test stands in for the driver.
extern GfxModeSetter options_set_gfx_mode;

// Opens the options dialog centred over the current screen; returns when it closes.
void show_options_dialog();
int option_radio_proc(int msg, DIALOG *d, int c);
int save_options_proc(int msg, DIALOG *d, int c);

// Entry points of the full-screen dialogs the main menu opens. Each returns
// when its screen closes.
#pragma once

int show_trouble_codes_screen();
void show_sensor_data_screen();
void show_about_screen();

#include <allegro.h>

// A screen that is not built yet: its title, `extra_count` objects of
// `extra`, and a button back to the menu.
void show_placeholder_screen(const char *title, const DIALOG *extra, int extra_count);

// The about screen with its credits pop-up.
#pragma once

#include <allegro.h>

enum { ABOUT_TEXT_SIZE = 256 };

// The three about texts, filled by show_about_screen on every opening.
extern char about_what_it_is[ABOUT_TEXT_SIZE];
extern char about_what_it_can_do[ABOUT_TEXT_SIZE];
extern char about_where_to_get_it[ABOUT_TEXT_SIZE];

extern DIALOG about_dialog[];
extern DIALOG credits_dialog[];

// Runs the about screen until "&Menu Inicial" closes it.
void show_about_screen();

// The upright logo turned a quarter clockwise into a 430x58 strip.
int logo_proc(int msg, DIALOG *d, int c);
// A left-aligned heading in the panel font.
int heading_proc(int msg, DIALOG *d, int c);
// "C&reditos": pops the credits up, centred, and keeps the about screen open.
int credits_button_proc(int msg, DIALOG *d, int c);

// The freeze-frame screen: the code that stored a unit's freeze frame, its
// definition, and the frame's values, one row per sensor of the table that
// the unit keeps in its frame, nine rows a page. The frames are read when the
// screen opens and again with "&Leer" (frame_reader.h); with several units
// that stored one, "&Unidad" shows the next.
#pragma once

#include <allegro.h>

// Runs the screen until "&Menú inicial" or Escape.
void show_freeze_frame_screen();

enum { FRAME_ROWS_PER_PAGE = 9 };

// Broadcast when what the screen shows has changed (a reply, another unit,
// another page).
enum { MSG_FRAME_CHANGED = MSG_USER };

enum {
    FRAME_DIALOG_OBJECTS = 35,
    FRAME_PORT_STATUS = 5,
    FRAME_READ = 6,
    FRAME_UNIT_TEXT = 8,
    FRAME_HEADING = 9,
    FRAME_FIRST_ROW = 11, // row k: frame box 10 + 2k, values 11 + 2k
    FRAME_UNIT_BUTTON = 28,
    FRAME_MENU = 30,
    FRAME_PREVIOUS_PAGE = 32,
    FRAME_NEXT_PAGE = 33,
    FRAME_PAGE_NUMBER = 34
};
extern DIALOG frame_dialog[];

// Screen state.
extern int frame_page;       // 0-based
extern int frame_shown_unit; // index of frame_unit() shown

// The table rows shown for the unit on screen (those whose PID the unit keeps
// in its frame), and how many there are.
int frame_row_count();
int frame_row_at(int index);
// The heading: the code and its definition, the no-frame line, or nothing
// while no read has ended.
const char *frame_heading();

int frame_reader_proc(int msg, DIALOG *d, int c);
int frame_keyboard_proc(int msg, DIALOG *d, int c);
int frame_port_status_proc(int msg, DIALOG *d, int c);
int frame_read_button_proc(int msg, DIALOG *d, int c);
int frame_unit_text_proc(int msg, DIALOG *d, int c);
int frame_heading_proc(int msg, DIALOG *d, int c);
int frame_row_proc(int msg, DIALOG *d, int c);
int frame_unit_button_proc(int msg, DIALOG *d, int c);
int frame_menu_button_proc(int msg, DIALOG *d, int c);
int frame_page_button_proc(int msg, DIALOG *d, int c);
int frame_page_number_proc(int msg, DIALOG *d, int c);

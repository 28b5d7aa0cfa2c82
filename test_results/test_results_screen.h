// The three test-result screens of the "Resultados de Prueba" pop-up:
// "Monitoreo Continuo", "Monitoreo No Continuo" and "Sensores de Oxigeno".
// Each reads at once when it opens and again with "&Leer" (result_reader.h),
// shows a status line, a table of results a page at a time, and, for the
// continuous monitors, the pending codes with their definitions.
#pragma once

#include <allegro.h>

#include "test_results/result_lines.h"

// Each runs its screen until "&Menú inicial" or Escape.
void show_continuous_monitors_screen();
void show_non_continuous_monitors_screen();
void show_oxygen_sensors_screen();

// Messages of the screens, broadcast to all their objects.
enum {
    MSG_RESULTS_READ = MSG_USER,        // a read starts: "&Leer" switches off
    MSG_RESULTS_CHANGED = MSG_USER + 1  // what the screen shows has changed
};

enum { RESULT_ROW_H = 18 };

// Objects of both layouts (the continuous one adds the pending codes).
enum {
    RESULTS_TITLE = 2,
    RESULTS_STATUS = 4,
    RESULTS_TABLE = 5,
    RESULTS_READER = 6,
    RESULTS_READ = 7,
    RESULTS_PAGE_NUMBER = 9,
    RESULTS_PREVIOUS_PAGE = 10,
    RESULTS_NEXT_PAGE = 11,
    RESULTS_MENU = 12,
    RESULTS_KEYBOARD = 13,
    RESULTS_DIALOG_OBJECTS = 14,
    // continuous_dialog only
    RESULTS_PENDING_LIST = 16,
    RESULTS_PENDING_DEFINITION = 17,
    CONTINUOUS_DIALOG_OBJECTS = 18
};

extern DIALOG results_dialog[RESULTS_DIALOG_OBJECTS + 1];
extern DIALOG continuous_dialog[CONTINUOUS_DIALOG_OBJECTS + 1];

// What the screen shows: the lines of the last read and the page.
extern ResultLine result_lines[RESULT_MAX_LINES];
extern int result_line_count;
extern int result_page;       // 0-based
int result_page_count();
int result_rows_per_page();
// Whether column `column` of `line` is drawn whole, not cut at the next column.
bool result_column_fits(const ResultLine *line, int column);

int result_status_proc(int msg, DIALOG *d, int c);
int result_table_proc(int msg, DIALOG *d, int c);
int result_reader_proc(int msg, DIALOG *d, int c);
int result_read_button_proc(int msg, DIALOG *d, int c);
int result_page_number_proc(int msg, DIALOG *d, int c);
int result_page_button_proc(int msg, DIALOG *d, int c);
int result_keyboard_proc(int msg, DIALOG *d, int c);
int pending_list_proc(int msg, DIALOG *d, int c);
int pending_definition_proc(int msg, DIALOG *d, int c);
char *pending_list_getter(int index, int *list_size);

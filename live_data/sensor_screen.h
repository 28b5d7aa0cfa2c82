// The sensor data screen: nine rows of the sensor table at a time, each with
// an ON/OFF button, the port state, the refresh rates and the page controls.
// The rows are polled by the engine of sensor_poller.h: on the dialog loop's
// idle message, the row whose turn it is hands its sensor to the engine.
#pragma once

#include <allegro.h>

#include "live_data/sensor_poller.h"
#include "live_data/sensor_table.h"

enum { ROWS_PER_PAGE = 9 };

// Messages of the screen, broadcast to all its objects.
enum {
    MSG_TOGGLE_SENSOR = MSG_USER,     // argument: row position, TOGGLE_ALL_ON or TOGGLE_ALL_OFF
    MSG_PAGE_CHANGED = MSG_USER + 1   // argument 0
    // MSG_RATES_UPDATED (sensor_poller.h) is MSG_USER + 2
};
enum { TOGGLE_ALL_ON = -1, TOGGLE_ALL_OFF = -2 };

// The dialog: 44 objects and the terminator.
enum {
    SENSOR_DIALOG_OBJECTS = 44,
    SENSOR_PORT_STATUS = 4,
    SENSOR_CHIP_RESET = 5,
    SENSOR_INSTANT_RATE = 7,
    SENSOR_AVERAGE_RATE = 8,
    SENSOR_FIRST_ROW_FRAME = 9, // row k: frame 9 + 3k, button 10 + 3k, values 11 + 3k
    SENSOR_TOGGLE_ALL = 36,
    SENSOR_OPTIONS = 37,
    SENSOR_MENU = 39,
    SENSOR_PREVIOUS_PAGE = 41,
    SENSOR_NEXT_PAGE = 42,
    SENSOR_PAGE_NUMBER = 43
};
extern DIALOG sensor_dialog[SENSOR_DIALOG_OBJECTS + 1];

// Screen state.
extern int sensor_count;         // table rows before the terminating row
extern int current_page;         // 0-based
extern int chip_reset_requested; // the next idle message resets the chip (0 or -1)

// show_sensor_data_screen (shell/screens.h) runs the screen until "&Menu
// Inicial" or Escape.
// Gives the row objects the table rows of `page`.
void assign_sensor_rows(int page);
// The on/off state of every table row in the options file's `sensors` section.
void load_sensor_states();
void save_sensor_states();

// True while the sensor screen is the running dialog and its next idle
// message has work to do at once (a request to send, a row to pass over, the
// chip reset), so the dialog loop should not wait before it.
int sensor_request_due();

int sensor_row_proc(int msg, DIALOG *d, int c);
int sensor_keyboard_proc(int msg, DIALOG *d, int c);
int port_status_proc(int msg, DIALOG *d, int c);
int chip_reset_button_proc(int msg, DIALOG *d, int c);
int instant_rate_proc(int msg, DIALOG *d, int c);
int average_rate_proc(int msg, DIALOG *d, int c);
int sensor_toggle_proc(int msg, DIALOG *d, int c);
int toggle_all_proc(int msg, DIALOG *d, int c);
int sensor_options_button_proc(int msg, DIALOG *d, int c);
int page_button_proc(int msg, DIALOG *d, int c);
int page_number_proc(int msg, DIALOG *d, int c);

// The sensor data screen and the polling engine that lives in its rows.
//
// Nine value rows show one page of the sensor table. The rows take turns on
// the dialog loop's idle message, one request in flight at a time: the row
// whose turn it is sends its request, collects the reply with a time-out,
// and decodes it with its sensor's formula or shows "N/A" (with an alert
// after retries). A switched-off row gives its turn up at once.
#pragma once

#include <allegro.h>

#include <atomic>

#include "live_data/sensor_table.h"

enum { ROWS_PER_PAGE = 9 };
enum { SENSOR_REPLY_TIMEOUT_MS = 3400 };
enum { SENSOR_REPLY_SIZE = 512 };

// Messages of the screen, broadcast to all its objects.
enum {
    MSG_TOGGLE_SENSOR = MSG_USER,     // argument: row position, TOGGLE_ALL_ON or TOGGLE_ALL_OFF
    MSG_PAGE_CHANGED = MSG_USER + 1,  // argument 0
    MSG_RATES_UPDATED = MSG_USER + 2  // argument 0
};
enum { TOGGLE_ALL_ON = -1, TOGGLE_ALL_OFF = -2 };

enum { RATE_EVENT_DATA = 1, RATE_EVENT_ERROR = 2 };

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
extern int sensor_count;   // table rows before the terminating row
extern int current_page;   // 0-based
extern int rows_on_page;   // rows of the page that have a sensor
extern int rows_off_count; // rows of the page switched off

// Engine state (flags hold 0 or -1).
extern int current_row;
extern int waiting_for_reply;
extern int discard_next_reply;
extern int retries_left;
extern int no_response_count;
extern int ignore_no_response;
extern int device_responding;
extern int chip_reset_requested;
extern char sensor_reply[SENSOR_REPLY_SIZE];
extern std::atomic<int> refresh_ticks; // 10 ms ticks since the last decoded reply
extern int rate_timer_installed;
extern float instant_rate;
extern float average_rate;
extern int rate_sample_count;
extern float rate_sum;

// Runs the screen until "&Menu Inicial" or Escape.
void show_sensor_data_screen();

// Gives the row objects the table rows of `page`.
void assign_sensor_rows(int page);
// The on/off state of every table row, kept in the options file.
void load_sensor_states();
void save_sensor_states();

void update_refresh_rates(int event);
void refresh_tick_callback();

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

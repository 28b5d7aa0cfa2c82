// The sensor polling engine: the rows of a page take turns, one request in
// flight at a time through the link to the car. The row whose turn it is
// sends its request, its reply is decoded with its sensor's formula (or the
// row shows "N/A", with an alert after the retries), and the turn passes on.
// A switched-off row gives its turn up at once. The engine also measures the
// refresh rates on the monotonic clock.
//
// The sensor screen (sensor_screen.h) shows what the engine does; tests read
// the engine through sensor_poll_status() and drive it like the screen does.
#pragma once

#include <allegro.h>

#include <chrono>

#include "live_data/sensor_table.h"

enum { SENSOR_REPLY_TIMEOUT_MS = 3400 };
enum { SENSOR_REPLY_SIZE = 512 };

// Told to every object of the running dialog when the rates have changed.
enum { MSG_RATES_UPDATED = MSG_USER + 2 };

enum { RATE_EVENT_DATA = 1, RATE_EVENT_ERROR = 2 };

// Which rows take turns: the rows of the page that have a sensor, and how
// many of them are switched off. Kept by the screen.
extern int rows_on_page;
extern int rows_off_count;

struct SensorPollStatus {
    int row;                // whose turn it is (0-based on the page)
    bool awaiting_reply;    // that row's request is out
    bool device_responding; // the last request got an answer
    int no_response_count;  // time-outs in a row since the last alert
    int retries_left;       // failed replies the row may still retry
};
SensorPollStatus sensor_poll_status();

// The alert for an error reply that ends the retries (bus error, bus busy,
// data error, serial link error, by REPLY_ class).
void sensor_error_alert(int reply_class);

enum { MAX_PAGE_ROWS = 16 };

// The screen opens: nothing in flight, nothing known about the device. Its
// first turns then ask the chip which it is ("ATI") and which protocol it
// speaks ("ATDPN"), and the car which PIDs its units support (0100, 0120,
// 0140, 0160): a PID no unit supports is never asked and its row shows
// "N/A". On ISO 15765-4 CAN the rows that are due are asked up to six PIDs
// a request; every request goes with the number of answers it got before
// (the chip then returns without waiting for more), unless the chip does not
// know that digit.
void sensor_poll_open();
// The rows of the page shown, in turn order (the screen's row k shows rows[k]).
void sensor_poll_set_rows(SensorEntry *const rows[], int count);
// A new page is shown (and on opening): the turn goes to row 0, a reply
// still awaited is dropped, the rates start again.
void sensor_poll_page_changed();
// The screen closes, or the chip is reset: a reply still awaited is no
// longer wanted.
void sensor_poll_let_go();
// The number of table rows of the page switched off reached rows_on_page.
void sensor_poll_all_rows_off();

// The turn of the row showing `entry`, switched off or not, on an idle
// message. Returns D_O_K, or D_REDRAWME when the row's value changed.
int sensor_poll_turn(SensorEntry *entry, bool switched_off);

// True while the next idle message has a request to send at once.
bool sensor_poll_request_due();

// The refresh rates shown by the readouts, in sensor values per second,
// never inf or nan: the values the last decoded reply delivered (one a row
// it filled) over the interval since the one before (an error reply counts
// as an interval that ends, not one that begins, and as one value), and the
// average of one such figure per active row.
float sensor_instant_rate();
float sensor_average_rate();
// Notes a reply decoded (RATE_EVENT_DATA, delivering `values` sensor values)
// or failed at `now`; the readouts are told through MSG_RATES_UPDATED when
// the figures changed.
void update_refresh_rates(int event,
                          std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now(),
                          int values = 1);

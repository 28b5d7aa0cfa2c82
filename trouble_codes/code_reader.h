// The trouble-code reader: reads and clears the vehicle's stored trouble
// codes through the link to the car, one request at a time ("0101", "03",
// "04" and the link check "0100"), with its retries and alerts.
//
// The trouble-code screen (trouble_code_screen.h) starts operations with
// code_reader_start and gives the reader an idle step on every idle message;
// the reader tells the screen's objects with MSG_REFRESH_CODES when an
// operation has ended. Tests read it through code_reader_status().
#pragma once

#include <allegro.h>

// Private messages of the trouble-code screen, broadcast to all its objects.
enum {
    MSG_READ_CODES = MSG_USER,        // start a read ("0101", then "03")
    MSG_CLEAR_CODES = MSG_USER + 1,   // start a clear ("04")
    MSG_REFRESH_CODES = MSG_USER + 2  // an operation ended: buttons on, displays reload
};

// The operation of the last request sent (the link check leaves it alone).
enum { CODE_OP_READ_STATUS = 0, CODE_OP_READ_CODES = 1, CODE_OP_CLEAR_CODES = 2 };

// Reply time-out of every request of the reader, in milliseconds; renewed
// while a long answer keeps coming.
enum { CODE_REPLY_TIMEOUT_MS = 3400 };

extern int code_count;            // codes the screen shows
extern int announced_code_count;  // codes the last "0101" reply announced
extern int mil_on;                // MIL reported on (0 or -1)
extern int simulation_mode;       // the screen shows the simulated codes

struct CodeReaderStatus {
    bool reply_pending;   // a request awaits its reply, or waits to go out
    bool verifying_link;  // a "NODATA" is being followed by "0100"
    int operation;        // CODE_OP_ of the last request
    int retries_left;     // retry budget shared by reads and clears
};
CodeReaderStatus code_reader_status();

// The screen opens: nothing in flight, a full retry budget.
void code_reader_open();
// Starts a read (CODE_OP_READ_STATUS) or a clear (CODE_OP_CLEAR_CODES). A
// port that is not ready is reported on the next idle step.
void code_reader_start(int operation);
// One idle step of the reader.
void code_reader_step();
// The screen closes: a reply still awaited is not wanted any more.
void code_reader_let_go();

// Retries the operation or alerts for a reply class other than
// REPLY_HEX_DATA and REPLY_NO_DATA.
void report_reply_error(int reply_class, int operation);

// Number of stored codes in a normalised "0101" reply (bits 0-6 of byte A of
// every line, summed); sets mil_on when bit 7 of any A is set.
int parse_code_status(const char *reply);

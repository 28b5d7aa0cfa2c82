// Reading and clearing the vehicle's stored trouble codes for the trouble-code
// screen: an invisible dialog object that runs one request at a time ("0101",
// "03", "04" and the link check "0100") on the dialog's idle messages, the
// screen's three controls ("Simulación", "&Leer", "&Borrar") and the
// simulation's built-in codes.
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

// Reply time-out of every request of the reader, in milliseconds.
enum { CODE_REPLY_TIMEOUT_MS = 3400 };

// The collected reply: room for 127 codes (the most a unit can announce) in
// either layout with blanks between the bytes.
enum { CODE_REPLY_SIZE = 1024 };

extern int code_count;            // codes the screen shows
extern int announced_code_count;  // codes the last "0101" reply announced
extern int mil_on;                // MIL reported on (0 or -1)
extern int simulation_mode;       // the screen shows the simulated codes
extern int reply_pending;         // a request awaits its reply
extern int verifying_link;        // a "NODATA" is being followed by "0100"
extern int code_operation;        // CODE_OP_ of the last request
extern char code_reply[CODE_REPLY_SIZE];
extern int error_retries_left;    // retry budget shared by reads and clears

// Four lines of the older protocols holding the twelve built-in codes.
extern const char simulated_code_reply[];

// The invisible reader object, placed last in the trouble-code dialog.
int code_reader_proc(int msg, DIALOG *d, int c);

// Retries the operation or alerts for a reply class other than
// REPLY_HEX_DATA and REPLY_NO_DATA.
void report_reply_error(int reply_class, int operation);

// Number of stored codes in a normalised "0101" reply (bits 0-6 of byte A of
// every line, summed); sets mil_on when bit 7 of any A is set.
int parse_code_status(const char *reply);

// Loads the simulated codes (non-zero) or sets the count to 0, then
// broadcasts MSG_REFRESH_CODES.
void set_simulated_codes(int on);

int simulation_check_proc(int msg, DIALOG *d, int c);
int read_codes_button_proc(int msg, DIALOG *d, int c);
int clear_codes_button_proc(int msg, DIALOG *d, int c);

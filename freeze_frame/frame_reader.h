// The freeze-frame reader: reads frame 0 of service 02 from every unit that
// stored one, through the link to the car, one request at a time.
//
// A read: headers on ("ath1"), so that each reply line tells its unit; the
// support masks "020000", "022000", ... as far as a unit announces them; PID
// 02, the code that stored each unit's frame (0000: none); then every PID of
// the sensor table that a unit with a frame supports, with the frame number
// ("020C00"); and headers off again ("ath0"), as the other screens expect.
//
// Nothing here waits: the screen starts a read with frame_reader_start and
// gives the reader an idle step on every idle message. Error replies are
// retried (the link's retry budget), then alerted; a time-out, a port that is
// not ready and "UNABLE TO CONNECT" end the read with their alert.
#pragma once

#include "freeze_frame/frame_decode.h"

enum {
    FRAME_MAX_UNITS = 8,
    FRAME_REPLY_TIMEOUT_MS = 3400
};

// What one unit said.
struct FrameUnit {
    char unit[FRAME_UNIT_ID_SIZE];          // "7E8", "18DAF110" or "10"
    char code[FRAME_CODE_SIZE];             // the code that stored the frame, or "" (no frame)
    unsigned char supported[32];            // PIDs announced by the masks, a bit each
    char answers[256][FRAME_ANSWER_SIZE];   // the unit's message for each PID read, or ""
};

struct FrameReaderStatus {
    bool reading;         // a read (or the headers-off step that ends it) is under way
    bool codes_read;      // every unit has told its code: no code means no frame
    bool responding;      // the interface answered the last request
    const char *request;  // the request out or due, or null
    int retries_left;
};
FrameReaderStatus frame_reader_status();

// The screen opens: nothing read, nothing in flight.
void frame_reader_open();
// Starts a read; what an earlier read found is forgotten.
void frame_reader_start();
// One idle step. Returns non-zero when what the screen shows has changed.
int frame_reader_step();
// The screen is about to close: a reply still awaited is given up, and
// headers go off if a read had switched them on. frame_reader_status().reading
// tells when that is done.
void frame_reader_finish();
// The screen closes at once (the program ends): nothing more is sent.
void frame_reader_let_go();
// True while the next idle step has a request to send at once.
bool frame_reader_request_due();

// The units that stored a frame, ordered by their identifier.
int frame_unit_count();
const FrameUnit *frame_unit(int index);

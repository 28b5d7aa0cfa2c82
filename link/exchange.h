// Command exchange with the interface: send a command line, collect the reply
// up to the prompt '>', normalise and classify it.
//
// Nothing here waits, except the echo recovery inside classify_reply, which
// waits for the answer to "ate0" (a few milliseconds from a chip that
// answers, at most 1100 ms from one that does not). Callers poll on the
// dialog loop's idle message and keep their own time-out with the reply timer.
#pragma once

#include <cstddef>

enum { RECEIVED_NOTHING = 0, RECEIVED_DATA = 1, RECEIVED_PROMPT = 2 };

enum {
    REPLY_HEX_DATA = 0,
    REPLY_BUS_BUSY = 1,
    REPLY_BUS_ERROR = 2,
    REPLY_DATA_ERROR = 3,
    REPLY_DATA_ERROR_2 = 4,
    REPLY_NO_DATA = 5,
    REPLY_UNKNOWN_COMMAND = 6,
    REPLY_OTHER = 7
};

// Size of the program's piece buffers and of the echo-recovery scratch buffer.
enum { RECEIVE_BUFFER_SIZE = 80 };

// Discards both queues of the port, then sends `command` and one carriage
// return. Does nothing when the port is not open.
void interface_send(const char *command);

// Reads the bytes waiting in the port into `buffer` (overwritten from its
// start, always NUL-terminated), at most buffer_size - 1 of them; the rest
// stays queued for the next call. A byte 0xFF ends the reading and is not
// kept; NUL bytes are dropped. Returns RECEIVED_PROMPT when a '>' came (the
// text is cut at it and what followed in this piece is dropped),
// RECEIVED_DATA when other bytes came, RECEIVED_NOTHING when none did.
int interface_receive(char *buffer, std::size_t buffer_size);

// Rewrites `reply` in place into the normalised reply (characters 0x21..0x7F
// only, line breaks as single tabs, no echo) and returns its REPLY_ class.
// The interface's progress lines "SEARCHING..." and "BUS INIT: ...OK" are
// dropped whole before the reply is classed ("BUS INIT: ...ERROR" is kept).
// With a non-null `command`, a reply that begins with it is an echo: the echo
// is skipped and "ate0" is sent once to switch echo off. The frame numbers
// "0:" ... "F:" that open the lines of a multi-frame CAN answer are data and
// stay in the text.
int classify_reply(const char *command, char *reply);

// One idle step of collecting a reply: appends what has arrived to `reply`
// (a text of at most reply_size - 1 characters). When the reply does not fit
// it is cut there and *overflow is set; the exchange then goes on until the
// prompt so that the next reply starts clean. Returns the RECEIVED_ result of
// the read.
int collect_reply(char *reply, std::size_t reply_size, int *overflow);

// classify_reply for a reply gathered with collect_reply: a reply that was cut
// is REPLY_OTHER (it is still normalised).
int classify_collected_reply(const char *command, char *reply, int overflow);

// The wire-level pieces of an exchange with the interface: send a command
// line, read pieces up to the prompt '>', normalise and classify a reply.
//
// Nothing here waits. The program's screens do not use these directly: they
// talk through link/car_link.h, which keeps the one request in flight, its
// deadline and the echo recovery.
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
    REPLY_OTHER = 7,
    REPLY_UNABLE_TO_CONNECT = 8 // the car did not answer the protocol search (ignition off)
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
// With a non-null `command`, a reply whose whole first line is the command
// is echoed: that line is skipped (switching echo off is the caller's
// business). A first line that only begins with the command, as the byte
// count "030" of an answer to "03", is data. The frame numbers
// "0:" ... "F:" that open the lines of a multi-frame CAN answer are data and
// stay in the text.
int classify_reply(const char *command, char *reply);

// Non-zero when the whole first line of the raw `reply` is `command` (case
// and trailing blanks aside): the interface echoes what it is sent.
int reply_echoes(const char *command, const char *reply);

// One idle step of collecting a reply: appends what has arrived to `reply`
// (a text of at most reply_size - 1 characters). When the reply does not fit
// it is cut there and *overflow is set; the exchange then goes on until the
// prompt so that the next reply starts clean. Returns the RECEIVED_ result of
// the read.
int collect_reply(char *reply, std::size_t reply_size, int *overflow);

// classify_reply for a reply gathered with collect_reply: a reply that was cut
// is REPLY_OTHER (it is still normalised).
int classify_collected_reply(const char *command, char *reply, int overflow);

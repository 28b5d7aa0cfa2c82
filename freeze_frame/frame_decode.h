// Decoding the answers of service 02 (freeze frame, frame 0): small pure
// functions over the normalised reply lines of the interface (hex digits only,
// one line per answering unit), read while the chip prints headers, so that
// every line tells which unit sent it.
//
// A unit's message for one PID reads "42 PP 00" and the data bytes: the
// service answer 42, the PID, the frame number, then the value as service 01
// would give it.
#pragma once

#include <cstddef>

#include "live_data/sensor_table.h"

enum {
    FRAME_UNIT_ID_SIZE = 12, // "7E8", "18DAF110", or a K-line address "10"
    FRAME_ANSWER_SIZE = 32,  // a message of one frame PID: at most seven bytes as hex
    FRAME_CODE_SIZE = 8      // "P0133" and a NUL
};

// One reply line taken apart: the unit that sent it and its message without
// the framing (headers, CAN length byte, K-line checksum).
struct FrameLine {
    char unit[FRAME_UNIT_ID_SIZE];
    char answer[FRAME_ANSWER_SIZE]; // e.g. "420C001AF8"
};

// Splits the first `length` characters of `line`, printed with headers on,
// into unit and message. Understands CAN with 11-bit identifiers ("7E8", the
// length byte, the data, padding), CAN with 29-bit identifiers ("18DAF110",
// the length byte, ...) and the three-byte headers of the older protocols
// ("486B10", the data, the checksum). False, with *out emptied, when the line
// fits none of them (a line without headers, a cut line, a multi-frame piece).
bool split_unit_line(const char *line, std::size_t length, FrameLine *out);

// The data bytes of a unit's message when it answers `pid` of frame 0:
// "42", the PID, "00", then the bytes, at most `size` of them, written to
// `data`. Returns their number (0 or more), or -1 when the message is not
// such an answer (another service, another PID or frame, odd or non-hex
// digits).
int frame_answer_data(const char *answer, int pid, unsigned char *data, int size);

// The value text of sensor table row `entry` from a unit's message, with the
// row's formula and the options' unit system; the value is read as the
// sensor screen reads it (the row's number of data bytes, or fewer when fewer
// came; four bytes unsigned). "N/A" when the message carries no value for the
// row's PID.
void format_frame_value(const char *answer, const SensorEntry *entry, char *out,
                        std::size_t out_size);

// The code that stored the frame, from a unit's message for PID 02: "P0133"
// for "4202000133". False (and `code` empty) for 0000, which means the unit
// stores no frame, and for a message that is not that answer.
bool frame_trouble_code(const char *answer, char code[FRAME_CODE_SIZE]);

// Marks in `supported` (a bit per PID 00-FF, PID p in byte p / 8, bit p % 8)
// the PIDs base+1 ... base+32 that a mask message "42 BB 00 xx xx xx xx"
// announces. False, leaving `supported` alone, when the message is not the
// mask of `base`.
bool frame_support_mask(const char *answer, int base, unsigned char supported[32]);

// Whether bit `pid` is set in such a set.
bool pid_supported(const unsigned char supported[32], int pid);

// The PID of a sensor table row: 0x0C for "010C"; -1 for a malformed command.
int sensor_pid(const SensorEntry *entry);

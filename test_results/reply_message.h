// reply_message.h - the messages of one control unit's reply, as bytes.
//
// Principles
//   * The input is the normalised reply of ONE unit, as the reply
//     classification hands it: hex digits (either case), lines joined by
//     single tabs, no blanks, no headers. Nothing is read past its NUL.
//   * A message is either
//       - one line of whole hex pairs ("410183076504": K-line lines, CAN
//         single frames), or
//       - a CAN answer of several frames: a line of three hex digits giving
//         the byte count ("01F"), then lines "0:", "1:" ... "F:", "0:" ...
//         holding the bytes in order; the message is the first `count` bytes,
//         so the padding of the last frame is never read.
//   * A multi-frame message ends early, marked incomplete, when a frame is
//     missing or out of order, holds anything but whole hex pairs, or the
//     reply ends before the count is reached. Its bytes up to there are
//     still given: a decoder keeps only the items that arrived whole.
//   * Lines that are neither (error words, "NODATA", stray frames, odd digit
//     counts) are skipped. A negative answer "7F..." is a message like any
//     other; decoders reject it by its first byte.
//   * No allocation; the caller owns every buffer.
#pragma once

// The most bytes one message can hold: a byte count of three hex digits.
enum { REPLY_MESSAGE_MAX_BYTES = 0xFFF };

// Reads the next message from *cursor (a position in a normalised reply,
// advanced past what was read) into `bytes` (at most max_bytes of them; a
// longer message is cut and marked incomplete). *complete tells whether the
// whole message arrived. Returns the number of bytes stored, or -1 when the
// reply holds no further message. A null cursor or reply reads as empty.
int next_reply_message(const char **cursor, unsigned char *bytes, int max_bytes, bool *complete);

// The pieces the splitting is made of, for readers of lines:
// the length of the line at `line` (up to a tab or the end),
int reply_line_length(const char *line);
// whether `length` characters at `text` are all hex digits,
bool all_hex_digits(const char *text, int length);
// whether the line of `length` characters is a frame line "N:..." .
bool is_frame_line(const char *line, int length);

// Splitting one unit's normalised reply into messages of bytes.
#include "test_results/reply_message.h"

#include "live_data/sensor_table.h"

namespace {

// The start of the line after the one of `length` characters at `line`.
const char *after_line(const char *line, int length)
{
    // Steps over a tab only; at the end of the reply the result is the NUL itself, which ends the
    // callers' loops.
    return line[length] == '\t' ? line + length + 1 : line + length;
}

int pair_value(const char *digits)
{
    return hex_digit_value(digits[0]) * 16 + hex_digit_value(digits[1]);
}

// Reads the frames of a message of `count` bytes from *cursor on. Stops
// before a line that is not the expected frame; a frame with broken data is
// consumed and ends the message.
int read_frames(const char **cursor, int count, unsigned char *bytes, int max_bytes, bool *complete)
{
    int received = 0;
    int stored = 0;
    int expected = 0;
    bool broken = false;
    const char *line = *cursor;
    // Frame numbers must run 0, 1 ... F, 0 in order. A line that is not the expected frame is left
    // unread for the next call, because line moves on only after this check.
    while (received < count && *line != '\0') {
        int length = reply_line_length(line);
        if (!is_frame_line(line, length) || hex_digit_value(line[0]) != expected)
            break;
        const char *data = line + 2;
        int data_length = length - 2;
        line = after_line(line, length);
        if (data_length % 2 != 0 || !all_hex_digits(data, data_length)) {
            broken = true;
            break;
        }
        // Bytes past count, the padding of the last frame, are not read. Bytes past max_bytes are
        // counted but not stored, which later marks the message incomplete.
        for (int i = 0; i < data_length && received < count; i += 2, ++received)
            if (stored < max_bytes)
                bytes[stored++] = static_cast<unsigned char>(pair_value(data + i));
        expected = (expected + 1) % 16;
    }
    *cursor = line;
    *complete = !broken && received == count && count <= max_bytes;
    return stored;
}

} // namespace

int reply_line_length(const char *line)
{
    int length = 0;
    while (line[length] != '\0' && line[length] != '\t')
        ++length;
    return length;
}

bool all_hex_digits(const char *text, int length)
{
    for (int i = 0; i < length; ++i)
        if (hex_digit_value(text[i]) < 0)
            return false;
    return true;
}

bool is_frame_line(const char *line, int length)
{
    return length >= 2 && line[1] == ':' && hex_digit_value(line[0]) >= 0;
}

int next_reply_message(const char **cursor, unsigned char *bytes, int max_bytes, bool *complete)
{
    bool ignored;
    // A null complete is pointed at a local so that the writes below need no check.
    if (complete == nullptr)
        complete = &ignored;
    *complete = false;
    if (cursor == nullptr || *cursor == nullptr)
        return -1;
    if (max_bytes < 0 || bytes == nullptr)
        max_bytes = 0;

    const char *line = *cursor;
    while (*line != '\0') {
        int length = reply_line_length(line);
        const char *next = after_line(line, length);
        if (length == 3 && all_hex_digits(line, 3)) {
            // Example: "01F" gives 0 * 256 + 0x1F = 31 bytes, read from the frames that follow.
            int count = hex_digit_value(line[0]) * 256 + pair_value(line + 1);
            *cursor = next;
            return read_frames(cursor, count, bytes, max_bytes, complete);
        }
        // Example: "7F0712" is the three bytes 7F 07 12, complete when max_bytes is at least 3.
        // Lines with an odd length or non-hex characters fall through and are skipped.
        if (length > 0 && length % 2 == 0 && all_hex_digits(line, length)) {
            int count = length / 2;
            int stored = count < max_bytes ? count : max_bytes;
            for (int i = 0; i < stored; ++i)
                bytes[i] = static_cast<unsigned char>(pair_value(line + 2 * i));
            *complete = count <= max_bytes;
            *cursor = next;
            return stored;
        }
        line = next;
    }
    *cursor = line;
    return -1;
}

// Taking the freeze frame's reply lines apart and decoding the messages.
#include "freeze_frame/frame_decode.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

const char NOT_AVAILABLE[] = "N/A";

// The longest line taken apart: a CAN frame with a 29-bit identifier is 26
// digits; anything longer is no single frame of one unit.
const int MAX_LINE_BYTES = 16;

// Reads `length` hex digits (an even number) as bytes, at most `size` of
// them. Returns their number, or -1 when a digit is not hex, the count is
// odd or the bytes do not fit.
int read_bytes(const char *digits, std::size_t length, unsigned char *bytes, int size)
{
    if (length % 2 != 0 || length / 2 > static_cast<std::size_t>(size))
        return -1;
    for (std::size_t i = 0; i < length; i += 2) {
        int high = hex_digit_value(digits[i]);
        int low = hex_digit_value(digits[i + 1]);
        if (high < 0 || low < 0)
            return -1;
        bytes[i / 2] = static_cast<unsigned char>(high * 16 + low);
    }
    return static_cast<int>(length / 2);
}

void write_hex(const unsigned char *bytes, int count, char *out, std::size_t out_size)
{
    std::size_t used = 0;
    out[0] = '\0';
    for (int i = 0; i < count && used + 2 < out_size; i++, used += 2)
        std::snprintf(out + used, out_size - used, "%02X", bytes[i]);
}

// A CAN single frame: the length byte (0x01 to 0x07) and that many bytes of
// message; what follows is padding.
bool take_can_frame(const unsigned char *frame, int count, FrameLine *out)
{
    if (count < 2 || frame[0] < 1 || frame[0] > 7 || frame[0] > count - 1)
        return false;
    write_hex(frame + 1, frame[0], out->answer, sizeof out->answer);
    return true;
}

} // namespace

bool split_unit_line(const char *line, std::size_t length, FrameLine *out)
{
    out->unit[0] = '\0';
    out->answer[0] = '\0';
    unsigned char bytes[MAX_LINE_BYTES];
    bool split = false;
    if (length % 2 == 1 && length >= 5) {
        // 11-bit identifier: three digits.
        int count = read_bytes(line + 3, length - 3, bytes, MAX_LINE_BYTES);
        if (hex_digit_value(line[0]) >= 0 && hex_digit_value(line[1]) >= 0 && hex_digit_value(line[2]) >= 0 &&
            take_can_frame(bytes, count, out)) {
            std::snprintf(out->unit, sizeof out->unit, "%.3s", line);
            split = true;
        }
    } else if (length % 2 == 0) {
        int count = read_bytes(line, length, bytes, MAX_LINE_BYTES);
        if (count >= 6 && bytes[0] == 0x18 && bytes[1] == 0xDA) {
            // 29-bit identifier 18 DA <target> <source>, then the frame.
            if (take_can_frame(bytes + 4, count - 4, out)) {
                write_hex(bytes, 4, out->unit, sizeof out->unit);
                split = true;
            }
        } else if (count >= 5 && bytes[3] >= 0x40 && bytes[3] <= 0x7F) {
            // Priority, target, source; the message, which opens with a
            // service answer (a line without headers has data there, or
            // the PID); the checksum.
            write_hex(bytes + 2, 1, out->unit, sizeof out->unit);
            write_hex(bytes + 3, count - 4, out->answer, sizeof out->answer);
            split = true;
        }
    }
    if (!split) {
        out->unit[0] = '\0';
        out->answer[0] = '\0';
    }
    return split;
}

int frame_answer_data(const char *answer, int pid, unsigned char *data, int size)
{
    unsigned char bytes[MAX_LINE_BYTES];
    int count = read_bytes(answer, std::strlen(answer), bytes, MAX_LINE_BYTES);
    if (count < 3 || bytes[0] != 0x42 || bytes[1] != pid || bytes[2] != 0x00)
        return -1;
    int present = count - 3;
    if (present > size)
        present = size;
    std::memcpy(data, bytes + 3, static_cast<std::size_t>(present));
    return present;
}

void format_frame_value(const char *answer, const SensorEntry *entry, char *out,
                        std::size_t out_size)
{
    unsigned char data[4];
    const int wanted = entry->data_bytes < 4 ? entry->data_bytes : 4;
    const int count = frame_answer_data(answer, sensor_pid(entry), data, wanted);
    if (count <= 0) {
        std::snprintf(out, out_size, "%s", NOT_AVAILABLE);
        return;
    }
    std::uint32_t value = 0;
    for (int i = 0; i < count; i++)
        value = value << 8 | data[i];
    // The formulas take the same 32 bits as an int; the four-byte ones take
    // them apart into their unsigned halves.
    entry->formula(static_cast<int>(value), out, out_size);
}

bool frame_trouble_code(const char *answer, char code[FRAME_CODE_SIZE])
{
    code[0] = '\0';
    unsigned char data[2];
    if (frame_answer_data(answer, 0x02, data, 2) != 2)
        return false;
    const unsigned v = static_cast<unsigned>(data[0]) << 8 | data[1];
    if (v == 0)
        return false;
    std::snprintf(code, FRAME_CODE_SIZE, "%c%u%03X", "PCBU"[v >> 14], (v >> 12) & 3, v & 0xFFF);
    return true;
}

bool frame_support_mask(const char *answer, int base, unsigned char supported[32])
{
    unsigned char data[4];
    if (frame_answer_data(answer, base, data, 4) != 4)
        return false;
    for (int i = 0; i < 32; i++) {
        const int pid = base + 1 + i;
        if (pid <= 0xFF && (data[i / 8] & (0x80 >> (i % 8))))
            supported[pid / 8] = static_cast<unsigned char>(supported[pid / 8] | (1 << (pid % 8)));
    }
    return true;
}

bool pid_supported(const unsigned char supported[32], int pid)
{
    return pid >= 0 && pid <= 0xFF && (supported[pid / 8] & (1 << (pid % 8))) != 0;
}

int sensor_pid(const SensorEntry *entry)
{
    const char *command = entry->command;
    if (std::strlen(command) != 4)
        return -1;
    int high = hex_digit_value(command[2]);
    int low = hex_digit_value(command[3]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// Rewriting an answer to "07" into the form of an answer to "03".
#include "test_results/pending_codes.h"

#include <cstring>

#include "test_results/reply_message.h"

namespace {

// The output being written: lines joined by tabs, always NUL-terminated.
struct Output {
    char *text;
    size_t size;
    size_t used;
    bool overflow;
};

// Appends a line whose first two data characters become `service` when it
// is non-null; a line that does not fit sets the overflow.
void put_line(Output *out, const char *line, int length, const char *service)
{
    const size_t needed = (out->used > 0 ? 1 : 0) + static_cast<size_t>(length) + 1;
    if (out->overflow || out->used + needed > out->size) {
        out->overflow = true;
        return;
    }
    if (out->used > 0)
        out->text[out->used++] = '\t';
    std::memcpy(out->text + out->used, line, length);
    if (service != nullptr)
        std::memcpy(out->text + out->used + (line[1] == ':' ? 2 : 0), service, 2);
    out->used += length;
    out->text[out->used] = '\0';
}

bool begins_with_pending_service(const char *digits, int length)
{
    return length >= 2 && digits[0] == '4' && digits[1] == '7';
}

} // namespace

int pending_codes_as_stored(const char *reply, char *out, std::size_t out_size)
{
    if (out == nullptr || out_size == 0)
        return -1;
    out[0] = '\0';
    if (reply == nullptr)
        return 0;

    Output output = {out, out_size, 0, false};
    int kept = 0;
    // A byte-count line waits for its frame "0:" to tell whether the message
    // is kept; the frames after a kept "0:" follow it.
    const char *count_line = nullptr;
    bool in_kept_frames = false;
    for (const char *line = reply;;) {
        const int length = reply_line_length(line);
        const bool frame = is_frame_line(line, length);
        if (count_line != nullptr && frame && line[0] == '0') {
            if (begins_with_pending_service(line + 2, length - 2)) {
                put_line(&output, count_line, 3, nullptr);
                put_line(&output, line, length, "43");
                ++kept;
                in_kept_frames = true;
            }
        } else if (frame) {
            if (in_kept_frames)
                put_line(&output, line, length, nullptr);
        } else {
            in_kept_frames = false;
            if (length == 3 && all_hex_digits(line, 3)) {
                count_line = line;
            } else if (length % 2 == 0 && all_hex_digits(line, length) && begins_with_pending_service(line, length)) {
                put_line(&output, line, length, "43");
                ++kept;
            }
        }
        if (!(length == 3 && !frame && all_hex_digits(line, 3)))
            count_line = nullptr;
        if (line[length] == '\0')
            break;
        line += length + 1;
    }
    if (output.overflow) {
        out[0] = '\0';
        return -1;
    }
    return kept;
}

// Support masks, answers of several units and PIDs, learnt answer counts.
#include "live_data/sensor_requests.h"

#include "live_data/sensor_table.h"

#include <cstdio>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Appends the hex digit pairs of text[0..length) to `m`; false at a character
// that is not a digit.
bool append_hex(AnswerMessage *m, const char *text, std::size_t length)
{
    // Each pair of characters becomes one byte; bytes past MAX_MESSAGE_BYTES are still checked as
    // hex but dropped, and an odd last character is left for the length test below.
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        int high = hex_digit_value(text[i]), low = hex_digit_value(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        if (m->length < MAX_MESSAGE_BYTES)
            m->bytes[m->length++] = static_cast<std::uint8_t>(high * 16 + low);
    }
    // An odd length fails even though the pairs before it were kept: "0C1" appends 0x0C and
    // returns false.
    return length % 2 == 0;
}

// An ISO-TP message being gathered.
struct OpenMessage {
    int index;       // into Answer::messages
    int size;        // bytes announced
    int next_frame;  // number of the frame it expects, 0 to F
};

} // namespace

void read_answer(const char *reply, Answer *answer)
{
    answer->count = 0;
    OpenMessage open[MAX_ANSWER_MESSAGES];
    int open_count = 0;
    for (const char *line = reply; *line;) {
        std::size_t length = std::strcspn(line, "\t");
        // A line such as "014" announces an ISO-TP message of 0*256 + 1*16 + 4 = 20 bytes.
        const bool three_digits = length == 3 && hex_digit_value(line[0]) >= 0 &&
                                  hex_digit_value(line[1]) >= 0 && hex_digit_value(line[2]) >= 0;
        // A frame line is one hex digit and a colon, as in "0:410C1AF8".
        const bool frame = length >= 2 && line[1] == ':' && hex_digit_value(line[0]) >= 0;
        if (frame) {
            const int number = hex_digit_value(line[0]);
            // The first open message expecting this frame number takes it; a frame no open message
            // expects is dropped.
            for (int i = 0; i < open_count; i++) {
                if (open[i].next_frame != number)
                    continue;
                AnswerMessage *m = &answer->messages[open[i].index];
                append_hex(m, line + 2, length - 2);
                // Announced size 20 with frames of 7 data bytes: after frame 2 the length is 21,
                // cut back to 20.
                if (m->length > open[i].size)
                    m->length = open[i].size; // the padding of the last frame
                // Frame numbers wrap from F to 0.
                open[i].next_frame = (number + 1) & 0xF;
                if (m->length >= open[i].size)
                    open[i] = open[--open_count];
                break;
            }
        } else if (answer->count < MAX_ANSWER_MESSAGES) {
            AnswerMessage *m = &answer->messages[answer->count];
            m->length = 0;
            if (three_digits) {
                open[open_count++] = {answer->count, hex_digit_value(line[0]) * 256 +
                                                         hex_digit_value(line[1]) * 16 + hex_digit_value(line[2]),
                                      0};
                answer->count++;
            } else if (append_hex(m, line, length) && m->length > 0) {
                answer->count++;
            }
        }
        line += length;
        if (*line == '\t')
            line++;
    }
}

int pid_data_bytes(int pid)
{
    // Zero makes pid_answer_line stop reading a message at this PID.
    if (pid < 0 || pid > 0x4E)
        return 0;
    // Every multiple of 0x20 up to 0x40 (the support masks) takes four bytes.
    if (pid % 0x20 == 0 || pid == 0x01 || (pid >= 0x24 && pid <= 0x2B) ||
        (pid >= 0x34 && pid <= 0x3B) || pid == 0x41)
        return 4;
    if (pid == 0x02 || pid == 0x03 || pid == 0x0C || pid == 0x10 || (pid >= 0x14 && pid <= 0x1B) ||
        pid == 0x1F || (pid >= 0x21 && pid <= 0x23) || (pid >= 0x3C && pid <= 0x3F) ||
        (pid >= 0x42 && pid <= 0x44) || pid == 0x4D || pid == 0x4E)
        return 2;
    // Any other PID in range, such as 0x05, takes one byte.
    return 1;
}

bool pid_answer_line(const Answer &answer, const std::uint8_t *asked, int asked_count, int pid,
                     char *line, std::size_t line_size)
{
    for (int k = 0; k < answer.count; k++) {
        const AnswerMessage &m = answer.messages[k];
        if (m.length < 1 || m.bytes[0] != 0x41)
            continue;
        // The PIDs present follow in the order asked; a PID left out by the
        // unit is simply not there.
        int at = 1;
        // Example: bytes 41 0C 1A F8 0D 32 with asked {0C, 0D}: 0C at 1 takes two bytes, so `at`
        // moves to 4, and 0D at 4 takes one byte, ending at 6.
        for (int i = 0; i < asked_count && at < m.length; i++) {
            // A PID that is not at the current position is skipped without moving `at`.
            if (m.bytes[at] != asked[i])
                continue;
            const int size = pid_data_bytes(asked[i]);
            if (size == 0 || at + 1 + size > m.length)
                break; // a length we cannot tell: nothing after it is sure
            if (asked[i] == pid) {
                int n = std::snprintf(line, line_size, "41%02X", pid);
                for (int b = 0; b < size && n > 0 && static_cast<std::size_t>(n) < line_size; b++)
                    n += std::snprintf(line + n, line_size - n, "%02X", m.bytes[at + 1 + b]);
                return true;
            }
            at += 1 + size;
        }
    }
    return false;
}

// ---- Support masks --------------------------------------------------------------

bool note_support_masks(PidSupport *support, int base, const char *reply)
{
    Answer answer;
    read_answer(reply, &answer);
    bool found = false;
    for (int k = 0; k < answer.count; k++) {
        const AnswerMessage &m = answer.messages[k];
        // A usable mask line has the service byte, the echoed base and four mask bytes.
        if (m.length < 6 || m.bytes[0] != 0x41 || m.bytes[1] != base)
            continue;
        const std::uint32_t mask = static_cast<std::uint32_t>(m.bytes[2]) << 24 |
                                   static_cast<std::uint32_t>(m.bytes[3]) << 16 |
                                   static_cast<std::uint32_t>(m.bytes[4]) << 8 | m.bytes[5];
        // Masks of several units are ORed together.
        support->masks[base / 0x20] |= mask;
        found = true;
    }
    if (found) {
        // Only a base some unit answered counts as asked, and only base 0 makes the support known.
        support->asked[base / 0x20] = true;
        if (base == 0)
            support->known = true;
    }
    return found;
}

bool next_mask_wanted(const PidSupport &support, int base)
{
    // The lowest mask bit stands for PID base + 0x20; base 0x60 is the last of the four masks.
    return base < 0x60 && support.asked[base / 0x20] && (support.masks[base / 0x20] & 1u);
}

bool pid_supported(const PidSupport &support, int pid)
{
    // Mask PIDs themselves, and any PID while support is unknown, are always worth asking.
    if (!support.known || pid % 0x20 == 0)
        return true;
    const int range = (pid - 1) / 0x20;
    if (range > 3 || !support.asked[range])
        return false;
    // PID 0x0C: range 0, bit 31 - 11 = 20; PID 0x21: range 1, bit 31.
    const int bit = 31 - (pid - range * 0x20 - 1);
    return (support.masks[range] >> bit) & 1u;
}

// ---- The chip ---------------------------------------------------------------------

bool chip_takes_counts(const char *ati_reply)
{
    const char *v = std::strstr(ati_reply, "v");
    int major = 0, minor = 0;
    // Each "v" is tried in turn until one reads as major.minor: "v1.2" gives false, "v2.1" true.
    for (; v != nullptr; v = std::strstr(v + 1, "v"))
        if (std::sscanf(v, "v%d.%d", &major, &minor) == 2)
            return major > 1 || (major == 1 && minor >= 3);
    return true;
}

bool protocol_is_iso_can(const char *dpn_reply)
{
    const char *p = dpn_reply;
    if (*p == 'A' || *p == 'a')
        p++;
    // Only a single digit 6 to 9, after an optional leading A, ending the line: "A6" is true, "5"
    // false.
    return *p >= '6' && *p <= '9' && (p[1] == '\0' || p[1] == '\t');
}

// ---- Learnt answer counts ---------------------------------------------------------

namespace {

struct LearntCount {
    char request[24];
    int answers;
    Clock::time_point learnt_at;
};

LearntCount learnt[LEARNT_COUNTS];
int next_slot = 0;

LearntCount *find_learnt(const char *request)
{
    // A slot holding zero answers counts as empty.
    for (LearntCount &l : learnt)
        if (l.answers > 0 && std::strcmp(l.request, request) == 0)
            return &l;
    return nullptr;
}

} // namespace

int learnt_answer_count(const char *request, Clock::time_point now)
{
    const LearntCount *l = find_learnt(request);
    // A count whose last plain answer is older than ANSWER_COUNT_RELEARN_MS gives 0, so the
    // request goes out plain.
    if (l == nullptr || now - l->learnt_at > std::chrono::milliseconds(ANSWER_COUNT_RELEARN_MS))
        return 0;
    return l->answers;
}

void learn_answer_count(const char *request, int sent_with, int answers, Clock::time_point now)
{
    LearntCount *l = find_learnt(request);
    // Counts outside 1 to 15 do not fit the single count digit and clear any count learnt.
    if (answers < 1 || answers > 15) {
        if (l != nullptr)
            l->answers = 0; // asked plain next time
        return;
    }
    // A counted answer tells only that no fewer came; plain ones tell all.
    if (sent_with > 0 && answers >= sent_with && l != nullptr)
        return;
    // A new request takes the next slot in turn, overwriting whatever request held it.
    if (l == nullptr) {
        l = &learnt[next_slot];
        next_slot = (next_slot + 1) % LEARNT_COUNTS;
        std::snprintf(l->request, sizeof l->request, "%s", request);
    }
    l->answers = answers;
    // Only a plain answer restarts the relearn timer.
    if (sent_with == 0)
        l->learnt_at = now;
}

void forget_answer_counts()
{
    // next_slot is not reset, so slots keep being reused in the same rotation.
    for (LearntCount &l : learnt)
        l.answers = 0;
}

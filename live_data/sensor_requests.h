// What the sensor polling engine knows about the car and the chip, and the
// small pure pieces it builds its requests and reads their answers with:
// the support masks of mode 01, the answers of several units and of several
// PIDs in one request (single frames or ISO-TP messages, headers off), the
// number of answers a request gets, the chip's version and protocol.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

enum {
    // PIDs a request may ask for at once on a CAN car.
    MAX_PIDS_PER_REQUEST = 6,
    // Messages (one per answering unit) an answer is read into.
    MAX_ANSWER_MESSAGES = 8,
    MAX_MESSAGE_BYTES = 64
};

// One unit's message: its bytes from the service byte on ("41 0C 1A F8 ...").
struct AnswerMessage {
    int length;
    std::uint8_t bytes[MAX_MESSAGE_BYTES];
};

struct Answer {
    int count; // messages read
    AnswerMessage messages[MAX_ANSWER_MESSAGES];
};

// Reads a normalised reply (hex digits, lines joined by tabs) into its
// messages: a line of three hex digits opens an ISO-TP message of that many
// bytes, whose frames follow as "0:", "1:" ... (frames of two units may
// interleave: a frame goes to the open message that expects its number);
// any other line is one message on its own.
void read_answer(const char *reply, Answer *answer);

// The data bytes J1979 gives mode 01 PID `pid` (0 when unknown to us).
int pid_data_bytes(int pid);

// The data of `pid` in the first message that carries it, as the normalised
// line of a one-PID answer ("41", the PID, its data bytes in hex) written
// into `line`. The PIDs of a message stand in the order asked, each followed
// by its data; `asked` lists them. False when no message carries the PID.
bool pid_answer_line(const Answer &answer, const std::uint8_t *asked, int asked_count, int pid,
                     char *line, std::size_t line_size);

// ---- Support masks --------------------------------------------------------------

struct PidSupport {
    bool known;                // some unit answered 0100
    std::uint32_t masks[4];    // of 0100, 0120, 0140, 0160, all units together
    bool asked[4];             // the mask was asked and answered
};

// Adds the masks of every answer line "41 00 ..." (or 20, 40, 60) of a
// normalised reply to `support`. False when no line carried mask `base`.
bool note_support_masks(PidSupport *support, int base, const char *reply);
// Whether the next mask after `base` is to be asked: some unit sets the bit
// of PID base + 0x20.
bool next_mask_wanted(const PidSupport &support, int base);
// Whether mode 01 PID `pid` is worth asking: support unknown, or a unit says
// it has it.
bool pid_supported(const PidSupport &support, int pid);

// ---- The chip ---------------------------------------------------------------------

// From the answer to "ATI" ("ELM327 v1.5"): whether the chip knows the
// response count digit (v1.3 and later). True when the answer tells nothing.
bool chip_takes_counts(const char *ati_reply);
// From the answer to "ATDPN" ("6", "A6"): whether the protocol is ISO
// 15765-4 CAN (6 to 9).
bool protocol_is_iso_can(const char *dpn_reply);

// ---- Learnt answer counts ---------------------------------------------------------

// How many answers a request gets, learnt from its plain answers. A count is
// asked again without the digit after ANSWER_COUNT_RELEARN_MS, so that a unit
// that starts answering later is counted.
enum { ANSWER_COUNT_RELEARN_MS = 30000, LEARNT_COUNTS = 64 };

// The count to send `request` with (0: send it plain, to learn).
int learnt_answer_count(const char *request, std::chrono::steady_clock::time_point now);
// Notes that `request` got `answers` messages (sent with count `sent_with`,
// 0 when plain).
void learn_answer_count(const char *request, int sent_with, int answers,
                        std::chrono::steady_clock::time_point now);
// Forgets every count (the car may have changed).
void forget_answer_counts();

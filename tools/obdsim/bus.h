// bus.h - the buses a car may have, one entry each: how the chip prints a
// unit's message on that bus and what the bus itself costs in time.
//
// A further bus is one more Bus value in bus.cpp; nothing else changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How the chip prints data: "ath", "ats", "atcaf".
struct Format {
    bool headers = false, spaces = true, auto_format = true;
};

// Times of a bus, in seconds, as a typical car on it shows them.
struct BusTimes {
    double response;      // from the end of a request to the first answer (P2)
    double request_byte;  // each byte of a request on the bus
    int request_overhead; // bytes a request carries besides its data (header, checksum)
    double answer_byte;   // each byte of an answer on the bus (a CAN frame is 8 bytes)
    double frame_gap;     // between the frames of one message (flow control, separation)
    double next_unit;     // a further unit answers this much after the one before
    double spacing;       // from the last answer to the next request at least (P3)
    double init;          // the wake-up of the bus before the first request (five-baud init)
    double search;        // the chip's search that finds this bus after a reset
};

struct Bus {
    const char *name;      // as --protocol names it
    int protocol;          // the chip's protocol number
    BusTimes times;
    // The lines the chip prints for one unit's message (service byte first).
    void (*message_lines)(const Format &f, int unit, const std::vector<uint8_t> &message, std::vector<std::string> &lines);
};

extern const Bus CAN_BUS;   // ISO 15765-4 CAN, 11 bit, 500 kbit/s
extern const Bus KLINE_BUS; // ISO 9141-2

// Bytes as hexadecimal pairs, each followed by a blank when f.spaces, as a
// real chip prints them ("41 0C 1A F8 ": the line ends in a blank too).
std::string hex_bytes(const Format &f, const uint8_t *bytes, size_t n);
std::string hex_bytes(const Format &f, const std::vector<uint8_t> &bytes);

// A message as CAN frames of eight bytes padded with 00: a single frame
// (length, data) or a first frame (1L LL, six bytes) and consecutive frames
// (2N, seven bytes).
std::vector<std::vector<uint8_t>> can_frames(const std::vector<uint8_t> &message);

// bus.cpp - framing of CAN and K-line messages as the chip prints them.
#include "bus.h"

#include "vehicle.h"

#include <algorithm>
#include <cstdio>

namespace {

//   CAN, headers on:  "7E8 10 0A 43 04 01 25 03 00 " - the ID and all eight bytes
//   CAN, auto-format off: the eight bytes
//   CAN, headers off: the data of a single frame; for more, the byte count
//                     ("00A"), then "0: " and six bytes, "1: " and seven...
void can_message_lines(const Format &f, int unit, const std::vector<uint8_t> &message, std::vector<std::string> &lines)
{
    std::vector<std::vector<uint8_t>> frames = can_frames(message);
    char text[16];
    for (size_t i = 0; i < frames.size(); i++) {
        const std::vector<uint8_t> &frame = frames[i];
        if (f.headers) {
            snprintf(text, sizeof text, f.spaces ? "%03X " : "%03X", unit_can_id(unit));
            lines.push_back(text + hex_bytes(f, frame));
        } else if (!f.auto_format) {
            lines.push_back(hex_bytes(f, frame));
        } else if (frames.size() == 1) {
            lines.push_back(hex_bytes(f, frame.data() + 1, frame[0]));
        } else {
            if (i == 0) {
                snprintf(text, sizeof text, "%03zX", message.size());
                lines.push_back(text);
            }
            snprintf(text, sizeof text, f.spaces ? "%zX: " : "%zX:", i & 0x0F);
            lines.push_back(text + (i == 0 ? hex_bytes(f, frame.data() + 2, 6) : hex_bytes(f, frame.data() + 1, 7)));
        }
    }
}

// K-line: "48 6B 10" and the checksum around the data with headers on.
void kline_message_lines(const Format &f, int unit, const std::vector<uint8_t> &message, std::vector<std::string> &lines)
{
    std::vector<uint8_t> frame = {0x48, 0x6B, unit_kline_address(unit)};
    frame.insert(frame.end(), message.begin(), message.end());
    uint8_t sum = 0;
    for (uint8_t b : frame)
        sum = (uint8_t)(sum + b);
    frame.push_back(sum);
    lines.push_back(f.headers ? hex_bytes(f, frame) : hex_bytes(f, message));
}

} // namespace

// CAN at 500 kbit/s: a frame of about 110 bits takes 0.22 ms; the chip's
// flow control and the unit's separation time put 2 ms between the frames
// of a long message.
const Bus CAN_BUS = {"can", 6, {0.010, 0.0, 0, 0.00004, 0.002, 0.001, 0.0, 0.0, 1.5}, can_message_lines};
// K-line at 10.4 kbit/s: 0.96 ms a byte, the tester's requests with 5 ms
// between bytes (P4), 55 ms from an answer to the next request (P3), and
// the five-baud wake-up of 2.5 s; the search tries the other buses first.
const Bus KLINE_BUS = {"legacy", 3, {0.040, 0.006, 4, 0.00096, 0.0, 0.010, 0.055, 2.5, 5.0}, kline_message_lines};

std::string hex_bytes(const Format &f, const uint8_t *bytes, size_t n)
{
    std::string text;
    char pair[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(pair, sizeof pair, "%02X", bytes[i]);
        text += pair;
        if (f.spaces)
            text += ' ';
    }
    return text;
}

std::string hex_bytes(const Format &f, const std::vector<uint8_t> &bytes) { return hex_bytes(f, bytes.data(), bytes.size()); }

std::vector<std::vector<uint8_t>> can_frames(const std::vector<uint8_t> &message)
{
    std::vector<std::vector<uint8_t>> frames;
    size_t n = message.size();
    if (n <= 7) {
        frames.push_back({(uint8_t)n});
        frames.back().insert(frames.back().end(), message.begin(), message.end());
    } else {
        frames.push_back({(uint8_t)(0x10 | (n >> 8 & 0x0F)), (uint8_t)(n & 0xFF)});
        frames.back().insert(frames.back().end(), message.begin(), message.begin() + 6);
        for (size_t at = 6, seq = 1; at < n; at += 7, seq++) {
            frames.push_back({(uint8_t)(0x20 | (seq & 0x0F))});
            frames.back().insert(frames.back().end(), message.begin() + (long)at, message.begin() + (long)std::min(n, at + 7));
        }
    }
    for (std::vector<uint8_t> &f : frames)
        f.resize(8, 0x00);
    return frames;
}

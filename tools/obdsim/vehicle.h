// vehicle.h - the simulated car behind obdsim's interface box.
//
// A car that idles for a while and then drives the same city cycle again and
// again: every live value is a function of the seconds since obdsim started,
// so two requests at the same moment agree (rpm, speed, load and throttle go
// together; the coolant warms up; the O2 sensors switch once the fuel system
// has gone to closed loop). The only state is the stored trouble codes, the
// MIL and the moment they were last cleared.
//
// Answers are lines of upper-case hexadecimal byte pairs separated by blanks
// ("41 0C 1A F8"), one line per answering control unit, without line ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum { MAX_STORED_CODES = 127 }; // the count in PID 01 has seven bits
enum { MAX_ECUS = 8 };

struct Vehicle {
    std::vector<uint16_t> codes; // stored trouble codes, two-byte form
    bool mil = false;            // malfunction indicator lamp
    int ecus = 1;                // control units answering every request
    double cleared_at = -1;      // seconds at the last "04", or -1 if never
};

// "P0125" -> 0x0125, "U0101" -> 0xC101: letter in bits 15-14 (P, C, B, U),
// first digit 0-3 in bits 13-12, three hexadecimal digits below. Letters and
// hex digits of either case. Returns false for anything else.
bool parse_trouble_code(const char *text, uint16_t *code);

// Answers an OBD request of n bytes at t seconds after start. Returns the
// reply lines; a request the car does not answer gives the one line "NO DATA".
// "04" changes the vehicle (codes and MIL cleared).
std::vector<std::string> answer_obd_request(Vehicle &car, const uint8_t *request,
                                            size_t n, double t);

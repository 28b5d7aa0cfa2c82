// vehicle.h - the simulated car behind obdsim's interface chip.
//
// A car that idles for a while and then drives the same city cycle again and
// again: every live value is a function of the seconds since obdsim started,
// so two requests at the same moment agree (rpm, speed, load and throttle go
// together; the coolant warms up; the O2 sensors switch once the fuel system
// has gone to closed loop). The state is the trouble codes, the MIL and the
// moment they were last cleared.
//
// Control units: unit 0 is the engine (CAN response ID 7E8, K-line address
// 10), unit 1 the transmission (7E9, 18), further units 7EA... answer only
// "0100". Each answer is a list of messages (service byte first, no framing);
// the interface chip frames them for the car's protocol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum { MAX_STORED_CODES = 127 }; // the count in PID 01 has seven bits
enum { MAX_ECUS = 8 };
enum { UNITS_WITH_CODES = 2 };   // the engine and the transmission store codes
enum { VIN_LENGTH = 17 };

struct UnitCode {
    int unit;      // 0 = engine, 1 = transmission
    uint16_t code; // two-byte form
};

struct Vehicle {
    bool can = true;                 // ISO 15765-4 CAN; false: ISO 9141-2
    int ecus = 1;                    // control units on the bus
    std::vector<UnitCode> codes;     // stored (mode 03)
    std::vector<UnitCode> pending;   // pending (mode 07)
    std::vector<UnitCode> permanent; // permanent (mode 0A): survive "04"
    bool mil = false;                // malfunction indicator lamp
    double cleared_at = -1;          // seconds at the last "04", or -1 if never
    uint32_t not_ready = 0;          // monitors not complete (monitor_bit() of each)
    std::string vin = "1QV4B2EC7PF000117";
};

struct UnitAnswer {
    int unit;
    std::vector<std::vector<uint8_t>> messages;
};

// "P0125" -> 0x0125, "U0101" -> 0xC101: letter in bits 15-14 (P, C, B, U),
// first digit 0-3 in bits 13-12, three hexadecimal digits below. Letters and
// hex digits of either case. Returns false for anything else.
bool parse_trouble_code(const char *text, uint16_t *code);

uint16_t unit_can_id(int unit);        // 7E8 + unit
uint8_t unit_kline_address(int unit);  // source address in a K-line header

// Answers an OBD request of n bytes at t seconds after start: the units that
// answer, in the order their answers reach the bus. Empty when none does.
// "04" changes the vehicle (codes, freeze frame and MIL cleared). On CAN a
// service 01 request may ask for up to six PIDs: one message a unit with
// those it supports. Service 02 needs its frame number: without it a unit
// that stores codes refuses ("7F 02 12").
std::vector<UnitAnswer> answer_obd_request(Vehicle &car, const uint8_t *request, size_t n, double t);

// The control-module voltage (PID 42) at t seconds, in volts.
double module_volts(double t);

// monitors.h - the car's on-board monitors: the readiness bytes of PID 01,
// the test results of service 06 (CAN) and the oxygen-sensor tests of
// service 05 (K-line).
//
// Each monitor is supported or not, complete or not; a monitor's test fails
// while a trouble code of its kind is stored (P0420 fails the catalyst).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Vehicle;

// The monitor named by --not-ready ("catalyst", "o2", ...): its bit in the
// readiness mask (bits 0-2 the continuous monitors of byte B, bits 8-15 the
// others of bytes C and D), or 0 for an unknown name.
uint32_t monitor_bit(const std::string &name);

// Bytes B, C and D of PID 01 for the engine at t seconds.
uint32_t engine_readiness(const Vehicle &car, double t);

// Service 06 on CAN: "06 00/20/40..." the MID masks, "06 MID" every test
// of that monitor (MID, TID, UASID, value, minimum, maximum). False when
// the engine does not answer.
bool monitor_results(const Vehicle &car, uint8_t mid, double t, std::vector<uint8_t> &out);

// Service 05 on K-line: "05 00 SS" the TID mask of oxygen sensor SS,
// "05 TID SS" its test value, minimum and maximum. False when not answered.
bool oxygen_sensor_test(const Vehicle &car, uint8_t tid, uint8_t sensor, double t, std::vector<uint8_t> &out);

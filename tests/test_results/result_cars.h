// The cars the test-result tests play with a scripted interface.
#pragma once

#include <cstdio>
#include <string>

#include "support/scripted_car.h"

// A CAN car: the engine with catalyst and EVAP not complete, a second unit
// (the transmission) with its components only; three pending codes, which
// take the engine two frames.
inline ScriptedCar::Script can_car()
{
    return {
        {"atdpn", "A6"},
        {"0101", "41 01 81 07 65 05 \r41 01 00 04 00 00 "},
        {"07", "008\r0: 47 03 04 20 01 71 \r1: 03 00 00 00 00 00 00 \r47 00 "},
        {"0600", "46 00 C0 00 00 01 "},
        {"0620", "46 20 80 00 00 20 "},
        // Oxygen sensor B1S1: two tests in three frames.
        {"0601", "013\r0: 46 01 01 0A 0E 69 \r1: 0B B8 11 94 01 05 10 \r2: 00 48 00 00 00 96 00 "},
        {"0602", "00A\r0: 46 02 07 0A 03 34 \r1: 00 00 06 68 00 00 00 "},
        // Catalyst bank 1: oxygen storage 118 of at most 300.
        {"0621", "00A\r0: 46 21 80 24 00 76 \r1: 00 00 01 2C 00 00 00 "},
        // EVAP 0.040": pressure in signed quarters of a pascal.
        {"063b", "00A\r0: 46 3B 80 FE FF 38 \r1: FE 0C 7F FF 00 00 00 "},
    };
}

// A K-line car: no service 06, service 05 for sensor 01, one pending code.
inline ScriptedCar::Script kline_car()
{
    ScriptedCar::Script script = {
        {"atdpn", "A3"},
        {"0101", "41 01 00 07 65 00 "},
        {"07", "47 01 33 00 00 00 00 "},
        {"050001", "45 00 01 FF C0 00 00 "},
    };
    static char lines[10][32];
    for (int tid = 1; tid <= 10; ++tid) {
        // Test 05, the rich-to-lean switch time, is too slow: 0.272 s of 0.152.
        std::snprintf(lines[tid - 1], sizeof lines[0], "45 %02X 01 %02X 00 %02X ", tid,
                      tid == 5 ? 0x44 : 0x10, tid == 5 ? 0x26 : 0xF0);
        char command[8];
        std::snprintf(command, sizeof command, "05%02x01", tid);
        script[command] = lines[tid - 1];
    }
    return script;
}


// options.h - obdsim's command line: one table gives both the parsing and
// the --help text of every option.
//
// parse_options() exits with status 2 and a line on standard error for a
// wrong option, and with status 0 after printing the help text.
#pragma once

#include "vehicle.h"

#include <string>
#include <vector>

enum FaultKind { FAULT_TEXT, FAULT_DATA_ERROR_LINE, FAULT_SILENT, FAULT_GARBAGE, FAULT_REFUSED, FAULT_PENDING,
                 FAULT_LV_RESET, FAULT_BUFFER_FULL };

// The order the units' answers reach the bus.
enum Order { ENGINE_FIRST, ENGINE_LAST, INTERLEAVED };

struct FaultName {
    const char *name;
    FaultKind kind;
    const char *text; // the status line, for FAULT_TEXT and FAULT_DATA_ERROR_LINE
    const char *help;
};

struct Fault {
    const FaultName *what;
    unsigned long every; // applies to OBD requests number every, 2*every, ...; 1 = all
};

struct Options {
    std::vector<UnitCode> codes, pending;
    const char *codes_text = "", *pending_text = "";
    int mil = -1; // -1: on when codes are given
    int ecus = 1;
    bool can = true;
    long baud = 9600;
    bool strict_baud = false;
    bool real_timing = true;  // --timing real: the chip's and the car's own times; fast: none
    long latency_ms = -1;     // -1: the bus's own response time (none with --timing fast)
    long search_ms = -1;      // -1: the bus's own search time (none with --timing fast)
    bool ignition = true;     // off: no unit answers, every search fails
    uint32_t not_ready = 0;   // monitors still incomplete (monitor_bit())
    Order order = ENGINE_FIRST;
    std::string sp = "0";     // the protocol the chip keeps at power-on, as "atsp" sets it
    long tcp_port = -1;       // -1: a pseudo-terminal
    std::string vin;
    std::vector<Fault> faults;
    const char *transcript = nullptr;
    const char *link = nullptr;
    unsigned long seed = 0;
    bool seed_given = false;
};

Options parse_options(int argc, char **argv);

// Prints "obdsim: WHAT: 'VALUE' (see --help)" and exits with status 2.
[[noreturn]] void usage_error(const char *what, const char *value);

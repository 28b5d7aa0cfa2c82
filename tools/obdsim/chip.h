// chip.h - the simulated ELM327 v1.5 interface chip with a car behind it.
//
// Commands end with a carriage return; letters are case-insensitive; blanks
// and control characters inside a command are ignored. With echo on (after
// start and after "atz") the received command line comes back first. Every
// answer is its lines, each ended by a carriage return (and a line feed
// after "atl1"), then one more carriage return and the prompt '>'. AT
// commands come from one table; OBD requests go to the car, and its answers
// are framed as the car's bus puts them on the wire and as the chip prints
// them. A byte that arrives while an OBD answer is under way stops it
// ("STOPPED").
#pragma once

#include "bus.h"
#include "options.h"
#include "vehicle.h"
#include "wire.h"

#include <random>
#include <string>
#include <vector>

struct Settings {
    bool echo = true, linefeeds = false;
    Format format;
};

struct Box {
    Wire wire;
    Vehicle car;
    const Bus *bus = &CAN_BUS;
    Options options;
    Settings set;
    int protocol = 0;        // chosen with "atsp"/"attp"; 0 = automatic
    bool automatic = true;   // searches for the car's protocol
    bool connected = false;  // the protocol has been found since the last reset
    bool bus_awake = false;  // a K-line bus has had its five-baud initialisation
    int adaptive = 1;        // "at at0/1/2"
    int st = 0x32;           // "at st hh": the wait for answers in 4 ms units
    double learnt = -1;      // the car's response time the chip has seen, -1: none yet
    double bus_free_at = 0;  // when the last answer on the bus ended
    std::string last_command;
    std::string inbox;       // received bytes not acted on yet
    std::vector<double> arrivals; // when each byte of the inbox arrives at the wire's speed
    unsigned long obd_requests = 0;
    std::mt19937 random;
};

// Sets up the car and the chip from the options (exits with status 2 when
// --sp is wrong).
void set_up(Box &box, const Options &options);

// Serves the client until a stop signal.
void serve(Box &box);

// monitors.cpp - readiness, service 06 test results and service 05
// oxygen-sensor tests of the simulated engine.
#include "monitors.h"

#include "vehicle.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct MonitorName {
    const char *name;
    uint32_t bit;
};

// Bits 0-2: byte B (continuous monitors); bits 8-15: bytes C and D, as the
// spark-ignition assignment numbers them.
const MonitorName monitor_table[] = {
    {"misfire", 1u << 0},        {"fuel", 1u << 1},          {"components", 1u << 2},
    {"catalyst", 1u << 8},       {"heatedcatalyst", 1u << 9}, {"evap", 1u << 10},
    {"secondaryair", 1u << 11},  {"ac", 1u << 12},           {"o2", 1u << 13},
    {"o2heater", 1u << 14},      {"egr", 1u << 15},
};

constexpr uint32_t CONTINUOUS = 0x07;     // misfire, fuel, components: all supported
constexpr uint32_t NON_CONTINUOUS = 0xE5; // catalyst, EVAP, O2, O2 heater, EGR
constexpr double INCOMPLETE_AFTER_CLEAR = 300; // seconds the drive needs to run them again

bool code_stored(const Vehicle &car, uint16_t low, uint16_t high)
{
    return std::any_of(car.codes.begin(), car.codes.end(),
                       [=](const UnitCode &c) { return c.unit == 0 && c.code >= low && c.code <= high; });
}

// One test of service 06: the value passes when minimum <= value <= maximum;
// while a code from `fails_low` to `fails_high` is stored it reads `failed`.
struct MonitorTest {
    uint8_t mid, tid, uasid;
    uint16_t value, minimum, maximum, failed;
    uint16_t fails_low, fails_high;
};

// UASIDs: 0A volts (0.122 mV), 0B volts (1 mV), 10 milliseconds, 24 counts,
// FE pressure (0.25 Pa, signed).
const MonitorTest monitor_tests[] = {
    {0x01, 0x01, 0x0A, 3689, 3000, 4500, 3689, 0, 0},          // O2 B1S1: rich-to-lean threshold
    {0x01, 0x05, 0x10, 72, 0, 150, 410, 0x0130, 0x0134},       //          rich-to-lean switch time
    {0x01, 0x06, 0x10, 64, 0, 150, 380, 0x0130, 0x0134},       //          lean-to-rich switch time
    {0x02, 0x07, 0x0A, 820, 0, 1640, 2400, 0x0136, 0x0140},    // O2 B1S2: minimum voltage
    {0x02, 0x08, 0x0A, 6150, 4920, 8200, 6150, 0, 0},          //          maximum voltage
    {0x21, 0x80, 0x24, 118, 0, 300, 512, 0x0420, 0x0424},      // catalyst bank 1: oxygen storage
    {0x31, 0x80, 0x0B, 1420, 900, 3500, 420, 0x0400, 0x0409},  // EGR bank 1: flow (sensor volts)
    {0x3B, 0x80, 0xFE, 0xFF38, 0xFE0C, 0x7FFF, 0xFC18, 0x0440, 0x0446}, // EVAP 0.040": pressure decay
    {0x3C, 0x80, 0xFE, 0xFF60, 0xFF06, 0x7FFF, 0xFD44, 0x0455, 0x0456}, // EVAP 0.020"
    {0x41, 0x81, 0x10, 9200, 0, 30000, 42000, 0x0135, 0x0135}, // O2 heater B1S1: time to warm
    {0x42, 0x81, 0x10, 14600, 0, 40000, 52000, 0x0141, 0x0141}, // O2 heater B1S2
};

void append(std::vector<uint8_t> &out, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; i--)
        out.push_back((uint8_t)(value >> (8 * i)));
}

bool has_mid(uint8_t mid)
{
    return std::any_of(std::begin(monitor_tests), std::end(monitor_tests), [mid](const MonitorTest &m) { return m.mid == mid; });
}

// A mask of 32 MIDs or TIDs after base; its last bit says whether any
// above the next base is supported.
template <class Has> uint32_t mask_after(uint8_t base, int top, Has has)
{
    uint32_t mask = 0;
    for (int id = base + 1; id <= base + 0x20 && id <= 0xFF; id++) {
        bool on = has(id);
        for (int above = id + 1; id % 0x20 == 0 && !on && above <= top; above++)
            on = has(above);
        if (on)
            mask |= 1u << (31 - (id - base - 1));
    }
    return mask;
}

// Service 05: oxygen sensors 01 (bank 1 sensor 1) and 02 (bank 1 sensor 2),
// TIDs 01-0A; volts in 5 mV, times in 4 ms. Value, minimum, maximum.
struct OxygenTest {
    uint8_t tid;
    uint8_t value, minimum, maximum;
};

const OxygenTest oxygen_tests[] = {
    {0x01, 90, 90, 90},   // rich-to-lean threshold 0.45 V
    {0x02, 90, 90, 90},   // lean-to-rich threshold 0.45 V
    {0x03, 60, 60, 60},   // low voltage for the switch time 0.3 V
    {0x04, 120, 120, 120}, // high voltage for the switch time 0.6 V
    {0x05, 18, 0, 38},    // rich-to-lean switch time 72 ms
    {0x06, 16, 0, 38},    // lean-to-rich switch time 64 ms
    {0x07, 20, 0, 40},    // minimum voltage 0.1 V
    {0x08, 160, 150, 255}, // maximum voltage 0.8 V
    {0x09, 113, 0, 250},  // time between transitions 0.45 s
    {0x0A, 227, 0, 250},  // sensor period 0.9 s
};

} // namespace

uint32_t monitor_bit(const std::string &name)
{
    for (const MonitorName &m : monitor_table)
        if (name == m.name)
            return m.bit;
    return 0;
}

uint32_t engine_readiness(const Vehicle &car, double t)
{
    uint32_t not_ready = car.not_ready;
    if (car.cleared_at >= 0 && t - car.cleared_at < INCOMPLETE_AFTER_CLEAR)
        not_ready |= NON_CONTINUOUS << 8;
    uint32_t b = CONTINUOUS | (not_ready & CONTINUOUS) << 4;
    uint32_t c = NON_CONTINUOUS;
    uint32_t d = not_ready >> 8 & NON_CONTINUOUS;
    return b << 16 | c << 8 | d;
}

bool monitor_results(const Vehicle &car, uint8_t mid, double, std::vector<uint8_t> &out)
{
    if (mid % 0x20 == 0) {
        if (mid != 0 && !std::any_of(std::begin(monitor_tests), std::end(monitor_tests), [mid](const MonitorTest &m) { return m.mid > mid; }))
            return false;
        out.push_back(mid);
        append(out, mask_after(mid, 0xFF, [](int id) { return has_mid((uint8_t)id); }), 4);
        return true;
    }
    bool any = false;
    for (const MonitorTest &m : monitor_tests) {
        if (m.mid != mid)
            continue;
        bool failing = m.fails_high && code_stored(car, m.fails_low, m.fails_high);
        out.insert(out.end(), {m.mid, m.tid, m.uasid});
        append(out, failing ? m.failed : m.value, 2);
        append(out, m.minimum, 2);
        append(out, m.maximum, 2);
        any = true;
    }
    return any;
}

bool oxygen_sensor_test(const Vehicle &car, uint8_t tid, uint8_t sensor, double, std::vector<uint8_t> &out)
{
    if (sensor != 0x01 && sensor != 0x02)
        return false;
    if (tid == 0x00) {
        out.insert(out.end(), {tid, sensor});
        append(out, mask_after(0, 0x0A, [](int id) { return id >= 0x01 && id <= 0x0A; }), 4);
        return true;
    }
    for (const OxygenTest &o : oxygen_tests)
        if (o.tid == tid) {
            bool slow = sensor == 0x01 && (tid == 0x05 || tid == 0x06) && code_stored(car, 0x0130, 0x0134);
            out.insert(out.end(), {tid, sensor, slow ? (uint8_t)(o.maximum + 30) : o.value, o.minimum, o.maximum});
            return true;
        }
    return false;
}

// vehicle.cpp - live values, trouble codes and the answers of the simulated car.
#include "vehicle.h"

#include "monitors.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// ---- The drive ------------------------------------------------------------
// Standing at idle for IDLE_SECONDS, then cycles of CYCLE_SECONDS: 15 s
// accelerating to 90 km/h, 25 s cruising, 10 s braking, 10 s standing.

constexpr double PI = 3.14159265358979;
constexpr double IDLE_SECONDS = 20;
constexpr double CYCLE_SECONDS = 60;
constexpr double AMBIENT_C = 20;
constexpr double CLOSED_LOOP_AFTER = 30; // seconds until the O2 sensors are warm

enum Phase { STANDING, ACCELERATING, CRUISING, BRAKING };

double cycle_time(double t) { return std::fmod(t - IDLE_SECONDS, CYCLE_SECONDS); }

Phase phase(double t)
{
    if (t < IDLE_SECONDS)
        return STANDING;
    double u = cycle_time(t);
    return u < 15 ? ACCELERATING : u < 40 ? CRUISING : u < 50 ? BRAKING : STANDING;
}

double speed_kmh(double t)
{
    if (t < IDLE_SECONDS)
        return 0;
    double u = cycle_time(t);
    if (u < 15)
        return 90 * u / 15;
    if (u < 40)
        return 90 + 3 * std::sin((u - 15) * 0.5);
    if (u < 50)
        return 90 * (50 - u) / 10;
    return 0;
}

double rpm(double t)
{
    double idle = 780 + 15 * std::sin(2.1 * t);
    if (t < 60)
        idle += 250 * (1 - t / 60); // fast idle while cold
    double v = speed_kmh(t);
    if (v < 1)
        return idle;
    static const double rpm_per_kmh[] = {110, 62, 44, 35, 30}; // gears 1-5
    int gear = v < 20 ? 0 : v < 40 ? 1 : v < 60 ? 2 : v < 80 ? 3 : 4;
    return std::max(idle, v * rpm_per_kmh[gear]);
}

double load_percent(double t)
{
    switch (phase(t)) {
    case ACCELERATING: return 68 + 3 * std::sin(1.7 * t);
    case CRUISING: return 33 + 4 * std::sin(0.7 * t);
    case BRAKING: return 9;
    default: return 21 + 2 * std::sin(1.3 * t);
    }
}

double throttle_percent(double t)
{
    switch (phase(t)) {
    case ACCELERATING: return 42 + 2 * std::sin(1.7 * t);
    case CRUISING: return 21 + 2 * std::sin(0.7 * t);
    default: return 13.7;
    }
}

double pedal_percent(double t)
{
    switch (phase(t)) {
    case ACCELERATING: return 38;
    case CRUISING: return 17 + 2 * std::sin(0.7 * t);
    default: return 0;
    }
}

double coolant_c(double t) { return 90 - (90 - AMBIENT_C) * std::exp(-t / 150); }
double intake_air_c(double t) { return AMBIENT_C + 12 * (1 - std::exp(-t / 300)) - (speed_kmh(t) > 30 ? 4 : 0); }
bool closed_loop(double t) { return t >= CLOSED_LOOP_AFTER; }
bool fuel_cut(double t) { return closed_loop(t) && phase(t) == BRAKING; }

// Air-fuel ratio relative to stoichiometric, swinging around 1 in closed loop.
double lambda(double t) { return closed_loop(t) ? 1 + 0.015 * std::sin(2 * PI * 1.1 * t) : 0.93; }
double short_trim_percent(double t) { return closed_loop(t) ? 5.5 * std::sin(2 * PI * 1.1 * t + 0.4) : 0; }

// Upstream sensors switch between lean (0.1 V) and rich (0.8 V); downstream
// ones sit behind the catalyst and barely move.
double narrow_o2_volts(double t, int bank, int sensor)
{
    if (sensor > 0)
        return 0.68 + 0.04 * std::sin(0.3 * t + bank);
    if (!closed_loop(t))
        return 0.45;
    return 0.45 + 0.35 * std::tanh(4 * std::sin(2 * PI * 1.1 * t + 0.7 * bank));
}

double catalyst_c(double t, int sensor)
{
    double hot = phase(t) == STANDING ? 450 : 620;
    if (sensor > 0)
        hot *= 0.8;
    return AMBIENT_C + (hot - AMBIENT_C) * (1 - std::exp(-t / 90));
}

// A catalyst sensor reads offset degrees from the model, never below the air around it.
double catalyst_reading_c(double t, int sensor, double offset) { return std::max(AMBIENT_C, catalyst_c(t, sensor) + offset); }

double integrate_km(double from, double to)
{
    double km = 0;
    for (double s = from; s < to; s += 0.25)
        km += speed_kmh(s) * std::min(0.25, to - s) / 3600;
    return km;
}

double distance_km(double t)
{
    if (t <= IDLE_SECONDS)
        return 0;
    double cycles = std::floor((t - IDLE_SECONDS) / CYCLE_SECONDS);
    double start = IDLE_SECONDS + cycles * CYCLE_SECONDS;
    return cycles * integrate_km(IDLE_SECONDS, IDLE_SECONDS + CYCLE_SECONDS) + integrate_km(start, t);
}

// ---- Encoding -------------------------------------------------------------

uint32_t clamp_to(double x, double top) { return (uint32_t)std::lround(std::min(std::max(x, 0.0), top)); }
uint32_t byte_of(double x) { return clamp_to(x, 255); }
uint32_t word_of(double x) { return clamp_to(x, 65535); }
uint32_t percent_byte(double p) { return byte_of(p * 255 / 100); }

// The O2 PIDs come in blocks of eight from 14, 24 and 34: bank 1 sensors
// 1-4, then bank 2 sensors 1-4.
int o2_bank(uint8_t pid) { return ((pid - 0x14) & 0xF) / 4; }
int o2_sensor(uint8_t pid) { return ((pid - 0x14) & 0xF) % 4; }

// Narrow-band: volts / 0.005, then the short-term trim the sensor drives
// (0xFF for the sensors that do not take part in fuel control).
uint32_t narrow_o2(uint8_t pid, double t)
{
    int bank = o2_bank(pid), sensor = o2_sensor(pid);
    uint32_t trim = sensor == 0 ? byte_of(128 + short_trim_percent(t + 0.3 * bank) * 1.28) : 0xFF;
    return byte_of(narrow_o2_volts(t, bank, sensor) / 0.005) << 8 | trim;
}

// Wide-range: equivalence ratio * 32768, then volts * 8192 or milliamperes
// * 256 + 32768.
double sensor_lambda(uint8_t pid, double t) { return lambda(t + 0.1 * o2_bank(pid) + 0.05 * o2_sensor(pid)); }
uint32_t wide_o2_volts(uint8_t pid, double t)
{
    double l = sensor_lambda(pid, t);
    return word_of(l * 32768) << 16 | word_of((1.6 + 8 * (l - 1)) * 8192);
}
uint32_t wide_o2_current(uint8_t pid, double t)
{
    double l = sensor_lambda(pid, t);
    return word_of(l * 32768) << 16 | word_of(32768 + 20 * (l - 1) * 256);
}

double minutes_since_clear(const Vehicle &car, double t)
{
    return car.cleared_at < 0 ? 1260 + t / 60 : (t - car.cleared_at) / 60;
}

double km_since_clear(const Vehicle &car, double t)
{
    return car.cleared_at < 0 ? 2150 + distance_km(t) : distance_km(t) - distance_km(car.cleared_at);
}

size_t codes_of(const std::vector<UnitCode> &codes, int unit)
{
    return (size_t)std::count_if(codes.begin(), codes.end(), [unit](const UnitCode &c) { return c.unit == unit; });
}

// PID 01 of one unit: its MIL request and code count, then its monitors.
uint32_t monitor_status(const Vehicle &car, int unit, double t)
{
    size_t stored = codes_of(car.codes, unit);
    uint32_t count = (uint32_t)std::min<size_t>(stored, MAX_STORED_CODES);
    bool mil = car.mil && (unit == 0 || stored > 0);
    uint32_t a = (mil ? 0x80 : 0) | count;
    if (unit != 0)
        return a << 24 | 0x04 << 16; // components: supported and complete
    return a << 24 | engine_readiness(car, t);
}

typedef uint32_t (*PidValue)(const Vehicle &car, uint8_t pid, double t);

struct PidEntry {
    uint8_t pid;
    uint8_t bytes; // data bytes of the answer, 1 to 4
    PidValue value;
};

#define PID(p, n, expr) {p, n, [](const Vehicle &car, uint8_t pid, double t) -> uint32_t { (void)car; (void)pid; (void)t; return expr; }}

const PidEntry pid_table[] = {
    PID(0x01, 4, monitor_status(car, 0, t)),
    PID(0x03, 2, (closed_loop(t) ? (fuel_cut(t) ? 0x04u : 0x02u) : 0x01u) << 8), // one fuel system
    PID(0x04, 1, percent_byte(load_percent(t))),
    PID(0x05, 1, byte_of(coolant_c(t) + 40)),
    // Fuel trims: one byte each, as a car with two banks sends them.
    PID(0x06, 1, byte_of(128 + short_trim_percent(t) * 1.28)),
    PID(0x07, 1, byte_of(128 + 2.3 * 1.28)),
    PID(0x08, 1, byte_of(128 + short_trim_percent(t + 0.3) * 1.28)),
    PID(0x09, 1, byte_of(128 - 1.6 * 1.28)),
    PID(0x0A, 1, byte_of(300.0 / 3)),
    PID(0x0B, 1, byte_of(20 + 0.8 * load_percent(t))),
    PID(0x0C, 2, word_of(rpm(t) * 4)),
    PID(0x0D, 1, byte_of(speed_kmh(t))),
    PID(0x0E, 1, byte_of(128 + 2 * (phase(t) == STANDING ? 8 : 15 + 10 * (1 - load_percent(t) / 100)))),
    PID(0x0F, 1, byte_of(intake_air_c(t) + 40)),
    PID(0x10, 2, word_of(rpm(t) * load_percent(t) * 0.0002 * 100)),
    PID(0x11, 1, percent_byte(throttle_percent(t))),
    PID(0x12, 1, t < 40 ? 0x01u : 0x04u), // secondary air upstream while cold, then off
    PID(0x13, 1, 0xFFu), // O2 sensors present: both banks, sensors 1-4, as the O2 PIDs below
    PID(0x14, 2, narrow_o2(pid, t)),
    PID(0x15, 2, narrow_o2(pid, t)),
    PID(0x16, 2, narrow_o2(pid, t)),
    PID(0x17, 2, narrow_o2(pid, t)),
    PID(0x18, 2, narrow_o2(pid, t)),
    PID(0x19, 2, narrow_o2(pid, t)),
    PID(0x1A, 2, narrow_o2(pid, t)),
    PID(0x1B, 2, narrow_o2(pid, t)),
    PID(0x1C, 1, 3u), // OBD and OBD II
    PID(0x1E, 1, 0u), // PTO not active
    PID(0x1F, 2, word_of(t)),
    PID(0x21, 2, word_of(car.mil ? 12 + distance_km(t) : 0)),
    PID(0x22, 2, word_of((300 + 0.5 * load_percent(t)) / 0.079)),
    PID(0x23, 2, word_of((4000 + 60 * load_percent(t)) / 10)),
    PID(0x24, 4, wide_o2_volts(pid, t)),
    PID(0x25, 4, wide_o2_volts(pid, t)),
    PID(0x26, 4, wide_o2_volts(pid, t)),
    PID(0x27, 4, wide_o2_volts(pid, t)),
    PID(0x28, 4, wide_o2_volts(pid, t)),
    PID(0x29, 4, wide_o2_volts(pid, t)),
    PID(0x2A, 4, wide_o2_volts(pid, t)),
    PID(0x2B, 4, wide_o2_volts(pid, t)),
    PID(0x2C, 1, percent_byte(phase(t) == CRUISING ? 18 + 4 * std::sin(0.4 * t) : 0)),
    PID(0x2D, 1, byte_of(128 + (phase(t) == CRUISING ? 3 * std::sin(0.9 * t) : 0))),
    PID(0x2E, 1, percent_byte(closed_loop(t) ? 25 + 12 * std::sin(0.05 * t) : 0)),
    PID(0x2F, 1, percent_byte(62 - 2 * t / 3600)),
    PID(0x30, 1, car.cleared_at < 0 ? 14u : 0u),
    PID(0x31, 2, word_of(km_since_clear(car, t))),
    PID(0x32, 2, word_of((120 + 40 * std::sin(0.1 * t)) * 4)),
    PID(0x33, 1, 101u),
    PID(0x34, 4, wide_o2_current(pid, t)),
    PID(0x35, 4, wide_o2_current(pid, t)),
    PID(0x36, 4, wide_o2_current(pid, t)),
    PID(0x37, 4, wide_o2_current(pid, t)),
    PID(0x38, 4, wide_o2_current(pid, t)),
    PID(0x39, 4, wide_o2_current(pid, t)),
    PID(0x3A, 4, wide_o2_current(pid, t)),
    PID(0x3B, 4, wide_o2_current(pid, t)),
    // Catalyst temperatures: (degrees C + 40) * 10; sensor 1 ahead of sensor 2.
    PID(0x3C, 2, word_of((catalyst_reading_c(t, 0, 0) + 40) * 10)),
    PID(0x3D, 2, word_of((catalyst_reading_c(t, 0, -15) + 40) * 10)),
    PID(0x3E, 2, word_of((catalyst_reading_c(t, 1, 0) + 40) * 10)),
    PID(0x3F, 2, word_of((catalyst_reading_c(t, 1, -10) + 40) * 10)),
    PID(0x42, 2, word_of(module_volts(t) * 1000)),
    PID(0x43, 2, word_of(load_percent(t) * 0.9 * 255 / 100)),
    PID(0x44, 2, word_of((closed_loop(t) ? 1.0 : 0.93) * 32768)),
    PID(0x45, 1, percent_byte(throttle_percent(t) - 8)),
    PID(0x46, 1, byte_of(AMBIENT_C + 40)),
    PID(0x47, 1, percent_byte(throttle_percent(t) + 2)),
    PID(0x48, 1, percent_byte(throttle_percent(t) + 1)),
    PID(0x49, 1, percent_byte(15 + 0.7 * pedal_percent(t))),
    PID(0x4A, 1, percent_byte(7 + 0.35 * pedal_percent(t))),
    PID(0x4B, 1, percent_byte(15 + 0.7 * pedal_percent(t))),
    PID(0x4C, 1, percent_byte(throttle_percent(t) - 5)),
    PID(0x4D, 2, word_of(car.mil ? 37 + t / 60 : 0)),
    PID(0x4E, 2, word_of(minutes_since_clear(car, t))),
};

#undef PID

const PidEntry *find_pid(uint8_t pid)
{
    for (const PidEntry &e : pid_table)
        if (e.pid == pid)
            return &e;
    return nullptr;
}

// ---- The units --------------------------------------------------------------

// The transmission unit's own mode 01 PIDs besides the masks.
const uint8_t transmission_pids[] = {0x01, 0x0D, 0x1C};
// The moment each unit stored its first code, in the seconds of the drive
// (before obdsim started: the frame never follows the live values): the
// engine's while cruising, warm and in closed loop, the transmission's
// while accelerating.
const double freeze_frame_moment[UNITS_WITH_CODES] = {97, 85};

bool in(const uint8_t *list, size_t n, uint8_t pid) { return std::find(list, list + n, pid) != list + n; }

// PIDs of one unit other than the masks.
bool unit_has_pid(int unit, uint8_t pid)
{
    if (unit == 0)
        return find_pid(pid) != nullptr;
    if (unit == 1)
        return in(transmission_pids, sizeof transmission_pids, pid);
    return false;
}

// Bit 31 stands for PID base+1, bit 0 for PID base+32; a mask bit is also
// set when the unit answers any PID above the next mask.
template <class Has> uint32_t pid_mask(uint8_t base, Has has)
{
    uint32_t mask = 0;
    for (int p = base + 1; p <= base + 0x20 && p <= 0xFF; p++) {
        bool on = has((uint8_t)p);
        if (p % 0x20 == 0)
            for (int q = p + 1; q <= 0xFF && !on; q++)
                on = has((uint8_t)q);
        if (on)
            mask |= 1u << (31 - (p - base - 1));
    }
    return mask;
}

// A mask PID is answered when it is 00 or when some PID above it is.
template <class Has> bool mask_answered(uint8_t base, Has has)
{
    if (base == 0)
        return true;
    for (int q = base + 1; q <= 0xFF; q++)
        if (has((uint8_t)q))
            return true;
    return false;
}

void append_value(std::vector<uint8_t> &out, uint32_t value, int count)
{
    for (int i = 0; i < count; i++)
        out.push_back((uint8_t)(value >> (8 * (count - 1 - i))));
}

// The data bytes of a mode 01 PID of a unit (no service byte, no PID), or
// false when the unit does not answer it.
bool live_value(const Vehicle &car, int unit, uint8_t pid, double t, std::vector<uint8_t> &out)
{
    if (pid % 0x20 == 0) {
        auto has = [unit](uint8_t p) { return unit_has_pid(unit, p); };
        if (!mask_answered(pid, has))
            return false;
        append_value(out, pid_mask(pid, has), 4);
        return true;
    }
    if (!unit_has_pid(unit, pid))
        return false;
    const PidEntry *e = find_pid(pid);
    uint32_t value = pid == 0x01 ? monitor_status(car, unit, t) : e->value(car, pid, t);
    append_value(out, value, e->bytes);
    return true;
}

// ---- Trouble codes and freeze frame ----------------------------------------

std::vector<uint16_t> unit_codes(const std::vector<UnitCode> &codes, int unit)
{
    std::vector<uint16_t> mine;
    for (const UnitCode &c : codes)
        if (c.unit == unit)
            mine.push_back(c.code);
    return mine;
}

// CAN: the service byte, the count and every code in one message.
// K-line: the service byte and three codes a message, padded with 0000; a
// unit without codes still answers one message of zeros.
std::vector<std::vector<uint8_t>> code_messages(bool can, uint8_t service, const std::vector<uint16_t> &codes)
{
    std::vector<std::vector<uint8_t>> messages;
    if (can) {
        std::vector<uint8_t> m = {service, (uint8_t)codes.size()};
        for (uint16_t c : codes)
            append_value(m, c, 2);
        messages.push_back(m);
        return messages;
    }
    size_t i = 0;
    do {
        std::vector<uint8_t> m = {service};
        for (int k = 0; k < 3; k++, i++)
            append_value(m, i < codes.size() ? codes[i] : 0, 2);
        messages.push_back(m);
    } while (i < codes.size());
    return messages;
}

// Every PID of the unit but the readiness (PID 01), and PID 02, the code.
bool freeze_pid(int unit, uint8_t pid) { return pid == 0x02 || (pid != 0x01 && unit_has_pid(unit, pid)); }

// Mode 02: "42 PID 00" and the data of the frame stored with the unit's
// first code, as the car was then. PID 02 names that code (0000 when there
// is none).
bool freeze_frame_value(const Vehicle &car, int unit, uint8_t pid, std::vector<uint8_t> &out)
{
    std::vector<uint16_t> mine = unit_codes(car.codes, unit);
    if (pid % 0x20 == 0) {
        auto has = [unit](uint8_t p) { return freeze_pid(unit, p); };
        if (!mask_answered(pid, has))
            return false;
        append_value(out, pid_mask(pid, has), 4);
        return true;
    }
    if (pid == 0x02) {
        append_value(out, mine.empty() ? 0 : mine[0], 2);
        return true;
    }
    if (mine.empty() || !freeze_pid(unit, pid))
        return false;
    const PidEntry *e = find_pid(pid);
    append_value(out, e->value(car, pid, freeze_frame_moment[unit]), e->bytes);
    return true;
}

// Mode 01 with up to six PIDs (CAN): each supported PID and its data, in
// the order asked; false when the unit supports none of them.
bool live_values(const Vehicle &car, int unit, const uint8_t *pids, size_t n, double t, std::vector<uint8_t> &out)
{
    if (n == 1)
        return live_value(car, unit, pids[0], t, out);
    for (size_t i = 0; i < n; i++) {
        std::vector<uint8_t> data;
        if (live_value(car, unit, pids[i], t, data)) {
            out.push_back(pids[i]);
            out.insert(out.end(), data.begin(), data.end());
        }
    }
    return !out.empty();
}

// ---- Vehicle information (mode 09) -----------------------------------------

struct InfoText {
    int unit;
    uint8_t pid;
    const char *text; // an ECU name is its acronym, a zero byte, '-' and the name
    size_t length;    // of the text
    size_t bytes;     // padded with zeros to this length
};

const InfoText info_texts[] = {
    {0, 0x04, "QV-ENG-CAL-00517", 16, 16},
    {0, 0x0A, "ECM\0-EngineControl", 18, 20},
    {1, 0x04, "QV-TCM-CAL-00203", 16, 16},
    {1, 0x0A, "TCM\0-TransmissionCtl", 20, 20},
};

// The text of a mode 09 PID, or false when the unit has none.
bool info_text(const Vehicle &car, int unit, uint8_t pid, std::vector<uint8_t> &out)
{
    if (unit == 0 && pid == 0x02) {
        out.assign(car.vin.begin(), car.vin.end());
        return true;
    }
    for (const InfoText &i : info_texts)
        if (i.unit == unit && i.pid == pid) {
            out.assign(i.bytes, 0);
            for (size_t k = 0; k < i.length; k++)
                out[k] = (uint8_t)i.text[k];
            return true;
        }
    return false;
}

// K-line cars also give the number of messages of the VIN (01) and of the
// calibration IDs (03).
bool unit_has_info(const Vehicle &car, int unit, uint8_t pid)
{
    std::vector<uint8_t> text;
    if (!car.can && (pid == 0x01 || pid == 0x03))
        return info_text(car, unit, (uint8_t)(pid + 1), text);
    return info_text(car, unit, pid, text);
}

std::vector<std::vector<uint8_t>> info_messages(const Vehicle &car, int unit, uint8_t pid)
{
    std::vector<std::vector<uint8_t>> messages;
    std::vector<uint8_t> text;
    if (pid == 0x00) {
        if (unit >= UNITS_WITH_CODES)
            return messages;
        std::vector<uint8_t> m = {0x49, 0x00};
        append_value(m, pid_mask(0, [&car, unit](uint8_t p) { return unit_has_info(car, unit, p); }), 4);
        messages.push_back(m);
    } else if (!car.can && (pid == 0x01 || pid == 0x03)) {
        if (info_text(car, unit, (uint8_t)(pid + 1), text))
            messages.push_back({0x49, pid, (uint8_t)((text.size() + 3) / 4)});
    } else if (info_text(car, unit, pid, text)) {
        if (car.can) { // one message: the item count, then the text
            std::vector<uint8_t> m = {0x49, pid, 0x01};
            m.insert(m.end(), text.begin(), text.end());
            messages.push_back(m);
        } else { // numbered messages of four bytes, zeros in front
            text.insert(text.begin(), (4 - text.size() % 4) % 4, 0);
            for (size_t i = 0; i < text.size(); i += 4) {
                std::vector<uint8_t> m = {0x49, pid, (uint8_t)(i / 4 + 1)};
                m.insert(m.end(), text.begin() + (long)i, text.begin() + (long)i + 4);
                messages.push_back(m);
            }
        }
    }
    return messages;
}

} // namespace

bool parse_trouble_code(const char *text, uint16_t *code)
{
    static const char letters[] = "PCBU";
    if (!text || strlen(text) != 5)
        return false;
    const char *letter = strchr(letters, toupper((unsigned char)text[0]));
    if (!letter || !*letter || text[1] < '0' || text[1] > '3')
        return false;
    unsigned value = (unsigned)(letter - letters) << 14 | (unsigned)(text[1] - '0') << 12;
    for (int i = 2; i < 5; i++) {
        char c = (char)toupper((unsigned char)text[i]);
        if (!isxdigit((unsigned char)c))
            return false;
        value |= (unsigned)(isdigit((unsigned char)c) ? c - '0' : c - 'A' + 10) << (4 * (4 - i));
    }
    *code = (uint16_t)value;
    return true;
}

uint16_t unit_can_id(int unit) { return (uint16_t)(0x7E8 + unit); }

uint8_t unit_kline_address(int unit)
{
    static const uint8_t addresses[MAX_ECUS] = {0x10, 0x18, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D};
    return addresses[unit];
}

double module_volts(double t) { return 14.1 + 0.1 * std::sin(0.2 * t); }

std::vector<UnitAnswer> answer_obd_request(Vehicle &car, const uint8_t *request, size_t n, double t)
{
    std::vector<UnitAnswer> answers;
    if (n == 0)
        return answers;
    uint8_t service = request[0];
    if (service == 0x04 && n == 1) {
        car.codes.clear();
        car.pending.clear();
        car.mil = false;
        car.cleared_at = t;
    }
    for (int unit = 0; unit < car.ecus; unit++) {
        UnitAnswer a = {unit, {}};
        std::vector<uint8_t> data;
        bool stores_codes = unit < UNITS_WITH_CODES;
        if (service == 0x01 && (n == 2 || (car.can && n <= 7)) && live_values(car, unit, request + 1, n - 1, t, data)) {
            a.messages.push_back({0x41});
            if (n == 2)
                a.messages[0].push_back(request[1]);
        } else if (service == 0x02 && n == 2 && stores_codes) {
            a.messages.push_back({0x7F, 0x02, 0x12});
        } else if (service == 0x02 && n == 3 && request[2] == 0 && stores_codes &&
                   freeze_frame_value(car, unit, request[1], data)) {
            a.messages.push_back({0x42, request[1], 0x00});
        } else if (service == 0x05 && n == 3 && !car.can && unit == 0 &&
                   oxygen_sensor_test(car, request[1], request[2], t, data)) {
            a.messages.push_back({0x45});
        } else if (service == 0x06 && n == 2 && car.can && unit == 0 && monitor_results(car, request[1], t, data)) {
            a.messages.push_back({0x46});
        } else if (n == 1 && stores_codes && (service == 0x03 || service == 0x07 || service == 0x0A)) {
            const std::vector<UnitCode> &list = service == 0x03 ? car.codes : service == 0x07 ? car.pending : car.permanent;
            a.messages = code_messages(car.can, (uint8_t)(service + 0x40), unit_codes(list, unit));
        } else if (service == 0x04 && n == 1 && stores_codes) {
            a.messages.push_back({0x44});
        } else if (service == 0x09 && n == 2) {
            a.messages = info_messages(car, unit, request[1]);
        }
        if (!a.messages.empty() && !data.empty())
            a.messages[0].insert(a.messages[0].end(), data.begin(), data.end());
        if (!a.messages.empty())
            answers.push_back(a);
    }
    return answers;
}

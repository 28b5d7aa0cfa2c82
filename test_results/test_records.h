// test_records.h - the on-board test results of one control unit: service 06
// on CAN (monitor IDs, their tests, the unit-and-scaling table), service 06
// in the older K-line layout, and the oxygen-sensor tests of service 05.
//
// Principles
//   * The input is one unit's normalised reply (see reply_message.h); several
//     messages (K-line lines, or more than one CAN answer) are read in turn.
//     A message that does not have the layout asked for is no data as a
//     whole: a decoder never shifts bytes to make one fit, never gives an
//     item of another monitor or test than the one asked for, and keeps, of
//     a cut message, only the items that arrived whole.
//   * Service 06 on CAN.
//       Support: "46", then one or more groups of five bytes: a range ID
//       (00, 20, 40 ... E0) and a 4-byte mask; bit 7 of the first byte is
//       the range ID + 1, bit 0 of the last is the range ID + 20 and says
//       that the next range may be asked for. A whole message must be
//       1 + 5n bytes.
//       Tests: "46", then nine bytes per test: MID, TID, UASID, value (2),
//       minimum (2), maximum (2), high byte first. A whole message must be
//       1 + 9n bytes and every test must carry the MID asked for.
//   * The unit-and-scaling ID (UASID) says how the three numbers read:
//       shown = raw x scale + offset, raw signed 16-bit for 80..FF (two's
//       complement), unsigned for 00..7F. The table holds the IDs of SAE
//       J1979 that this program knows; another ID shows the raw number with
//       no unit, read signed or not by its top bit.
//       A test passes when minimum <= value <= maximum, compared with the
//       same signedness.
//   * Service 06 on K-line (older layout): one line per test and component,
//       "46" TID CID value (2) limit (2). Bit 7 of CID is the limit type
//       (0: the value must not exceed the limit; 1: it must not fall below),
//       bits 0-6 the component. The numbers have no standard scaling and are
//       shown raw. The support lines "46 00/20/.. mask(4)" are read by
//       decode_mid_support as on CAN; its bits are then test IDs.
//   * Service 05 (K-line): one line per test, "45" TID sensor value minimum
//       maximum, one byte each. TIDs 01-0A have the J1979 scaling (0.005 V;
//       0.004 s for the switch times; 0.04 s for 09 and 0A); others raw.
//   * Names and units are Latin-1 (the sources are compiled to Latin-1).
#pragma once

#include <cstddef>

// ---- Unit and scaling ---------------------------------------------------

struct ScalingId {
    unsigned char id;
    bool is_signed;    // raw read as two's complement 16-bit
    double scale;      // per bit
    double offset;     // added after scaling
    int decimals;      // shown after the point
    const char *unit;  // Latin-1, "" for none
};

// The table entry of a UASID, or null when the program does not know it.
const ScalingId *find_scaling_id(int uasid);

// The raw 16-bit number as the UASID reads it (signed or not), before scaling.
long raw_test_number(int uasid, unsigned raw);

// The number in its unit: raw x scale + offset (scale 1, offset 0 for an
// unknown UASID).
double scaled_test_value(int uasid, unsigned raw);

// Room for every value text, NUL included.
enum { TEST_VALUE_TEXT_SIZE = 40 };

// "0.450 V", "-12.5 °C", "327 " ... : the number with its decimals and unit
// (an unknown UASID gives the raw number alone). Always NUL-terminated when
// out_size > 0.
void format_test_value(int uasid, unsigned raw, char *out, std::size_t out_size);

// ---- Service 06 on CAN ----------------------------------------------------

// The monitor IDs a unit supports, gathered over the support answers.
// Zero-initialise before the first answer.
struct MonitorSupport {
    unsigned char ranges_known;  // bit r: the range 20 x r was answered
    unsigned char mids[32];      // bit (mid % 8) of byte mid / 8
};

// Adds the masks of a reply to "0600", "0620" ... to *support: a monitor is
// supported when any mask of any answering unit names it.
// Returns the number of masks added (0: no data, *support unchanged).
int decode_mid_support(const char *reply, MonitorSupport *support);

// The range ID to ask for next ("06" and it): the lowest range announced by
// an answered one and not answered yet; -1 when the walk is over.
int next_support_range(const MonitorSupport *support);

// Whether the monitor `mid` (1..FF, not a range ID) is supported.
bool mid_supported(const MonitorSupport *support, int mid);

// The first supported monitor above `after` (start with 0), -1 after the last.
// Range IDs are never monitors.
int next_supported_mid(const MonitorSupport *support, int after);

struct TestRecord {
    int mid;
    int tid;
    int uasid;
    unsigned value;    // raw 16-bit numbers
    unsigned minimum;
    unsigned maximum;
};

// Decodes the tests of monitor `mid` from one unit's reply to "06" and the
// MID. Stores at most max_records; returns how many were stored (0: no data).
int decode_test_records(const char *reply, int mid, TestRecord *records, int max_records);

// minimum <= value <= maximum in the record's signedness.
bool test_record_passes(const TestRecord *record);

// Room for every monitor or test name, NUL included.
enum { TEST_NAME_SIZE = 64 };

// The Spanish name of a monitor ID, e.g. "Sensor de oxígeno B1S2",
// "Catalizador banco 1", "Falla de encendido, cilindro 3"; IDs without a
// J1979 name give "Monitor XX" ("Monitor del fabricante XX" for E1..FE).
void monitor_name(int mid, char *out, std::size_t out_size);

// The Spanish name of a test ID where J1979 defines one (01..0C), else
// "Prueba XX" ("Prueba del fabricante XX" for 80..FE).
void test_name(int tid, char *out, std::size_t out_size);

// "Pasa" or "Falla".
const char *test_verdict_text(bool passes);

// ---- Service 06 on K-line (older layout) --------------------------------------

struct LegacyTestRecord {
    int tid;
    int component;          // 0..127
    bool limit_is_minimum;  // the value must not fall below the limit
    unsigned value;         // raw 16-bit numbers
    unsigned limit;
};

// Decodes the lines of test `tid` (not a range ID) from one unit's reply to
// "06" and the TID. Stores at most max_records; returns how many were stored.
int decode_legacy_test_records(const char *reply, int tid, LegacyTestRecord *records, int max_records);

bool legacy_test_passes(const LegacyTestRecord *record);

// ---- Service 05 (oxygen sensors, K-line) ------------------------------------------

struct OxygenTestResult {
    int tid;
    int sensor;        // as the request numbers it: 01 = B1S1 ... 08 = B2S4
    unsigned value;    // raw bytes
    unsigned minimum;
    unsigned maximum;
};

// Decodes the result of test `tid` of sensor `sensor` from one unit's reply
// to "05" TID sensor. Returns false, leaving *out alone, when it holds none.
bool decode_oxygen_test(const char *reply, int tid, int sensor, OxygenTestResult *out);

// "Sensor de oxígeno B1S1" ... "B2S4" for sensors 01..08 (numbered as the
// bits of PID 13, the layout of most cars); "Sensor de oxígeno XX" otherwise.
void oxygen_sensor_name(int sensor, char *out, std::size_t out_size);

bool oxygen_test_passes(const OxygenTestResult *result);

// The tests sensor `sensor` supports, from one unit's reply to "05 00" and
// the sensor: "45 00 SS" and a 4-byte mask whose bit 7 of the first byte is
// test 01. Stores the mask in *mask (bit 31 test 01 ... bit 0 test 20) and
// returns true; false, leaving *mask alone, when the reply holds none.
bool decode_oxygen_test_support(const char *reply, int sensor, unsigned long *mask);

// "0.450 V", "0.072 s", or the raw number for a TID without a standard scaling.
void format_oxygen_test_value(int tid, unsigned raw, char *out, std::size_t out_size);

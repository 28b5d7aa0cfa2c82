// On-board test results: the unit-and-scaling table, the names of monitors
// and tests, and the decoding of services 06 and 05.
#include "test_results/test_records.h"

#include <cmath>
#include <cstdio>

#include "test_results/reply_message.h"

namespace {

// The unit-and-scaling IDs of SAE J1979 known to the program, by ID.
// Columns: id, signed, scale, offset, decimals, unit.
constexpr ScalingId scaling_ids[] = {
    { 0x01, false, 1,             0,       0, ""           },  // raw
    { 0x02, false, 0.1,           0,       1, ""           },
    { 0x03, false, 0.01,          0,       2, ""           },
    { 0x04, false, 0.001,         0,       3, ""           },
    { 0x05, false, 0.0000305,     0,       5, ""           },
    { 0x06, false, 0.000305,      0,       4, ""           },
    { 0x07, false, 0.25,          0,       2, "r/min"      },
    { 0x08, false, 0.01,          0,       2, "km/h"       },
    { 0x09, false, 1,             0,       0, "km/h"       },
    { 0x0A, false, 0.122,         0,       3, "mV"         },
    { 0x0B, false, 0.001,         0,       3, "V"          },
    { 0x0C, false, 0.01,          0,       2, "V"          },
    { 0x0D, false, 0.00390625,    0,       3, "mA"         },
    { 0x0E, false, 0.001,         0,       3, "A"          },
    { 0x0F, false, 0.01,          0,       2, "A"          },
    { 0x10, false, 1,             0,       0, "ms"         },
    { 0x11, false, 0.1,           0,       1, "s"          },
    { 0x12, false, 1,             0,       0, "s"          },
    { 0x13, false, 1,             0,       0, "mOhm"       },
    { 0x14, false, 1,             0,       0, "Ohm"        },
    { 0x15, false, 1,             0,       0, "kOhm"       },
    { 0x16, false, 0.1,         -40,       1, "°C"         },
    { 0x17, false, 0.01,          0,       2, "kPa"        },  // gauge
    { 0x18, false, 0.0117,        0,       3, "kPa"        },  // air pressure
    { 0x19, false, 0.079,         0,       3, "kPa"        },  // fuel pressure
    { 0x1A, false, 1,             0,       0, "kPa"        },  // gauge
    { 0x1B, false, 10,            0,       0, "kPa"        },  // diesel
    { 0x1C, false, 0.01,          0,       2, "°"          },
    { 0x1D, false, 0.5,           0,       1, "°"          },
    { 0x1E, false, 0.0000305,     0,       4, "lambda"     },
    { 0x1F, false, 0.05,          0,       2, "A/F"        },
    { 0x20, false, 0.0039062,     0,       4, ""           },  // ratio
    { 0x21, false, 1,             0,       0, "mHz"        },
    { 0x22, false, 1,             0,       0, "Hz"         },
    { 0x23, false, 1,             0,       0, "kHz"        },
    { 0x24, false, 1,             0,       0, ""           },  // counts
    { 0x25, false, 1,             0,       0, "km"         },
    { 0x26, false, 0.1,           0,       1, "mV/ms"      },
    { 0x27, false, 0.01,          0,       2, "g/s"        },
    { 0x28, false, 1,             0,       0, "g/s"        },
    { 0x29, false, 0.25,          0,       2, "Pa/s"       },
    { 0x2A, false, 0.001,         0,       3, "kg/h"       },
    { 0x2B, false, 1,             0,       0, ""           },  // switches
    { 0x2C, false, 0.01,          0,       2, "g/cil"      },
    { 0x2D, false, 0.01,          0,       2, "mg/carrera" },
    { 0x2E, false, 1,             0,       0, ""           },  // 0 false, 1 true
    { 0x2F, false, 0.01,          0,       2, "%"          },
    { 0x30, false, 0.001526,      0,       3, "%"          },
    { 0x31, false, 0.001,         0,       3, "L"          },
    { 0x32, false, 0.0007747,     0,       4, "mm"         },
    { 0x33, false, 0.00024414,    0,       4, "lambda"     },
    { 0x34, false, 1,             0,       0, "min"        },
    { 0x35, false, 0.01,          0,       2, "s"          },
    { 0x36, false, 0.01,          0,       2, "g"          },
    { 0x37, false, 0.1,           0,       1, "g"          },
    { 0x38, false, 1,             0,       0, "g"          },
    { 0x39, false, 0.01,    -327.68,       2, "%"          },
    { 0x3A, false, 0.001,         0,       3, "g"          },
    { 0x3B, false, 0.0001,        0,       4, "g"          },
    { 0x3C, false, 0.1,           0,       1, "µs"         },
    { 0x3D, false, 0.01,          0,       2, "mA"         },
    { 0x3E, false, 0.00006103516, 0,       5, "mm²"        },
    { 0x81, true,  1,             0,       0, ""           },  // raw
    { 0x82, true,  0.1,           0,       1, ""           },
    { 0x83, true,  0.01,          0,       2, ""           },
    { 0x84, true,  0.001,         0,       3, ""           },
    { 0x85, true,  0.0000305,     0,       5, ""           },
    { 0x86, true,  0.000305,      0,       4, ""           },
    { 0x8A, true,  0.122,         0,       3, "mV"         },
    { 0x8B, true,  0.001,         0,       3, "V"          },
    { 0x8C, true,  0.01,          0,       2, "V"          },
    { 0x8D, true,  0.00390625,    0,       3, "mA"         },
    { 0x8E, true,  0.001,         0,       3, "A"          },
    { 0x90, true,  1,             0,       0, "ms"         },
    { 0x96, true,  0.1,           0,       1, "°C"         },
    { 0x9C, true,  0.01,          0,       2, "°"          },
    { 0x9D, true,  0.5,           0,       1, "°"          },
    { 0xA8, true,  1,             0,       0, "g/s"        },
    { 0xA9, true,  0.25,          0,       2, "Pa/s"       },
    { 0xAD, true,  0.01,          0,       2, "mg/carrera" },
    { 0xAE, true,  0.1,           0,       1, "mg/carrera" },
    { 0xAF, true,  0.01,          0,       2, "%"          },
    { 0xB0, true,  0.003052,      0,       3, "%"          },
    { 0xB1, true,  2,             0,       0, "mV/s"       },
    { 0xFC, true,  0.01,          0,       2, "kPa"        },
    { 0xFD, true,  0.001,         0,       3, "kPa"        },
    { 0xFE, true,  0.25,          0,       2, "Pa"         },
};

// How the members of a range of monitor IDs are numbered in their names.
enum Numbering { NUMBER_NONE, NUMBER_FROM_ONE, NUMBER_BANK_SENSOR };

// Each entry covers the monitor IDs first to last, both included; monitor_name uses the first
// entry whose span holds the ID and numbers the name from the ID's offset into that span.
struct MonitorRange {
    unsigned char first;
    unsigned char last;
    // Decides how many numbers the name format gets: none, one counted from 1, or a bank and a
    // sensor.
    Numbering numbering;
    const char *name;  // a format taking the numbers
};

// The monitor IDs of J1979 by range. Columns: first, last, numbering, name.
constexpr MonitorRange monitor_ranges[] = {
    { 0x01, 0x10, NUMBER_BANK_SENSOR, "Sensor de oxígeno B%dS%d" },
    { 0x21, 0x24, NUMBER_FROM_ONE,    "Catalizador banco %d" },
    { 0x31, 0x34, NUMBER_FROM_ONE,    "Recirculación de gases (EGR) banco %d" },
    { 0x35, 0x38, NUMBER_FROM_ONE,    "Distribución variable (VVT) banco %d" },
    { 0x39, 0x39, NUMBER_NONE,        "Sistema EVAP (sin tapón / fuga 0.150\")" },
    { 0x3A, 0x3A, NUMBER_NONE,        "Sistema EVAP (fuga 0.090\")" },
    { 0x3B, 0x3B, NUMBER_NONE,        "Sistema EVAP (fuga 0.040\")" },
    { 0x3C, 0x3C, NUMBER_NONE,        "Sistema EVAP (fuga 0.020\")" },
    { 0x3D, 0x3D, NUMBER_NONE,        "Flujo de purga EVAP" },
    { 0x41, 0x50, NUMBER_BANK_SENSOR, "Calentador del sensor de oxígeno B%dS%d" },
    { 0x61, 0x64, NUMBER_FROM_ONE,    "Catalizador calentado banco %d" },
    { 0x71, 0x74, NUMBER_FROM_ONE,    "Aire secundario %d" },
    { 0x81, 0x84, NUMBER_FROM_ONE,    "Sistema de combustible banco %d" },
    { 0xA1, 0xA1, NUMBER_NONE,        "Falla de encendido, datos generales" },
    { 0xA2, 0xB0, NUMBER_FROM_ONE,    "Falla de encendido, cilindro %d" },
};

// The test IDs J1979 defines, by ID from 01 (the oxygen-sensor tests are
// those of service 05).
constexpr const char *standard_test_names[] = {
    "Voltaje umbral de rico a pobre",          // 01
    "Voltaje umbral de pobre a rico",          // 02
    "Voltaje bajo para tiempo de cambio",      // 03
    "Voltaje alto para tiempo de cambio",      // 04
    "Tiempo de cambio de rico a pobre",        // 05
    "Tiempo de cambio de pobre a rico",        // 06
    "Voltaje mínimo del sensor en la prueba",  // 07
    "Voltaje máximo del sensor en la prueba",  // 08
    "Tiempo entre transiciones del sensor",    // 09
    "Período del sensor",                      // 0A
    "Fallas de encendido, media de 10 ciclos", // 0B
    "Fallas de encendido, ciclo actual",       // 0C
};
// Twelve names, so test_name names only TIDs 01 to 0C; any other TID gets a generic name.
constexpr int standard_test_count = sizeof standard_test_names / sizeof standard_test_names[0];

// Service 05 scaling of TIDs 01-0A: scale per bit, decimals, unit.
struct OxygenScaling {
    // Value of one raw count; the service 05 value, minimum and maximum are each one byte.
    double scale;
    int decimals;
    const char *unit;
};
// Indexed by TID minus one, so it covers TIDs 01 to 0A only; format_oxygen_test_value prints any
// other TID as a bare integer.
constexpr OxygenScaling oxygen_scalings[] = {
    { 0.005, 3, "V" },  // 01
    { 0.005, 3, "V" },  // 02
    { 0.005, 3, "V" },  // 03
    { 0.005, 3, "V" },  // 04
    { 0.004, 3, "s" },  // 05
    { 0.004, 3, "s" },  // 06
    { 0.005, 3, "V" },  // 07
    { 0.005, 3, "V" },  // 08
    { 0.04,  2, "s" },  // 09
    { 0.04,  2, "s" },  // 0A
};
// Ten, matching TIDs 01 to 0A.
constexpr int oxygen_scaling_count = sizeof oxygen_scalings / sizeof oxygen_scalings[0];

// IDs that are multiples of 0x20 (00, 20, 40 ... E0) ask for a support mask rather than a monitor
// or test, so the decoders refuse them as MIDs and TIDs; for example 0x40 % 0x20 is 0.
bool is_range_id(int id)
{
    return id % 0x20 == 0;
}

// Two bytes, high byte first: 0x01, 0x2C gives 300.
unsigned word_at(const unsigned char *bytes)
{
    return static_cast<unsigned>(bytes[0]) << 8 | bytes[1];
}

// Writes a number with its decimals and unit; "-0.00" is written "0.00".
void format_number(double value, int decimals, const char *unit, char *out, std::size_t out_size)
{
    // Values smaller than half of the last printed decimal become exactly zero, so -0.004 with two
    // decimals (threshold 0.005) prints as 0.00 and not -0.00.
    if (std::fabs(value) < 0.5 * std::pow(10.0, -decimals))
        value = 0.0;
    // With an empty unit the format has no trailing space and no unit; the unused argument is
    // ignored.
    std::snprintf(out, out_size, *unit ? "%.*f %s" : "%.*f", decimals, value, unit);
}

// Compares the three raw words as unsigned, or as sign-extended 16-bit numbers when the scaling is
// signed: minimum 0xFFF6 (-10), value 0x0005 and maximum 0x000A pass when signed but would fail
// when unsigned.
bool raw_in_range(bool is_signed, unsigned minimum, unsigned value, unsigned maximum)
{
    if (!is_signed)
        return minimum <= value && value <= maximum;
    // Maps 0x8000 to 0xFFFF onto -32768 to -1 and leaves 0 to 0x7FFF as they are.
    auto as_signed = [](unsigned raw) { return static_cast<long>(raw & 0xFFFF) - ((raw & 0x8000) ? 0x10000L : 0L); };
    return as_signed(minimum) <= as_signed(value) && as_signed(value) <= as_signed(maximum);
}

// The table's flag decides for known IDs; an ID missing from the table counts as signed when bit 7
// is set, as every table entry from 0x81 upwards is.
bool uasid_is_signed(int uasid)
{
    const ScalingId *entry = find_scaling_id(uasid);
    return entry ? entry->is_signed : (uasid & 0x80) != 0;
}

} // namespace

// ---- Unit and scaling ---------------------------------------------------------

const ScalingId *find_scaling_id(int uasid)
{
    // Linear search of the table; the first entry with that ID is returned.
    for (const ScalingId &entry : scaling_ids)
        if (entry.id == uasid)
            return &entry;
    // Callers take null to mean an unknown ID and fall back to the plain raw number.
    return nullptr;
}

// Sign extension follows uasid_is_signed: with UASID 0x96, raw 0xFF9C becomes -100, which
// scaled_test_value turns into -10.0 °C.
long raw_test_number(int uasid, unsigned raw)
{
    // Only the low 16 bits count, because the test words are two bytes.
    raw &= 0xFFFF;
    if (uasid_is_signed(uasid) && (raw & 0x8000))
        return static_cast<long>(raw) - 0x10000L;
    return static_cast<long>(raw);
}

double scaled_test_value(int uasid, unsigned raw)
{
    const ScalingId *entry = find_scaling_id(uasid);
    double number = static_cast<double>(raw_test_number(uasid, raw));
    // A known ID gives number times scale plus offset, so UASID 0x16 with raw 650 gives 65.0 - 40
    // = 25.0 °C; an unknown ID gives the unscaled number.
    return entry ? number * entry->scale + entry->offset : number;
}

void format_test_value(int uasid, unsigned raw, char *out, std::size_t out_size)
{
    if (out == nullptr || out_size == 0)
        return;
    const ScalingId *entry = find_scaling_id(uasid);
    // An unknown ID is printed as a plain integer with no unit and no decimals.
    if (entry == nullptr)
        std::snprintf(out, out_size, "%ld", raw_test_number(uasid, raw));
    else
        format_number(scaled_test_value(uasid, raw), entry->decimals, entry->unit, out, out_size);
}

// ---- Service 06 on CAN ----------------------------------------------------------

int decode_mid_support(const char *reply, MonitorSupport *support)
{
    if (support == nullptr)
        return 0;
    int added = 0;
    const char *cursor = reply;
    unsigned char bytes[REPLY_MESSAGE_MAX_BYTES];
    bool complete = false;
    int length;
    // Each message that next_reply_message yields is checked on its own, since several units may
    // answer one request; a message that fails a check is skipped and the loop moves to the next
    // one.
    while ((length = next_reply_message(&cursor, bytes, sizeof bytes, &complete)) >= 0) {
        // 0x46 is the positive reply to service 06. The message needs at least one group of range
        // ID plus four mask bytes, and a complete message must be made of whole five-byte groups;
        // an incomplete one uses only the whole groups it holds.
        if (length < 1 + 5 || bytes[0] != 0x46 || (complete && (length - 1) % 5 != 0))
            continue;
        const int groups = (length - 1) / 5;
        bool well_formed = true;
        // If any group does not start with a range ID, the whole message is dropped, so a reply
        // holding nine-byte test records is never read as masks.
        for (int g = 0; g < groups; ++g)
            well_formed = well_formed && is_range_id(bytes[1 + 5 * g]);
        if (!well_formed)
            continue;
        for (int g = 0; g < groups; ++g) {
            const unsigned char *group = bytes + 1 + 5 * g;
            const int range = group[0];
            // Range 0x00 sets bit 0, 0x20 bit 1 and so on up to 0xE0 at bit 7, so all eight ranges
            // fit in one byte.
            support->ranges_known |= static_cast<unsigned char>(1u << (range / 0x20));
            // The 32 mask bits are read most significant first, and bit i names MID range + 1 + i:
            // for range 0x20 the top bit of the first byte is MID 0x21. The last bit names the
            // next range ID, which next_support_range takes as that range being announced.
            for (int i = 0; i < 32; ++i) {
                const int mid = range + 1 + i;
                // For range 0xE0 the last bit would name 0x100, which is outside the bitmap.
                if (mid > 0xFF)
                    break;
                // Several units may answer: a monitor one of them supports
                // stays supported whatever the others say.
                if ((group[1 + i / 8] >> (7 - i % 8)) & 1)
                    support->mids[mid / 8] |= static_cast<unsigned char>(1u << (mid % 8));
            }
            // Counts groups decoded, not MIDs found.
            ++added;
        }
    }
    return added;
}

// Asks for range 0x00 first while its mask is unknown. After that it picks the lowest range whose
// predecessor is known and announces it through its last bit, and that is not known itself: after
// "0600" sets bit 0x20, this returns 0x20. It returns -1 once nothing is left to ask.
int next_support_range(const MonitorSupport *support)
{
    if (support == nullptr)
        return -1;
    if (!(support->ranges_known & 1))
        return 0;
    for (int range = 0x20; range <= 0xE0; range += 0x20) {
        const bool announced = ((support->ranges_known >> (range / 0x20 - 1)) & 1) &&
                               ((support->mids[range / 8] >> (range % 8)) & 1);
        if (announced && !((support->ranges_known >> (range / 0x20)) & 1))
            return range;
    }
    return -1;
}

// Range IDs are refused even though their bits are set, because those bits only announce the next
// mask.
bool mid_supported(const MonitorSupport *support, int mid)
{
    if (support == nullptr || mid <= 0 || mid > 0xFF || is_range_id(mid))
        return false;
    return (support->mids[mid / 8] >> (mid % 8)) & 1;
}

// Scans strictly after `after`, with a negative start treated as 0, and returns -1 when no
// supported MID remains; the reader walks the monitors by feeding each result back in.
int next_supported_mid(const MonitorSupport *support, int after)
{
    for (int mid = (after < 0 ? 0 : after) + 1; mid <= 0xFF; ++mid)
        if (mid_supported(support, mid))
            return mid;
    return -1;
}

// Each record is nine bytes: MID, TID, UASID, then value, minimum and maximum as big-endian words.
int decode_test_records(const char *reply, int mid, TestRecord *records, int max_records)
{
    if (records == nullptr || max_records <= 0 || mid <= 0 || mid > 0xFF || is_range_id(mid))
        return 0;
    int stored = 0;
    const char *cursor = reply;
    unsigned char bytes[REPLY_MESSAGE_MAX_BYTES];
    bool complete = false;
    int length;
    while ((length = next_reply_message(&cursor, bytes, sizeof bytes, &complete)) >= 0) {
        // At least one whole record after the 0x46 byte; a complete message must hold only whole
        // records.
        if (length < 1 + 9 || bytes[0] != 0x46 || (complete && (length - 1) % 9 != 0))
            continue;
        const int count = (length - 1) / 9;
        bool well_formed = true;
        // A message with any record for another MID is dropped whole.
        for (int r = 0; r < count; ++r)
            well_formed = well_formed && bytes[1 + 9 * r] == mid;
        if (!well_formed)
            continue;
        // Once max_records are stored, further records are dropped; the count returned is what the
        // reader adds to its running total.
        for (int r = 0; r < count && stored < max_records; ++r) {
            const unsigned char *test = bytes + 1 + 9 * r;
            records[stored++] = TestRecord{ test[0], test[1], test[2],
                                            word_at(test + 3), word_at(test + 5), word_at(test + 7) };
        }
    }
    return stored;
}

// Passes when minimum ≤ value ≤ maximum, compared signed or unsigned according to the record's
// UASID.
bool test_record_passes(const TestRecord *record)
{
    return record != nullptr &&
           raw_in_range(uasid_is_signed(record->uasid), record->minimum, record->value, record->maximum);
}

void monitor_name(int mid, char *out, std::size_t out_size)
{
    if (out == nullptr || out_size == 0)
        return;
    for (const MonitorRange &range : monitor_ranges) {
        if (mid < range.first || mid > range.last)
            continue;
        const int index = mid - range.first;
        // Bank and sensor run four sensors per bank from index 0: MID 0x06 has index 5, giving
        // B2S2. Counting from one, MID 0xA5 has index 3, giving cylinder 4.
        switch (range.numbering) {
        case NUMBER_BANK_SENSOR:
            std::snprintf(out, out_size, range.name, index / 4 + 1, index % 4 + 1);
            break;
        case NUMBER_FROM_ONE:
            std::snprintf(out, out_size, range.name, index + 1);
            break;
        default:
            std::snprintf(out, out_size, "%s", range.name);
            break;
        }
        return;
    }
    // IDs E1 to FE that no range holds are named as the manufacturer's; every other unknown ID is
    // named by its two hex digits.
    if (mid >= 0xE1 && mid <= 0xFE)
        std::snprintf(out, out_size, "Monitor del fabricante %02X", mid);
    else
        std::snprintf(out, out_size, "Monitor %02X", mid & 0xFF);
}

void test_name(int tid, char *out, std::size_t out_size)
{
    if (out == nullptr || out_size == 0)
        return;
    // 01 to 0C take the standard names, 80 to FE the manufacturer's wording, and anything else a
    // generic name with two hex digits.
    if (tid >= 1 && tid <= standard_test_count)
        std::snprintf(out, out_size, "%s", standard_test_names[tid - 1]);
    else if (tid >= 0x80 && tid <= 0xFE)
        std::snprintf(out, out_size, "Prueba del fabricante %02X", tid);
    else
        std::snprintf(out, out_size, "Prueba %02X", tid & 0xFF);
}

const char *test_verdict_text(bool passes)
{
    return passes ? "Pasa" : "Falla";
}

// ---- Service 06 on K-line (older layout) ------------------------------------------

int decode_legacy_test_records(const char *reply, int tid, LegacyTestRecord *records, int max_records)
{
    if (records == nullptr || max_records <= 0 || tid <= 0 || tid > 0xFF || is_range_id(tid))
        return 0;
    int stored = 0;
    const char *cursor = reply;
    // Sixteen bytes are enough, since only seven-byte messages are used.
    unsigned char bytes[16];
    bool complete = false;
    int length;
    // Stops reading messages once the output is full.
    while (stored < max_records &&
           (length = next_reply_message(&cursor, bytes, sizeof bytes, &complete)) >= 0) {
        // The older layout is exactly seven bytes: 0x46, the TID, a byte whose top bit says
        // whether the limit is a minimum and whose low seven bits are stored with the record, then
        // the value and limit as words. Incomplete messages and other TIDs are skipped.
        if (!complete || length != 7 || bytes[0] != 0x46 || bytes[1] != tid)
            continue;
        records[stored++] = LegacyTestRecord{ bytes[1], bytes[2] & 0x7F, (bytes[2] & 0x80) != 0,
                                              word_at(bytes + 3), word_at(bytes + 5) };
    }
    return stored;
}

bool legacy_test_passes(const LegacyTestRecord *record)
{
    if (record == nullptr)
        return false;
    // With a minimum limit of 100, a value of 120 passes; with a maximum limit of 100, the value
    // must be 100 or less.
    return record->limit_is_minimum ? record->value >= record->limit : record->value <= record->limit;
}

// ---- Service 05 ---------------------------------------------------------------------

bool decode_oxygen_test(const char *reply, int tid, int sensor, OxygenTestResult *out)
{
    if (out == nullptr || tid <= 0 || tid > 0xFF || is_range_id(tid))
        return false;
    const char *cursor = reply;
    unsigned char bytes[16];
    bool complete = false;
    int length;
    while ((length = next_reply_message(&cursor, bytes, sizeof bytes, &complete)) >= 0) {
        // 0x45 is the positive reply to service 05; a result is six bytes: 0x45, TID, sensor, then
        // value, minimum and maximum of one byte each. The first matching message is the one used.
        if (!complete || length != 6 || bytes[0] != 0x45 || bytes[1] != tid || bytes[2] != sensor)
            continue;
        *out = OxygenTestResult{ bytes[1], bytes[2], bytes[3], bytes[4], bytes[5] };
        return true;
    }
    return false;
}

bool decode_oxygen_test_support(const char *reply, int sensor, unsigned long *mask)
{
    if (mask == nullptr)
        return false;
    const char *cursor = reply;
    unsigned char bytes[16];
    bool complete = false;
    int length;
    while ((length = next_reply_message(&cursor, bytes, sizeof bytes, &complete)) >= 0) {
        // The support reply is seven bytes: 0x45, TID 00, the sensor, then a four-byte mask.
        if (!complete || length != 7 || bytes[0] != 0x45 || bytes[1] != 0x00 || bytes[2] != sensor)
            continue;
        *mask = static_cast<unsigned long>(word_at(bytes + 3)) << 16 | word_at(bytes + 5);
        return true;
    }
    return false;
}

void oxygen_sensor_name(int sensor, char *out, std::size_t out_size)
{
    if (out == nullptr || out_size == 0)
        return;
    // Sensors 1 to 8 are numbered as in the MIDs, four per bank: sensor 5 is B2S1.
    if (sensor >= 1 && sensor <= 8)
        std::snprintf(out, out_size, "Sensor de oxígeno B%dS%d", (sensor - 1) / 4 + 1, (sensor - 1) % 4 + 1);
    else
        std::snprintf(out, out_size, "Sensor de oxígeno %02X", sensor & 0xFF);
}

bool oxygen_test_passes(const OxygenTestResult *result)
{
    // All three are single raw bytes compared as unsigned numbers, without scaling.
    return result != nullptr && result->minimum <= result->value && result->value <= result->maximum;
}

void format_oxygen_test_value(int tid, unsigned raw, char *out, std::size_t out_size)
{
    if (out == nullptr || out_size == 0)
        return;
    // Scaled by TID: TID 01 with raw 90 prints "0.450 V", and TID 05 with raw 25 prints "0.100 s".
    if (tid >= 1 && tid <= oxygen_scaling_count) {
        const OxygenScaling &scaling = oxygen_scalings[tid - 1];
        format_number(raw * scaling.scale, scaling.decimals, scaling.unit, out, out_size);
    } else {
        std::snprintf(out, out_size, "%u", raw);
    }
}

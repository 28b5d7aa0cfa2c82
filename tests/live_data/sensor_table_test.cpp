// Sensor table, value formulas and the reading of values from data replies.
// Expected texts are Latin-1 bytes: the degree sign is written as \xB0.
#include "live_data/sensor_table.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/options.h"

namespace {

// Sets the unit system for the life of the object and restores it after.
struct UnitSystem {
    int saved;
    explicit UnitSystem(int units) : saved(system_of_measurements) { system_of_measurements = units; }
    ~UnitSystem() { system_of_measurements = saved; }
};

int table_rows()
{
    int n = 0;
    while (sensor_table[n].formula)
        n++;
    return n;
}

// The text a row shows for a value, with the caller's 512-character buffer.
std::string row_text(int row, int value, int units)
{
    UnitSystem unit_system(units);
    char text[512];
    std::memset(text, 'x', sizeof text);
    sensor_table[row].formula(value, text, sizeof text);
    return text;
}

// The mode 1 reply to a row's request carrying the given data digits.
std::string reply_for(int row, const char *data)
{
    return std::string("41") + (sensor_table[row].command + 2) + data;
}

struct FormulaCase {
    int row;
    const char *data; // reply data bytes as hexadecimal digits
    const char *metric;
    const char *us;
};

const FormulaCase formula_cases[] = {
    {0, "FF", "100.0%", "100.0%"},
    {0, "80", "50.2%", "50.2%"},
    {41, "00", "0.0%", "0.0%"},
    {60, "FFFF", "25700.0%", "25700.0%"},
    {1, "1AF8", "1726 r/min", "1726 rpm"},
    {1, "0003", "0 r/min", "0 rpm"},
    {2, "64", "100 km/h", "62 mph"},
    {4, "00", "-64.0\xB0", "-64.0\xB0"},
    {4, "FF", "63.5\xB0", "63.5\xB0"},
    {5, "65", "101 kPa", "29.8 in.hg."},
    {54, "65", "101 kPa", "29.8 in.hg."},
    {6, "1AF8", "69.0 g/s", "9.1 lb/min"},
    {7, "0000", "desconocido: 0", "desconocido: 0"},
    {7, "0300", "desconocido: 768", "desconocido: 768"},
    {7, "0100", "ciclo abierto", "ciclo abierto"},
    {7, "0202", "ciclo cerrado", "ciclo cerrado"},
    {7, "0400", "ciclo abierto, controlando", "ciclo abierto, controlando"},
    {7, "0800", "ciclo abierto, falla del sistema", "ciclo abierto, falla del sistema"},
    {7, "1000", "ciclo cerrado, falla del sensor de O2", "ciclo cerrado, falla del sensor de O2"},
    {8, "0200", "sin usar", "sin usar"},
    {8, "0001", "ciclo abierto", "ciclo abierto"},
    {8, "0002", "ciclo cerrado", "ciclo cerrado"},
    {8, "0004", "ciclo abierto, controlando", "ciclo abierto, controlando"},
    {8, "0008", "ciclo abierto, falla de sistema", "ciclo abierto, falla de sistema"},
    {8, "0010", "circuito cerrado, falla sencor O2", "circuito cerrado, falla sencor O2"},
    {8, "0003", "desconocido: 3", "desconocido: 3"},
    {9, "80", "0.00%", "0.00%"},
    // A second byte is the trim of bank 3 or 4, not part of this row's value.
    {10, "8080", "0.00%", "0.00%"},
    {12, "7A80", "-4.69%", "-4.69%"},
    {11, "00", "-100.00%", "-100.00%"},
    {14, "00", "-40\xB0 C", "-40\xB0 F"},
    {14, "82", "90\xB0 C", "194\xB0 F"},
    {13, "27", "-1\xB0 C", "30\xB0 F"},
    {14, "27", "-1\xB0 C", "30\xB0 F"},
    {62, "27", "-1\xB0 C", "31\xB0 F"},
    {62, "00", "-40\xB0 C", "-40\xB0 F"},
    {15, "64", "300 kPaG", "43.500 psi"},
    {16, "00", "Not supported", "Not supported"},
    {16, "03", "Not supported", "Not supported"},
    {16, "01", "upstream of 1st cat. conv.", "upstream of 1st cat. conv."},
    {16, "02", "downstream of 1st cat. conv.", "downstream of 1st cat. conv."},
    {16, "04", "atmosphere/off", "atmosphere/off"},
    {17, "01", "activado", "activado"},
    {17, "FE", "no activado", "no activado"},
    {18, "5AFF", "0.450 V", "0.450 V"},
    {18, "5A80", "0.450 V @ 0.00% s.t. fuel trim", "0.450 V @ 0.00% s.t. fuel trim"},
    {25, "FF00", "1.275 V @ -100.00% s.t. fuel trim", "1.275 V @ -100.00% s.t. fuel trim"},
    {26, "00", "Desconocido: 0", "Desconocido: 0"},
    {26, "0E", "Desconocido: 14", "Desconocido: 14"},
    {26, "01", "OBD II (California ARB)", "OBD II (California ARB)"},
    {26, "06", "EOBD (Europe)", "EOBD (Europe)"},
    {26, "0D", "JOBD, EOBD, and OBD II", "JOBD, EOBD, and OBD II"},
    // Single precision shows: in double these would print 0.030.
    {27, "03E800FA", "0.031 V, Eq. ratio: 0.031", "0.031 V, Eq. ratio: 0.031"},
    {34, "7FFF1000", "0.500 V, Eq. ratio: 0.999", "0.500 V, Eq. ratio: 0.999"},
    {34, "8CCC1000", "0.500 V, Eq. ratio: 1.099", "0.500 V, Eq. ratio: 1.099"},
    {35, "0E8D", "1:2:5", "1:2:5"},
    {35, "0000", "0:0:0", "0:0:0"},
    // Single precision shows: in double 15 x 0.079 prints 1.19.
    {36, "000F", "1.18 kPa", "0.2 PSI"},
    {36, "03E8", "79.00 kPa", "11.5 PSI"},
    {37, "03E8", "10000 kPa", "1450.4 PSI"},
    {38, "FF", "100%", "100%"},
    {38, "01", "0%", "0%"},
    {38, "80", "50%", "50%"},
    {39, "00", "-50.20% (less than commanded)", "-50.20% (less than commanded)"},
    {39, "80", "0.00% (no error)", "0.00% (no error)"},
    {39, "FF", "49.80% (more than commanded)", "49.80% (more than commanded)"},
    {42, "0A", "10", "10"},
    {43, "03E8", "1000 km", "621 miles"},
    {53, "03E8", "1000 km", "621 miles"},
    {44, "0FA0", "1000.00 Pa", "4.015 in. H2O"},
    {44, "FFFF", "16383.75 Pa", "65.775 in. H2O"},
    {45, "7FFF8000", "0.000 mA, Eq. ratio: 0.999", "0.000 mA, Eq. ratio: 0.999"},
    {45, "8CCC8000", "0.000 mA, Eq. ratio: 1.099", "0.000 mA, Eq. ratio: 1.099"},
    {52, "00000000", "-128.000 mA, Eq. ratio: 0.000", "-128.000 mA, Eq. ratio: 0.000"},
    {55, "1130", "400.0\xB0 C", "752.0\xB0 F"},
    {58, "0000", "-40.0\xB0 C", "-40.0\xB0 F"},
    {59, "3102", "12.546 V", "12.546 V"},
    {61, "03E8", "0.030", "0.030"},
    {61, "8000", "0.999", "0.999"},
    {70, "007D", "2 hrs 5 min", "2 hrs 5 min"},
    {71, "007D", "2 hrs 5 min", "2 hrs 5 min"},
};

TEST(SensorFormulas, ReplyDataGivesTextInBothUnitSystems)
{
    for (const FormulaCase &c : formula_cases) {
        SCOPED_TRACE("row " + std::to_string(c.row) + " data " + c.data);
        std::uint32_t value = 0;
        ASSERT_TRUE(extract_sensor_value(reply_for(c.row, c.data).c_str(),
                                         sensor_table[c.row].data_bytes, &value));
        EXPECT_EQ(c.metric, row_text(c.row, static_cast<int>(value), MEASURE_METRIC));
        EXPECT_EQ(c.us, row_text(c.row, static_cast<int>(value), MEASURE_US));
    }
}

TEST(SensorFormulas, EveryFormulaHasACase)
{
    std::set<SensorFormula> covered;
    for (const FormulaCase &c : formula_cases)
        covered.insert(sensor_table[c.row].formula);
    for (int row = 0; sensor_table[row].formula; row++)
        EXPECT_TRUE(covered.count(sensor_table[row].formula)) << "row " << row;
}

TEST(SensorFormulas, AnyNonZeroUnitSystemMeansUs)
{
    EXPECT_EQ("62 mph", row_text(2, 100, 2));
    EXPECT_EQ("62 mph", row_text(2, 100, -1));
}

// The floating-point conversion of the intake and coolant rows truncates
// toward zero, the integer one of the ambient row rounds the other way below
// zero: they differ by one degree for A from 23 to 39 except 25, 30 and 35.
TEST(SensorFormulas, FahrenheitConversionsDifferOnlyWhereExpected)
{
    for (int a = 0; a <= 255; a++) {
        SCOPED_TRACE("A = " + std::to_string(a));
        bool differs = a >= 23 && a <= 39 && a != 25 && a != 30 && a != 35;
        std::string intake = row_text(13, a, MEASURE_US);
        std::string coolant = row_text(14, a, MEASURE_US);
        std::string ambient = row_text(62, a, MEASURE_US);
        EXPECT_EQ(intake, coolant);
        if (differs)
            EXPECT_EQ(std::to_string(std::stoi(intake) + 1) + "\xB0 F", ambient);
        else
            EXPECT_EQ(intake, ambient);
    }
}

TEST(SensorTable, HasSeventyTwoWellFormedRowsAndATerminator)
{
    ASSERT_EQ(72, table_rows());
    const SensorEntry &end = sensor_table[72];
    EXPECT_EQ(nullptr, end.formula);
    EXPECT_EQ('\0', end.label[0]);
    EXPECT_EQ('\0', end.value_text[0]);
    EXPECT_EQ('\0', end.command[0]);
    EXPECT_EQ(0, end.enabled);
    EXPECT_EQ(0, end.data_bytes);

    for (int row = 0; row < 72; row++) {
        SCOPED_TRACE("row " + std::to_string(row));
        const SensorEntry &e = sensor_table[row];
        const char *cmd = e.command;
        ASSERT_EQ(4u, std::strlen(cmd));
        EXPECT_EQ(0, std::strncmp(cmd, "01", 2));
        for (int i = 2; i < 4; i++)
            EXPECT_TRUE((cmd[i] >= '0' && cmd[i] <= '9') || (cmd[i] >= 'A' && cmd[i] <= 'F')) << cmd;
        EXPECT_TRUE(e.data_bytes == 1 || e.data_bytes == 2 || e.data_bytes == 4);
        EXPECT_EQ(1, e.enabled);
        EXPECT_EQ('\0', e.value_text[0]);
        size_t len = strnlen(e.label, sizeof e.label);
        EXPECT_GT(len, 0u);
        EXPECT_LE(len, 31u);
        // Latin-1, not UTF-8: no lead byte of a two-byte UTF-8 sequence for
        // the accented letters used (U+00C0 .. U+00FF).
        for (size_t i = 0; i < len; i++)
            EXPECT_NE(0xC3, static_cast<unsigned char>(e.label[i]));
    }
}

TEST(SensorTable, AccentedLabelsAreLatin1)
{
    EXPECT_STREQ("Posici\xF3n Abs. de estrangulador", sensor_table[0].label);
    EXPECT_STREQ("Velocidad Veh\xED" "culo:", sensor_table[2].label);
    EXPECT_STREQ("Distancia de activaci\xF3n de MIL:", sensor_table[53].label);
    EXPECT_STREQ("Presi\xF3n de gas. rel. al vac\xEDo:", sensor_table[36].label);
}

// Values at the edges of every range, plus a sweep in between; negative
// values are not produced by replies but must not misbehave either.
std::vector<int> sweep_values()
{
    std::vector<int> values = {INT_MIN, -65536, -129, -128, -1};
    const long long edges[] = {0, 1, 127, 128, 255, 256, 0xFFFF, 0x10000, 0xFFFFFF, 0x1000000,
                               0x7FFFFFFF};
    for (long long e : edges) {
        for (long long v = e - 1; v <= e + 1; v++)
            if (v >= 0 && v <= INT_MAX)
                values.push_back(static_cast<int>(v));
    }
    for (int v = 0; v < 0x200; v++)
        values.push_back(v);
    for (int v = 0x200; v < 0x20000; v += 251)
        values.push_back(v);
    for (double v = 0x20000; v < INT_MAX; v *= 1.03)
        values.push_back(static_cast<int>(v));
    return values;
}

TEST(SensorFormulas, EveryTextFitsTheRowsValueText)
{
    const std::vector<int> values = sweep_values();
    // Heap buffers of exact size, so that a write past them is caught by the
    // address sanitizer.
    std::unique_ptr<char[]> fits(new char[SENSOR_VALUE_TEXT_SIZE]);
    std::unique_ptr<char[]> small(new char[8]);
    for (int row = 0; sensor_table[row].formula; row++) {
        for (int units : {MEASURE_METRIC, MEASURE_US}) {
            for (int v : values) {
                std::string text = row_text(row, v, units);
                ASSERT_LT(text.size(), size_t(SENSOR_VALUE_TEXT_SIZE))
                    << "row " << row << " value " << v << ": " << text;
                UnitSystem unit_system(units);
                sensor_table[row].formula(v, fits.get(), SENSOR_VALUE_TEXT_SIZE);
                ASSERT_EQ(text, fits.get()) << "row " << row << " value " << v;
                sensor_table[row].formula(v, small.get(), 8);
                ASSERT_EQ(text.substr(0, 7), small.get()) << "row " << row << " value " << v;
            }
        }
    }
}

struct ExtractCase {
    const char *reply;
    int data_bytes;
    bool has_value;
    std::uint32_t value;
};

TEST(ExtractSensorValue, ReadsTheDataOfTheFirstLine)
{
    const ExtractCase cases[] = {
        {"410C1AF8", 2, true, 0x1AF8},
        {"410c1af8", 2, true, 0x1AF8},
        {"410C1AF8\t410C0BB8", 2, true, 0x1AF8},
        {"41060080\t41068080", 2, true, 0x0080},
        {"410680", 2, true, 0x80},        // fewer bytes than the row's: A alone
        {"410D64FF00", 1, true, 100},     // bytes beyond the row's are ignored
        {"410C1AG8", 2, true, 0x1A},      // reading stops at a non-hex character
        {"410C1\t410C1AF8", 2, true, 1},  // and at the end of the first line
        {"412480000000", 4, true, 0x80000000u},
        {"4124FFFFFFFF", 4, true, 0xFFFFFFFFu},
        {"41247FFFFFFF", 4, true, 0x7FFFFFFF},
        {"4124123456789A", 4, true, 0x12345678},
        // Nothing after the mode and PID: no value.
        {"", 2, false, 0},
        {"4", 2, false, 0},
        {"410", 2, false, 0},
        {"410C", 2, false, 0},
        {"410C\t410C1AF8", 2, false, 0},
        {"41\t0C1AF8", 2, false, 0},
        {"410CZZ", 2, false, 0},
        {"410C1AF8", 0, false, 0},
    };
    for (const ExtractCase &c : cases) {
        SCOPED_TRACE(std::string("reply \"") + c.reply + "\", " + std::to_string(c.data_bytes) +
                     " bytes");
        std::uint32_t value = 12345;
        EXPECT_EQ(c.has_value, extract_sensor_value(c.reply, c.data_bytes, &value));
        EXPECT_EQ(c.has_value ? c.value : 12345u, value);
    }
    std::uint32_t value = 12345;
    EXPECT_FALSE(extract_sensor_value(nullptr, 2, &value));
    EXPECT_EQ(12345u, value);
}

// A wide-range oxygen sensor reads around an equivalence ratio of 1.0, so the
// first data byte is 80 or more about half the time: the whole four bytes
// count, never a value cut at 7FFFFFFF.
TEST(ExtractSensorValue, RichWideRangeOxygenReadingsKeepTheirValue)
{
    struct RichCase {
        int first_row, last_row;
        const char *data;
        const char *text;
    } cases[] = {
        {27, 34, "80000000", "0.000 V, Eq. ratio: 0.999"},
        {27, 34, "8CCC0FA0", "0.488 V, Eq. ratio: 1.099"},
        {27, 34, "FFFFFFFF", "7.995 V, Eq. ratio: 1.999"},
        {45, 52, "8CCC8100", "1.000 mA, Eq. ratio: 1.099"},
        {45, 52, "FFFFFFFF", "127.996 mA, Eq. ratio: 1.999"},
    };
    for (const RichCase &c : cases) {
        for (int row = c.first_row; row <= c.last_row; row++) {
            SCOPED_TRACE("row " + std::to_string(row) + " data " + c.data);
            std::uint32_t value = 0;
            ASSERT_TRUE(extract_sensor_value(reply_for(row, c.data).c_str(), 4, &value));
            EXPECT_EQ(c.text, row_text(row, static_cast<int>(value), MEASURE_METRIC));
        }
    }
}

} // namespace

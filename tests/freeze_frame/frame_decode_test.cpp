// The freeze frame's reply lines and messages: which unit sent a line, what a
// frame message says for a sensor row, the code that stored the frame and the
// support masks. Expected texts are Latin-1 bytes (the degree sign is \xB0).
#include "freeze_frame/frame_decode.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "settings/options.h"

namespace {

struct UnitSystem {
    int saved;
    explicit UnitSystem(int units) : saved(system_of_measurements) { system_of_measurements = units; }
    ~UnitSystem() { system_of_measurements = saved; }
};

// Sensor table rows used below.
const int ROW_RPM = 1;           // 010C, two bytes
const int ROW_SPEED = 2;         // 010D, one byte
const int ROW_SHORT_TRIM_1 = 9;  // 0106, one byte
const int ROW_COOLANT = 14;      // 0105, one byte
const int ROW_WIDE_O2_VOLTS = 27; // 0124, four bytes

std::string value_text(const char *answer, int row, int units)
{
    UnitSystem unit_system(units);
    char text[SENSOR_VALUE_TEXT_SIZE];
    std::memset(text, 'x', sizeof text);
    format_frame_value(answer, &sensor_table[row], text, sizeof text);
    return text;
}

TEST(FrameValue, DecodesTheRowsPidAndNothingElse)
{
    struct Case {
        const char *answer;
        int row;
        int units;
        const char *expected;
    } cases[] = {
        {"420C001AF8", ROW_RPM, MEASURE_METRIC, "1726 r/min"},
        {"420C001AF8", ROW_RPM, MEASURE_US, "1726 rpm"},
        {"420c001af8", ROW_RPM, MEASURE_METRIC, "1726 r/min"},
        {"420D0064", ROW_SPEED, MEASURE_METRIC, "100 km/h"},
        {"420D0064", ROW_SPEED, MEASURE_US, "62 mph"},
        {"42050082", ROW_COOLANT, MEASURE_METRIC, "90\xB0 C"},
        // One fuel-trim byte: a second one belongs to bank 3.
        {"4206008080", ROW_SHORT_TRIM_1, MEASURE_METRIC, "0.00%"},
        // Four bytes read unsigned: the halves 8000 and 1000.
        {"42240080001000", ROW_WIDE_O2_VOLTS, MEASURE_METRIC, "0.500 V, Eq. ratio: 0.999"},
        // Fewer bytes than the row has: the value of those that came.
        {"420C001A", ROW_RPM, MEASURE_METRIC, "6 r/min"},
        // Another PID's answer is never this row's value.
        {"420D0064", ROW_RPM, MEASURE_METRIC, "N/A"},
        {"420C001AF8", ROW_SPEED, MEASURE_METRIC, "N/A"},
        // Another service, another frame, nothing after the frame number.
        {"410C001AF8", ROW_RPM, MEASURE_METRIC, "N/A"},
        {"420C011AF8", ROW_RPM, MEASURE_METRIC, "N/A"},
        {"420C00", ROW_RPM, MEASURE_METRIC, "N/A"},
        // Malformed: odd digits, not hex, cut, empty, too long for a frame.
        {"420C001AF", ROW_RPM, MEASURE_METRIC, "N/A"},
        {"420C00XYZ1", ROW_RPM, MEASURE_METRIC, "N/A"},
        {"420C", ROW_RPM, MEASURE_METRIC, "N/A"},
        {"", ROW_RPM, MEASURE_METRIC, "N/A"},
        {"NODATA", ROW_RPM, MEASURE_METRIC, "N/A"},
        {"420C001AF8000000000000000000000000", ROW_RPM, MEASURE_METRIC, "N/A"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, value_text(c.answer, c.row, c.units))
            << c.answer << " row " << c.row << " units " << c.units;
}

TEST(FrameLines, TellTheUnitAndStripTheFraming)
{
    struct Case {
        const char *line;
        bool split;
        const char *unit;
        const char *answer;
    } cases[] = {
        // CAN, 11-bit identifier: length byte, message, padding.
        {"7E805420C001AF80000", true, "7E8", "420C001AF8"},
        {"7E9054202000700AAAA", true, "7E9", "4202000700"},
        {"7E80342050055555555", true, "7E8", "420500"},
        // CAN, 29-bit identifier.
        {"18DAF11005420C001AF80000", true, "18DAF110", "420C001AF8"},
        // Three header bytes and a checksum.
        {"486B10420C001AF823", true, "10", "420C001AF8"},
        {"486B184202000700E6", true, "18", "4202000700"},
        // No headers, a cut line, a multi-frame piece, a bad length byte.
        {"420C001AF8", false, "", ""},
        {"4202000133", false, "", ""},
        {"7E8", false, "", ""},
        {"7E80742", false, "", ""},
        {"7E8100A43040125", false, "", ""},
        {"7E800420C001AF80000", false, "", ""},
        {"7E8XX420C001AF80000", false, "", ""},
        {"NODATA", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case &c : cases) {
        FrameLine line;
        std::memset(&line, 'x', sizeof line);
        EXPECT_EQ(c.split, split_unit_line(c.line, std::strlen(c.line), &line)) << c.line;
        EXPECT_STREQ(c.unit, line.unit) << c.line;
        EXPECT_STREQ(c.answer, line.answer) << c.line;
    }
}

TEST(FrameLines, ReadOnlyTheLengthGiven)
{
    const char reply[] = "7E805420C001AF80000\t7E9054202000700AAAA";
    FrameLine line;
    ASSERT_TRUE(split_unit_line(reply, std::strcspn(reply, "\t"), &line));
    EXPECT_STREQ("7E8", line.unit);
    EXPECT_STREQ("420C001AF8", line.answer);
}

TEST(FrameCode, NamesTheCodeThatStoredTheFrame)
{
    struct Case {
        const char *answer;
        bool stored;
        const char *code;
    } cases[] = {
        {"4202000133", true, "P0133"},
        {"4202000300", true, "P0300"},
        {"4202001143", true, "P1143"},
        {"4202004123", true, "C0123"},
        {"4202009ABC", true, "B1ABC"},
        {"420200C101", true, "U0101"},
        {"4202000000", false, ""},   // no frame stored
        {"42020001", false, ""},     // cut
        {"4203000133", false, ""},   // another PID
        {"4102000133", false, ""},   // another service
        {"", false, ""},
    };
    for (const Case &c : cases) {
        char code[FRAME_CODE_SIZE];
        std::memset(code, 'x', sizeof code);
        EXPECT_EQ(c.stored, frame_trouble_code(c.answer, code)) << c.answer;
        EXPECT_STREQ(c.code, code) << c.answer;
    }
}

TEST(FrameMask, MarksTheAnnouncedPids)
{
    unsigned char supported[32] = {};
    // 02-07, 0B-0F, 11 and the next mask (20).
    ASSERT_TRUE(frame_support_mask("420000 7E3E8001", 0, supported) == false);
    ASSERT_TRUE(frame_support_mask("4200007E3E8001", 0, supported));
    for (int pid : {0x02, 0x03, 0x07, 0x0B, 0x0C, 0x0F, 0x11, 0x20})
        EXPECT_TRUE(pid_supported(supported, pid)) << pid;
    for (int pid : {0x00, 0x01, 0x08, 0x0A, 0x10, 0x12, 0x21, 0xFF})
        EXPECT_FALSE(pid_supported(supported, pid)) << pid;

    ASSERT_TRUE(frame_support_mask("42200080000001", 0x20, supported));
    EXPECT_TRUE(pid_supported(supported, 0x21));
    EXPECT_TRUE(pid_supported(supported, 0x40));
    EXPECT_FALSE(pid_supported(supported, 0x22));

    // The last mask reaches no further than PID FF.
    ASSERT_TRUE(frame_support_mask("42E000FFFFFFFF", 0xE0, supported));
    EXPECT_TRUE(pid_supported(supported, 0xFF));

    // Not a mask of that base, or cut: nothing changes.
    unsigned char untouched[32] = {};
    EXPECT_FALSE(frame_support_mask("42200080000001", 0x00, untouched));
    EXPECT_FALSE(frame_support_mask("42000080", 0x00, untouched));
    EXPECT_FALSE(frame_support_mask("4100007E3E8001", 0x00, untouched));
    for (unsigned char byte : untouched)
        EXPECT_EQ(0, byte);
}

TEST(FrameMask, EveryTableRowHasItsPid)
{
    for (int row = 0; sensor_table[row].formula; row++) {
        int pid = sensor_pid(&sensor_table[row]);
        EXPECT_GT(pid, 0) << row;
        EXPECT_LT(pid, 0x100) << row;
    }
    EXPECT_EQ(0x0C, sensor_pid(&sensor_table[ROW_RPM]));
}

} // namespace

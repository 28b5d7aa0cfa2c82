// On-board test results: the unit-and-scaling table, service 06 on CAN
// (support masks and test records), service 06 on K-line and service 05.
// Expected texts are Latin-1 bytes, like the program's.
#include "test_results/test_records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Records compare and print whole (at file scope, where the lookup of the
// assertions finds them).
static bool operator==(const TestRecord &a, const TestRecord &b)
{
    return a.mid == b.mid && a.tid == b.tid && a.uasid == b.uasid && a.value == b.value &&
           a.minimum == b.minimum && a.maximum == b.maximum;
}

static void PrintTo(const TestRecord &r, std::ostream *os)
{
    char text[64];
    std::snprintf(text, sizeof text, "{%02X %02X %02X %04X %04X %04X}", r.mid, r.tid, r.uasid, r.value,
                  r.minimum, r.maximum);
    *os << text;
}

namespace {

// A message of bytes (hex digits, no blanks) as the interface prints a CAN
// answer of several frames with headers off: the byte count, then frames of
// six and seven bytes, the last padded with 55.
std::string framed(const std::string &hex)
{
    const size_t bytes = hex.size() / 2;
    char count[24];
    std::snprintf(count, sizeof count, "%03zX", bytes);
    std::string reply = count;
    size_t at = 0;
    for (int frame = 0; at < hex.size(); ++frame) {
        const size_t take = (frame == 0 ? 6 : 7) * 2;
        std::string data = hex.substr(at, take);
        at += take;
        while (data.size() < take)
            data += "55";
        reply += '\t';
        reply += "0123456789ABCDEF"[frame % 16];
        reply += ':';
        reply += data;
    }
    return reply;
}

// ---- Unit and scaling -----------------------------------------------------

// A raw number and its text: by UASID for service 06, by TID for service 05.
struct ValueCase {
    int id;
    unsigned raw;
    const char *text;
};

const ValueCase scaling_cases[] = {
    {0x01, 0xFFFF, "65535"},
    {0x81, 0xFFFF, "-1"},            // the same bytes, signed
    {0x81, 0x7FFF, "32767"},
    {0x81, 0x8000, "-32768"},
    {0x0B, 0x01C2, "0.450 V"},
    {0x0A, 0x0E6A, "450.180 mV"},
    {0x10, 0x0048, "72 ms"},
    {0x16, 0x0000, "-40.0 \xB0" "C"},   // offset
    {0x16, 0x0FA0, "360.0 \xB0" "C"},
    {0x96, 0xFF9C, "-10.0 \xB0" "C"},   // signed, no offset
    {0xAF, 0xFC18, "-10.00 %"},
    {0x39, 0x0000, "-327.68 %"},
    {0x39, 0x8000, "0.00 %"},          // never "-0.00"
    {0xFE, 0x8000, "-8192.00 Pa"},
    {0xFE, 0x0010, "4.00 Pa"},
    {0x8C, 0xFF38, "-2.00 V"},
    {0x24, 0x000C, "12"},
    {0x3C, 0x000A, "1.0 \xB5s"},
    {0x7A, 0x1234, "4660"},           // unknown, unsigned by its top bit
    {0xC0, 0xFFFE, "-2"},             // unknown, signed by its top bit
};

void PrintTo(const ValueCase &c, std::ostream *os) { *os << std::hex << c.id << ' ' << c.raw; }

class ScalingTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ScalingTest, ShowsTheNumberInItsUnit)
{
    char text[TEST_VALUE_TEXT_SIZE];
    format_test_value(GetParam().id, GetParam().raw, text, sizeof text);
    EXPECT_STREQ(GetParam().text, text);
}

INSTANTIATE_TEST_SUITE_P(Ids, ScalingTest, ::testing::ValuesIn(scaling_cases),
                         [](const ::testing::TestParamInfo<ValueCase> &info) {
                             char name[32];
                             std::snprintf(name, sizeof name, "uasid_%02X_raw_%04X", info.param.id, info.param.raw);
                             return std::string(name);
                         });

TEST(Scaling, SignedIdsReadTwosComplement)
{
    EXPECT_EQ(-100, raw_test_number(0x96, 0xFF9C));
    EXPECT_EQ(65436, raw_test_number(0x16, 0xFF9C));
    EXPECT_DOUBLE_EQ(-10.0, scaled_test_value(0x96, 0xFF9C));
    EXPECT_DOUBLE_EQ(-0.25, scaled_test_value(0xFE, 0xFFFF));
    EXPECT_DOUBLE_EQ(6503.6, scaled_test_value(0x16, 0xFF9C));
}

TEST(Scaling, TableIsSortedUniqueAndSignedByItsTopBit)
{
    int previous = -1;
    for (int id = 0; id < 256; ++id) {
        const ScalingId *entry = find_scaling_id(id);
        if (entry == nullptr)
            continue;
        EXPECT_EQ(id, entry->id);
        EXPECT_GT(id, previous);
        EXPECT_EQ((id & 0x80) != 0, entry->is_signed) << std::hex << id;
        EXPECT_GT(entry->scale, 0.0);
        previous = id;
        // Every value of every ID fits the text size.
        for (unsigned raw : {0x0000u, 0x7FFFu, 0x8000u, 0xFFFFu}) {
            char text[TEST_VALUE_TEXT_SIZE + 8];
            std::memset(text, 'x', sizeof text);
            format_test_value(id, raw, text, TEST_VALUE_TEXT_SIZE);
            EXPECT_LT(std::strlen(text), size_t(TEST_VALUE_TEXT_SIZE) - 1) << std::hex << id << ' ' << raw;
        }
    }
    EXPECT_NE(nullptr, find_scaling_id(0x3E));
    EXPECT_NE(nullptr, find_scaling_id(0xB1));
}

// ---- Pass or fail -----------------------------------------------------------

struct VerdictCase {
    const char *name;
    TestRecord record;
    bool passes;
};

const VerdictCase verdict_cases[] = {
    {"inside", {0x01, 0x01, 0x0B, 0x01C2, 0x0190, 0x01F4}, true},
    {"on_the_minimum", {0x01, 0x01, 0x0B, 0x0190, 0x0190, 0x01F4}, true},
    {"on_the_maximum", {0x01, 0x01, 0x0B, 0x01F4, 0x0190, 0x01F4}, true},
    {"above", {0x01, 0x0A, 0x10, 0x0500, 0x0000, 0x03E8}, false},
    {"below", {0x21, 0x80, 0x24, 0x0001, 0x0002, 0xFFFF}, false},
    // -10 between -100 and 100: unsigned it would be 65526 > 100.
    {"signed_negative_inside", {0x3B, 0x81, 0xFE, 0xFFF6, 0xFF9C, 0x0064}, true},
    {"signed_above", {0x3B, 0x81, 0xFE, 0x0070, 0xFF9C, 0x0064}, false},
    // FFF6 unsigned is above a maximum of 0064.
    {"unsigned_large", {0x3B, 0x81, 0x1A, 0xFFF6, 0x0000, 0x0064}, false},
};

void PrintTo(const VerdictCase &c, std::ostream *os) { *os << c.name; }

class VerdictTest : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(VerdictTest, PassesWithinTheLimits)
{
    EXPECT_EQ(GetParam().passes, test_record_passes(&GetParam().record));
}

INSTANTIATE_TEST_SUITE_P(Records, VerdictTest, ::testing::ValuesIn(verdict_cases),
                         [](const ::testing::TestParamInfo<VerdictCase> &info) { return info.param.name; });

TEST(Verdict, Texts)
{
    EXPECT_STREQ("Pasa", test_verdict_text(true));
    EXPECT_STREQ("Falla", test_verdict_text(false));
    EXPECT_FALSE(test_record_passes(nullptr));
}

// ---- Support masks -----------------------------------------------------------

std::vector<int> supported_mids(const MonitorSupport &support)
{
    std::vector<int> mids;
    for (int mid = next_supported_mid(&support, 0); mid >= 0; mid = next_supported_mid(&support, mid))
        mids.push_back(mid);
    return mids;
}

TEST(SupportMasks, TheWalkAsksEachAnnouncedRangeOnce)
{
    MonitorSupport support{};
    EXPECT_EQ(0x00, next_support_range(&support));
    // 01, 02 and 10; bit 0 of the last byte announces 21-40.
    ASSERT_EQ(1, decode_mid_support("4600C0010001", &support));
    EXPECT_EQ(0x20, next_support_range(&support));
    // 21 and 3C; 41-60 announced.
    ASSERT_EQ(1, decode_mid_support("462080000011", &support));
    EXPECT_EQ(0x40, next_support_range(&support));
    // 41, nothing further.
    ASSERT_EQ(1, decode_mid_support("464080000000", &support));
    EXPECT_EQ(-1, next_support_range(&support));
    EXPECT_EQ((std::vector<int>{0x01, 0x02, 0x10, 0x21, 0x3C, 0x41}), supported_mids(support));
    EXPECT_FALSE(mid_supported(&support, 0x20)); // a range ID, not a monitor
    EXPECT_FALSE(mid_supported(&support, 0x40));
}

TEST(SupportMasks, SeveralRangesInOneAnswer)
{
    MonitorSupport support{};
    ASSERT_EQ(3, decode_mid_support(framed("4600800000012000000001" "4000000000").c_str(), &support));
    EXPECT_EQ(-1, next_support_range(&support));
    EXPECT_EQ((std::vector<int>{0x01}), supported_mids(support));
}

TEST(SupportMasks, TwoUnitsAnsweringTogetherAddTheirMonitors)
{
    // The engine: 01 and 02, 21-40 announced; the transmission: 01 alone.
    MonitorSupport support{};
    ASSERT_EQ(2, decode_mid_support("4600C0000001\t460080000000", &support));
    EXPECT_EQ((std::vector<int>{0x01, 0x02}), supported_mids(support));
    EXPECT_EQ(0x20, next_support_range(&support));
}

TEST(SupportMasks, TheLastRangeReachesFF)
{
    MonitorSupport support{};
    ASSERT_EQ(1, decode_mid_support("46E000000003", &support));
    EXPECT_TRUE(mid_supported(&support, 0xFF));
    EXPECT_EQ((std::vector<int>{0xFF}), supported_mids(support));
}

TEST(SupportMasks, MalformedAnswersAddNothing)
{
    const char *const replies[] = {
        "", "NODATA", "7F0612",
        "4601C0000001",   // not a range ID
        "4600C00000",     // cut
        "4600C000000100", // a seventh byte: some other layout
        "4100BE1FA813",   // service 01
    };
    for (const char *reply : replies) {
        MonitorSupport support{};
        EXPECT_EQ(0, decode_mid_support(reply, &support)) << reply;
        EXPECT_EQ(0, support.ranges_known) << reply;
        EXPECT_EQ(std::vector<int>{}, supported_mids(support)) << reply;
    }
}

// ---- Test records --------------------------------------------------------------

// Three tests of the oxygen sensor B1S1: the threshold (0.450 V within 0.400
// to 0.500), the switch time (72 ms, at most 100) and the period (1280 ms, at
// most 1000: fails).
const std::string three_tests = "46"
                                "01" "01" "0B" "01C2" "0190" "01F4"
                                "01" "05" "10" "0048" "0000" "0064"
                                "01" "0A" "10" "0500" "0000" "03E8";

std::vector<TestRecord> records_of(const std::string &reply, int mid, int max_records = 32)
{
    std::vector<TestRecord> records(max_records + 1);
    records[max_records].mid = 0x5A5A; // a mark past the room given
    int n = decode_test_records(reply.c_str(), mid, records.data(), max_records);
    EXPECT_EQ(0x5A5A, records[max_records].mid);
    records.resize(n);
    return records;
}

TEST(TestRecords, SeveralTestsInOneMultiFrameAnswer)
{
    const std::string reply = "01C\t0:4601010B01C2\t1:019001F4010510\t2:00480000006401"
                              "\t3:0A100500000003\t4:E8555555555555";
    ASSERT_EQ(reply, framed(three_tests)) << "the fixture frames as the interface does";
    const std::vector<TestRecord> records = records_of(reply, 0x01);
    const std::vector<TestRecord> expected = {
        {0x01, 0x01, 0x0B, 0x01C2, 0x0190, 0x01F4},
        {0x01, 0x05, 0x10, 0x0048, 0x0000, 0x0064},
        {0x01, 0x0A, 0x10, 0x0500, 0x0000, 0x03E8},
    };
    ASSERT_EQ(expected, records);
    EXPECT_TRUE(test_record_passes(&records[0]));
    EXPECT_TRUE(test_record_passes(&records[1]));
    EXPECT_FALSE(test_record_passes(&records[2]));
}

TEST(TestRecords, TheLiteralAnswerOfOneTest)
{
    // One test of the catalyst, bank 1, in ten bytes: the padding after the
    // count (55) is never read as a limit.
    const std::vector<TestRecord> whole = records_of("00A\t0:462180240010\t1:00000020555555", 0x21);
    ASSERT_EQ(std::vector<TestRecord>({{0x21, 0x80, 0x24, 0x0010, 0x0000, 0x0020}}), whole);
    EXPECT_TRUE(test_record_passes(&whole[0]));
    // Nine bytes counted: the test is cut, nothing is shown.
    EXPECT_EQ(0u, records_of("009\t0:462180240010\t1:00000020555555", 0x21).size());
}

TEST(TestRecords, ACutAnswerKeepsOnlyTheWholeTests)
{
    // Frames 0-2 of the five: 20 bytes, two whole tests and two bytes of the third.
    std::string reply = framed(three_tests);
    reply = reply.substr(0, reply.find("\t3:"));
    const std::vector<TestRecord> records = records_of(reply, 0x01);
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(0x01, records[0].tid);
    EXPECT_EQ(0x05, records[1].tid);

    // Frame 2 lost: the tests after it are not pieced together from frame 3.
    std::string gap = framed(three_tests);
    gap.erase(gap.find("\t2:"), gap.find("\t3:") - gap.find("\t2:"));
    EXPECT_EQ(1u, records_of(gap, 0x01).size());
}

TEST(TestRecords, OnlyTheMonitorAskedFor)
{
    EXPECT_EQ(0u, records_of(framed(three_tests), 0x02).size());
    // One test of another monitor makes the answer unreadable as a whole.
    std::string mixed = three_tests;
    mixed.replace(2 + 9 * 2 * 2, 2, "02");
    EXPECT_EQ(0u, records_of(framed(mixed), 0x01).size());
    // Support masks and range IDs are not tests.
    EXPECT_EQ(0u, records_of("4600C0000001", 0x00).size());
    EXPECT_EQ(0u, records_of(framed("46" "20010B01C2019001F4"), 0x20).size());
}

TEST(TestRecords, MalformedAnswersGiveNothing)
{
    const std::string replies[] = {
        "", "NODATA", "7F0601", "7F0612",
        framed(three_tests + "00"),         // 1 + 9n + 1 bytes
        framed(three_tests.substr(0, 18)),  // a whole answer of 1 + 8 bytes
        framed("47" + three_tests.substr(2)),
    };
    for (const std::string &reply : replies)
        EXPECT_EQ(0u, records_of(reply, 0x01).size()) << reply;
    // The same test in one line (no frames) is read.
    EXPECT_EQ(1u, records_of("4601010B01C2019001F4", 0x01).size());
}

TEST(TestRecords, StoresNoMoreThanTheRoomGiven)
{
    EXPECT_EQ(2u, records_of(framed(three_tests), 0x01, 2).size());
    EXPECT_EQ(0, decode_test_records(framed(three_tests).c_str(), 0x01, nullptr, 4));
}

TEST(TestRecords, SeveralAnswersOfOneUnitAddUp)
{
    const std::string two = framed(three_tests) + "\t" + "4601010B01C2019001F4";
    EXPECT_EQ(4u, records_of(two, 0x01).size());
}

// ---- Names -----------------------------------------------------------------------

struct NameCase {
    int id;
    const char *name;
};

const NameCase monitor_names[] = {
    {0x01, "Sensor de ox\xEDgeno B1S1"},
    {0x06, "Sensor de ox\xEDgeno B2S2"},
    {0x10, "Sensor de ox\xEDgeno B4S4"},
    {0x21, "Catalizador banco 1"},
    {0x24, "Catalizador banco 4"},
    {0x31, "Recirculaci\xF3n de gases (EGR) banco 1"},
    {0x38, "Distribuci\xF3n variable (VVT) banco 4"},
    {0x39, "Sistema EVAP (sin tap\xF3n / fuga 0.150\")"},
    {0x3C, "Sistema EVAP (fuga 0.020\")"},
    {0x3D, "Flujo de purga EVAP"},
    {0x42, "Calentador del sensor de ox\xEDgeno B1S2"},
    {0x50, "Calentador del sensor de ox\xEDgeno B4S4"},
    {0x61, "Catalizador calentado banco 1"},
    {0x74, "Aire secundario 4"},
    {0x81, "Sistema de combustible banco 1"},
    {0xA1, "Falla de encendido, datos generales"},
    {0xA2, "Falla de encendido, cilindro 1"},
    {0xB0, "Falla de encendido, cilindro 15"},
    {0x25, "Monitor 25"},
    {0xE1, "Monitor del fabricante E1"},
};

template <size_t N>
void expect_names(void (*name_of)(int, char *, size_t), const NameCase (&cases)[N])
{
    for (const NameCase &c : cases) {
        char name[TEST_NAME_SIZE];
        name_of(c.id, name, sizeof name);
        EXPECT_STREQ(c.name, name) << std::hex << c.id;
    }
}

TEST(Names, MonitorsInSpanish)
{
    expect_names(monitor_name, monitor_names);
}

const NameCase test_names[] = {
    {0x01, "Voltaje umbral de rico a pobre"},
    {0x05, "Tiempo de cambio de rico a pobre"},
    {0x0A, "Per\xEDodo del sensor"},
    {0x0B, "Fallas de encendido, media de 10 ciclos"},
    {0x0C, "Fallas de encendido, ciclo actual"},
    {0x0D, "Prueba 0D"},
    {0x85, "Prueba del fabricante 85"},
};

TEST(Names, TestsInSpanish)
{
    expect_names(test_name, test_names);
}

TEST(Names, EveryNameFits)
{
    for (int id = 0; id < 256; ++id) {
        char name[TEST_NAME_SIZE + 1];
        name[TEST_NAME_SIZE] = 'x';
        monitor_name(id, name, TEST_NAME_SIZE);
        EXPECT_LT(std::strlen(name), size_t(TEST_NAME_SIZE) - 1);
        test_name(id, name, TEST_NAME_SIZE);
        EXPECT_LT(std::strlen(name), size_t(TEST_NAME_SIZE) - 1);
        oxygen_sensor_name(id, name, TEST_NAME_SIZE);
        EXPECT_LT(std::strlen(name), size_t(TEST_NAME_SIZE) - 1);
    }
}

// ---- Service 06 on K-line ---------------------------------------------------------

TEST(LegacyTests, OneLinePerComponentWithItsLimitType)
{
    // TID 01: component 01 must reach at least 0100 (0102: passes); component
    // 02 must stay at most 0064 (0050: passes); component 03 at most 0064
    // (0070: fails). A line of TID 02 and a short line are not TID 01's.
    std::vector<LegacyTestRecord> records(8);
    const char *clean = "46018101020100\t46010200500064\t46010300700064\t46020100010002\t460104000100";
    ASSERT_EQ(3, decode_legacy_test_records(clean, 0x01, records.data(), 8));
    EXPECT_EQ(1, records[0].component);
    EXPECT_TRUE(records[0].limit_is_minimum);
    EXPECT_EQ(0x0102u, records[0].value);
    EXPECT_EQ(0x0100u, records[0].limit);
    EXPECT_TRUE(legacy_test_passes(&records[0]));
    EXPECT_EQ(2, records[1].component);
    EXPECT_FALSE(records[1].limit_is_minimum);
    EXPECT_TRUE(legacy_test_passes(&records[1]));
    EXPECT_EQ(3, records[2].component);
    EXPECT_FALSE(legacy_test_passes(&records[2]));
    EXPECT_EQ(1, decode_legacy_test_records(clean, 0x02, records.data(), 8));
    EXPECT_EQ(2, decode_legacy_test_records(clean, 0x01, records.data(), 2));
}

TEST(LegacyTests, BelowTheMinimumFails)
{
    const LegacyTestRecord low = {0x01, 1, true, 0x00FF, 0x0100};
    EXPECT_FALSE(legacy_test_passes(&low));
}

TEST(LegacyTests, SupportLinesAndNegativeAnswers)
{
    std::vector<LegacyTestRecord> records(4);
    EXPECT_EQ(0, decode_legacy_test_records("7F0611", 0x01, records.data(), 4));
    EXPECT_EQ(0, decode_legacy_test_records("NODATA", 0x01, records.data(), 4));
    EXPECT_EQ(0, decode_legacy_test_records("46008000000000", 0x00, records.data(), 4));
    MonitorSupport support{};
    ASSERT_EQ(1, decode_mid_support("4600E0000000", &support));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), supported_mids(support));
}

// ---- Service 05 -----------------------------------------------------------------------

TEST(OxygenTests, ResultOfTheSensorAndTestAskedFor)
{
    const char *reply = "4501015A5064\t450501120019\t450102901000";
    OxygenTestResult result{};
    ASSERT_TRUE(decode_oxygen_test(reply, 0x01, 0x01, &result));
    EXPECT_EQ(0x5Au, result.value);
    EXPECT_TRUE(oxygen_test_passes(&result));
    ASSERT_TRUE(decode_oxygen_test(reply, 0x05, 0x01, &result));
    EXPECT_EQ(0x12u, result.value);
    EXPECT_TRUE(oxygen_test_passes(&result));
    ASSERT_TRUE(decode_oxygen_test(reply, 0x01, 0x02, &result));
    EXPECT_FALSE(oxygen_test_passes(&result)); // 90 above a maximum of 00

    OxygenTestResult untouched = {7, 7, 7, 7, 7};
    EXPECT_FALSE(decode_oxygen_test(reply, 0x05, 0x02, &untouched));
    EXPECT_FALSE(decode_oxygen_test("45010100", 0x01, 0x01, &untouched));   // cut
    EXPECT_FALSE(decode_oxygen_test("4501015A506400", 0x01, 0x01, &untouched));
    EXPECT_FALSE(decode_oxygen_test("7F0512", 0x01, 0x01, &untouched));
    EXPECT_EQ(7u, untouched.value);
}

TEST(OxygenTests, TheTestsASensorSupports)
{
    unsigned long mask = 0;
    ASSERT_TRUE(decode_oxygen_test_support("450002FFC00000\t450001FFC00000", 0x01, &mask));
    EXPECT_EQ(0xFFC00000ul, mask) << "tests 01-0A of sensor 01, not sensor 02's line";

    unsigned long untouched = 7;
    EXPECT_FALSE(decode_oxygen_test_support("450001FFC000", 0x01, &untouched));     // cut
    EXPECT_FALSE(decode_oxygen_test_support("450101FFC00000", 0x01, &untouched));   // a test, not the mask
    EXPECT_FALSE(decode_oxygen_test_support("450001FFC0000000", 0x01, &untouched)); // too long
    EXPECT_FALSE(decode_oxygen_test_support("7F0512", 0x01, &untouched));
    EXPECT_FALSE(decode_oxygen_test_support("NODATA", 0x01, &untouched));
    EXPECT_EQ(7ul, untouched);
}

const ValueCase oxygen_values[] = {
    {0x01, 0x5A, "0.450 V"},
    {0x04, 0xFF, "1.275 V"},
    {0x05, 0x12, "0.072 s"},
    {0x08, 0x00, "0.000 V"},
    {0x09, 0x19, "1.00 s"},
    {0x0A, 0xFF, "10.20 s"},
    {0x0B, 0x19, "25"},
    {0x81, 0xFF, "255"},
};

TEST(OxygenTests, ValuesInTheirUnits)
{
    for (const ValueCase &c : oxygen_values) {
        char text[TEST_VALUE_TEXT_SIZE];
        format_oxygen_test_value(c.id, c.raw, text, sizeof text);
        EXPECT_STREQ(c.text, text) << std::hex << c.id;
    }
    char name[TEST_NAME_SIZE];
    oxygen_sensor_name(0x05, name, sizeof name);
    EXPECT_STREQ("Sensor de ox\xEDgeno B2S1", name);
}

} // namespace

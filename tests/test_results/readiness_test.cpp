// Readiness of the monitors from one unit's "0101" reply, and the verdict.
#include "test_results/readiness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// One-letter names keep the expected monitor tables aligned column by column.
constexpr MonitorState N = MONITOR_NOT_SUPPORTED;
constexpr MonitorState C = MONITOR_COMPLETE;
constexpr MonitorState I = MONITOR_INCOMPLETE;

// `continuous` is indexed misfire, fuel, components. The verdict of the diesel case shows index 0
// as misfire. `non_continuous` is indexed by bit of bytes C and D, bit 0 first.
struct ReadinessCase {
    const char *name;
    const char *reply;
    bool mil_on;
    int code_count;
    bool compression_ignition;
    MonitorState continuous[CONTINUOUS_MONITOR_COUNT];
    MonitorState non_continuous[NON_CONTINUOUS_MONITOR_COUNT];
    const char *verdict;
};

// Byte A holds the MIL in its top bit and the code count in the low seven: 83 gives MIL on and 3
// codes, and 7F gives MIL off and 127. In "spark_two_incomplete", D = 05 marks bits 0 and 2 as not
// complete. The verdict names catalyst and EVAP in that bit order.
const ReadinessCase readiness_cases[] = {
    // C = 65: catalyst, EVAP, oxygen sensor and its heater supported.
    {"spark_all_complete", "410183076500", true, 3, false,
     {C, C, C}, {C, N, C, N, N, C, C, N}, "Listo para verificación"},
    {"spark_two_incomplete", "410100076505", false, 0, false,
     {C, C, C}, {I, N, I, N, N, C, C, N}, "Falta completar: Catalizador, Sistema EVAP"},
    {"spark_every_monitor", "41017F07FFFF", false, 127, false,
     {C, C, C}, {I, I, I, I, I, I, I, I},
     "Falta completar: Catalizador, Catalizador calentado, Sistema EVAP, Aire secundario, "
     "Refrigerante del A/C, Sensor de oxígeno, Calentador del sensor de oxígeno, "
     "Recirculación de gases (EGR)"},
    // B = 1F: compression ignition, misfire not complete. C = EB names all
    // six diesel monitors; D = 40 the particulate filter not complete.
    {"compression_ignition", "4101811FEB40", true, 1, true,
     {I, C, C}, {C, C, N, C, N, C, I, C},
     "Falta completar: Falla de encendido, Filtro de partículas (DPF)"},
    // The reserved bits 2 and 4 of a diesel are never shown, set or not.
    {"compression_reserved_bits", "41010008FFFF", false, 0, true,
     {N, N, N}, {I, I, N, I, N, I, I, I},
     "Falta completar: Catalizador NMHC, Postratamiento NOx/SCR, Presión de sobrealimentación, "
     "Sensor de gases de escape, Filtro de partículas (DPF), Recirculación de gases (EGR/VVT)"},
    // "Not complete" of a monitor that is not supported means nothing.
    {"incomplete_but_unsupported", "41010052008F", false, 0, false,
     {N, C, N}, {N, N, N, N, N, N, N, N}, "Listo para verificación"},
    {"no_monitors", "410100000000", false, 0, false,
     {N, N, N}, {N, N, N, N, N, N, N, N}, "No informa monitores"},
    {"lower_case_after_junk", "BUSINIT:...ERROR\t41018207a100", true, 2, false,
     {C, C, C}, {C, N, N, N, N, C, N, C}, "Listo para verificación"},
};

void PrintTo(const ReadinessCase &c, std::ostream *os) { *os << c.reply; }

class ReadinessTest : public ::testing::TestWithParam<ReadinessCase> {};

TEST_P(ReadinessTest, DecodesTheUnitsMonitors)
{
    const ReadinessCase &c = GetParam();
    // The decoded fields are compared one by one, so a failure names the monitor or bit that
    // differs.
    Readiness r;
    ASSERT_TRUE(decode_readiness(c.reply, &r));
    EXPECT_EQ(c.mil_on, r.mil_on);
    EXPECT_EQ(c.code_count, r.code_count);
    EXPECT_EQ(c.compression_ignition, r.compression_ignition);
    for (int i = 0; i < CONTINUOUS_MONITOR_COUNT; ++i)
        EXPECT_EQ(c.continuous[i], r.continuous[i]) << continuous_monitor_name(i);
    for (int bit = 0; bit < NON_CONTINUOUS_MONITOR_COUNT; ++bit)
        EXPECT_EQ(c.non_continuous[bit], r.non_continuous[bit]) << "bit " << bit;
    // The buffer must hold the longest verdict, the one of "spark_every_monitor".
    char verdict[READINESS_VERDICT_SIZE];
    readiness_verdict(&r, verdict, sizeof verdict);
    EXPECT_STREQ(c.verdict, verdict);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReadinessTest, ::testing::ValuesIn(readiness_cases),
                         [](const ::testing::TestParamInfo<ReadinessCase> &info) { return info.param.name; });

// Every reply below must fail without writing into `r`. The 0x5A fill, compared byte by byte,
// proves that nothing was touched. In the last reply the count 007 asks for seven bytes, but the
// frame carries six.
TEST(Readiness, MalformedRepliesAreNoData)
{
    const char *const replies[] = {
        "", "NODATA", "7F0112",
        "4101830765",     // cut
        "41018307650000", // one byte too many
        "410C1AF8",       // another PID
        "420183076500",   // another service
        "007\t0:410183076500", // the count says a byte is missing
    };
    for (const char *reply : replies) {
        Readiness r;
        std::memset(&r, 0x5A, sizeof r);
        Readiness untouched;
        std::memset(&untouched, 0x5A, sizeof untouched);
        EXPECT_FALSE(decode_readiness(reply, &r)) << reply;
        EXPECT_EQ(0, std::memcmp(&r, &untouched, sizeof r)) << reply;
    }
    // Null reply and null output are refused as well.
    EXPECT_FALSE(decode_readiness(nullptr, nullptr));
}

TEST(Readiness, NamesAreLatin1)
{
    // Bit 5 is the oxygen sensor. 0xED is the Latin-1 byte for the accented i.
    const char *name = non_continuous_monitor_name(5, false);
    ASSERT_NE(nullptr, name);
    EXPECT_EQ(std::string("Sensor de ox\xEDgeno"), name);
    // Bit 8 and index -1 lie outside the tables and give null, not a name.
    EXPECT_EQ(nullptr, non_continuous_monitor_name(8, false));
    EXPECT_EQ(nullptr, continuous_monitor_name(-1));
}

TEST(Readiness, VerdictIsCutWithAnEllipsisAndNeverOverflows)
{
    Readiness r{};
    ASSERT_TRUE(decode_readiness("41017F07FFFF", &r));
    char text[40];
    std::memset(text, 'x', sizeof text);
    // "Falta completar: " is 17 characters, "Catalizador" 11 more, and the ellipsis 3, so 31
    // characters plus the terminator fill exactly 32. The 'x' at index 32 shows nothing is written
    // past the size given.
    readiness_verdict(&r, text, 32);
    EXPECT_STREQ("Falta completar: Catalizador...", text);
    EXPECT_EQ('x', text[32]);
    // Even tiny buffers stay terminated within their size. Size 0 writes nothing at all, so
    // `text[0]` keeps its 'x'.
    for (size_t size = 0; size < 8; ++size) {
        std::memset(text, 'x', sizeof text);
        readiness_verdict(&r, text, size);
        if (size > 0) {
            EXPECT_LT(std::strlen(text), size);
        }
        EXPECT_EQ('x', text[size]);
    }
}

} // namespace

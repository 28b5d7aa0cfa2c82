// The answer to "07" read with the trouble-code list's decoding.
#include "test_results/pending_codes.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "trouble_codes/code_list.h"

namespace {

// One service 07 answer and what it should give. `reply` and `stored_form` are lines joined by
// tabs. `stored_form` is the answer rewritten with each 47 header turned into 43, and lines of any
// other service dropped. `kept` counts the messages that stayed, and a count line with its frames
// counts as one. `codes` is what the trouble-code list then holds, in order.
struct PendingCase {
    const char *name;
    const char *reply;
    const char *stored_form;
    int kept;
    std::vector<std::string> codes;
};

const PendingCase pending_cases[] = {
    {"kline_lines", "47012501960234\t47029900000000", "43012501960234\t43029900000000", 2,
     {"P0125", "P0196", "P0234", "P0299"}},
    {"can_single_line", "470201250196", "430201250196", 1, {"P0125", "P0196"}},
    {"can_frames", "00A\t0:470401250196\t1:02340299000000", "00A\t0:430401250196\t1:02340299000000", 1,
     {"P0125", "P0196", "P0234", "P0299"}},
    {"no_codes", "470000", "430000", 1, {}},
    // Nothing of another service is ever listed as pending.
    {"stored_codes_and_errors", "NODATA\t7F0712\t43012500000000", "", 0, {}},
    {"framed_stored_codes", "00A\t0:430401250196\t1:02340299000000", "", 0, {}},
    {"stray_frames", "1:02340299000000\t0:470401250196", "", 0, {}},
    {"frames_then_a_line", "00A\t0:470401250196\t1:02340299000000\t43C10100000000\t47C10100000000",
     "00A\t0:430401250196\t1:02340299000000\t43C10100000000", 2, {"P0125", "P0196", "P0234", "P0299", "U0101"}},
};

// Failures print the raw reply, not the whole struct.
void PrintTo(const PendingCase &c, std::ostream *os) { *os << c.reply; }

class PendingCodesTest : public ::testing::TestWithParam<PendingCase> {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(0, install_allegro(SYSTEM_NONE, &errno, std::atexit));
        // The definitions file name points where no file can exist, so no definitions file from
        // the machine running the tests is read.
        std::snprintf(code_defs_file_name, FILE_NAME_SIZE, "%s", "/nonexistent/codes.dat");
    }
    // `trouble_code_list` is global, so it is freed after each case to keep one case's codes out
    // of the next case's check.
    void TearDown() override { free_trouble_codes(); }
};

TEST_P(PendingCodesTest, ListsThePendingCodesOnly)
{
    const PendingCase &c = GetParam();
    // The stored form is never longer than the reply, since 47 and 43 are the same width and
    // dropped lines only shorten it. The 'x' fill makes a missing terminator show up as a failed
    // comparison.
    std::vector<char> out(std::strlen(c.reply) + 1, 'x');
    EXPECT_EQ(c.kept, pending_codes_as_stored(c.reply, out.data(), out.size()));
    EXPECT_STREQ(c.stored_form, out.data());

    // The rewritten text must read as an ordinary stored-codes answer.
    parse_trouble_codes(out.data());
    std::vector<std::string> listed;
    // The list starts at a head node, so the entries begin at `next`.
    for (const TroubleCode *entry = trouble_code_list.next; entry; entry = entry->next)
        listed.emplace_back(entry->code);
    EXPECT_EQ(c.codes, listed);
}

INSTANTIATE_TEST_SUITE_P(Replies, PendingCodesTest, ::testing::ValuesIn(pending_cases),
                         [](const ::testing::TestParamInfo<PendingCase> &info) { return info.param.name; });

TEST(PendingCodes, TooSmallABufferGivesNothing)
{
    char out[8];
    std::memset(out, 'x', sizeof out);
    // A 14-character reply does not fit in 8 bytes: the call returns -1 and leaves an empty
    // string, not a cut answer.
    EXPECT_EQ(-1, pending_codes_as_stored("47012501960234", out, 8));
    EXPECT_STREQ("", out);
    EXPECT_EQ(-1, pending_codes_as_stored("470000", out, 0));
    // A null reply is not an error: no messages kept and an empty string.
    EXPECT_EQ(0, pending_codes_as_stored(nullptr, out, sizeof out));
    EXPECT_STREQ("", out);
}

} // namespace

// Decoding, sorting and list handling of trouble codes, and the look-up of
// their texts in a small codes.dat written by each test.
#include "trouble_codes/code_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "code_test_support.h"
#include "shell/shell.h"

namespace {

// Tests that parse_trouble_codes turns a reply of tab-separated lines into a sorted list of
// entries hanging off trouble_code_list.next, and that it fills each entry's definition and
// solution from codes.dat when that file holds a matching line. Each check reads the list in one
// of three ways: by following next pointers, by position through trouble_code_at, or by
// count_trouble_codes. The fixture sets the file name before each test and frees the list after
// it, so every test starts with an empty list and a scratch directory with no codes.dat. Each new
// reply replaces the list and reads the file again.
std::vector<std::string> listed_codes()
{
    // The walk starts at trouble_code_list.next, so the head is only an anchor and never counted
    // as a code.
    std::vector<std::string> codes;
    for (const TroubleCode *entry = trouble_code_list.next; entry; entry = entry->next)
        codes.emplace_back(entry->code);
    return codes;
}

std::string text_or_none(const char *text) { return text ? std::string(text) : "<none>"; }

class CodeListTest : public ::testing::Test {
protected:
    // Every lookup test relies on this name, because write_test_datafile creates the file under
    // the same name inside the scratch directory.
    void SetUp() override { snprintf(code_defs_file_name, sizeof code_defs_file_name, "codes.dat"); }
    // Without this, the entries of one test would still be in the global list when the next test
    // starts.
    void TearDown() override { free_trouble_codes(); }
    // This member is built before SetUp runs, so the name set there points into a directory that
    // is already empty.
    ScratchDirectory scratch;  // no codes.dat unless a test writes one
};

struct DecodeCase {
    const char *name;
    const char *reply;
    std::vector<std::string> codes;
};

// The cases show how a code is decoded: the top two bits of its first hex digit pick the letter (0
// P, 4 C, 8 B, C U) and the other two bits give the first digit. For example "9ABC" gives B1ABC
// and "C001" gives U0001. In the CAN layout "430201250300" is 43, a count of 02, then 0125 and
// 0300, giving P0125 and P0300.
const DecodeCase decode_cases[] = {
    // The older protocols: "43" and three codes a line, 0000 as filler.
    {"simulated reply",
     "43012507360455\t43114301960234\t43044302990357\t43C001C101C106",
     {"P0125", "P0196", "P0234", "P0299", "P0357", "P0443", "P0455", "P0736", "P1143", "U0001",
      "U0101", "U0106"}},
    {"filler ends the line", "43012500000000", {"P0125"}},
    {"filler ends only its own line", "43030000000171\t43042000000000", {"P0300", "P0420"}},
    {"first code filler", "43000001250300", {}},
    {"empty reply", "", {}},
    {"letters and digits", "43114341239ABC\t43C0013FFF7FFF",
     {"B1ABC", "C0123", "C3FFF", "P1143", "P3FFF", "U0001"}},
    {"letters sorted B C P U", "43C00101004100\t43810000000000", {"B0100", "C0100", "P0100", "U0001"}},
    {"duplicates adjacent", "43030001710300\t43017103000420",
     {"P0171", "P0171", "P0300", "P0300", "P0300", "P0420"}},
    {"lower-case digits kept as received", "43c0ab00000000", {"U00ab"}},
    {"non-hex digit ends the line", "43012X03000000\t430171042X0000", {"P0171"}},
    {"line shorter than its service byte", "4", {}},
    {"empty first line", "\t43010125", {"P0125"}},
    {"empty lines between", "43010125\t\t\t43010300", {"P0125", "P0300"}},

    // CAN, one line per control unit: "43", the count, the codes.
    {"CAN no code", "4300", {}},
    {"CAN one code", "43010125", {"P0125"}},
    {"CAN two codes", "430201250300", {"P0125", "P0300"}},
    {"CAN lower case", "4301c0ab", {"U00ab"}},
    {"CAN two units", "430201250300\t43010420", {"P0125", "P0300", "P0420"}},
    {"CAN one unit without codes", "4300\t43010125", {"P0125"}},
    {"CAN same code from two units", "43010300\t43010300", {"P0300", "P0300"}},

    // CAN, more than two codes: byte count, then frames of 6, 7, 7 ... bytes.
    {"CAN three codes", "008\t0:430301710300\t1:4035", {"C0035", "P0171", "P0300"}},
    {"CAN four codes", "00A\t0:430401250300\t1:0420C101", {"P0125", "P0300", "P0420", "U0101"}},
    {"CAN ten codes", "016\t0:430A01010102\t1:01030104010501\t2:06010701080109\t3:0110",
     {"P0101", "P0102", "P0103", "P0104", "P0105", "P0106", "P0107", "P0108", "P0109", "P0110"}},
    {"CAN padding after the last code", "008\t0:430301710300\t1:40355555555555",
     {"C0035", "P0171", "P0300"}},
    {"CAN two units of several frames",
     "008\t0:430301710300\t1:4035\t00A\t0:430401250300\t1:0420C101",
     {"C0035", "P0125", "P0171", "P0300", "P0300", "P0420", "U0101"}},
    {"CAN one line and several frames", "43010171\t00A\t0:430401250300\t1:0420C101",
     {"P0125", "P0171", "P0300", "P0420", "U0101"}},

    // Malformed: only codes whose bytes are all there, nothing past the reply.
    {"count larger than the codes in the line", "430301250300", {"P0125", "P0300"}},
    {"count smaller than the codes in the line", "4301012503000420", {"P0125"}},
    {"half a code at the end of the line", "4302012503", {"P0125"}},
    {"odd digits in a line", "43020125030", {}},
    {"service byte only", "43\t43010125", {"P0125"}},
    {"not an answer to 03", "7F0312\t00A\t0:7F0312000000\t1:0420C101", {}},
    {"count larger than the frames", "00C\t0:430501250300\t1:0420C101",
     {"P0125", "P0300", "P0420", "U0101"}},
    {"byte count smaller than the frames", "008\t0:430401250300\t1:0420C101",
     {"P0125", "P0300", "P0420"}},
    {"missing last frame", "00A\t0:430401250300", {"P0125", "P0300"}},
    {"missing middle frame", "016\t0:430A01010102\t2:06010701080109\t3:0110", {"P0101", "P0102"}},
    {"missing first frame", "00A\t1:0420C101", {}},
    {"missing byte count", "0:430401250300\t1:0420C101", {}},
    {"repeated frame", "00A\t0:430401250300\t0:430401250300\t1:0420C101", {"P0125", "P0300"}},
    {"odd digits in a frame", "00A\t0:430401250300\t1:0420C10", {"P0125", "P0300"}},
    {"empty byte count", "000\t0:430401250300\t1:0420C101", {}},
    {"frame cut short by the reply", "00A\t0:4304012503", {"P0125"}},
};

// Google Test prints each parameter by its name, not by its raw bytes.
void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.name; }

class DecodeTest : public CodeListTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeTest, DecodesSortsAndCounts)
{
    const DecodeCase &c = GetParam();
    // The count returned must match the expected list, so codes dropped from malformed lines are
    // not counted either.
    int decoded = parse_trouble_codes(c.reply);
    EXPECT_EQ(decoded, static_cast<int>(c.codes.size()));
    EXPECT_EQ(listed_codes(), c.codes);
    EXPECT_EQ(count_trouble_codes(), static_cast<int>(c.codes.size()));
    // The position one past the last entry must give null; it is zero when no code was decoded.
    EXPECT_EQ(trouble_code_at(static_cast<int>(c.codes.size())), nullptr);
}

// Test names may hold only letters, digits and underscores, so every other character of a case
// name becomes '_'. The case names must stay distinct, or two generated names would clash.
INSTANTIATE_TEST_SUITE_P(Replies, DecodeTest, ::testing::ValuesIn(decode_cases),
                         [](const ::testing::TestParamInfo<DecodeCase> &info) {
                             std::string name;
                             for (const char *p = info.param.name; *p; ++p)
                                 name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// Every number of codes a unit can store, in both layouts: the frame numbers
// wrap from F to 0 past sixteen frames.
TEST_F(CodeListTest, AnyNumberOfCodesInBothLayouts)
{
    std::vector<std::string> codes;
    // Codes are added one at a time, so each size from 1 to 127 is tried. At 127 codes a CAN reply
    // holds 2 + 254 = 256 bytes: a first frame of 6 bytes and 36 more of 7 bytes. That makes 37
    // frames numbered 0..F, 0..F, 0..4.
    for (int n = 1; n <= 127; ++n) {
        char code[8];
        // For n = 1 this gives "C101D": 'C', then 1 % 4, then 29 as hex. The digit n % 4 stays
        // within 0..3, and 127 * 29 = 0xE63 still fits in three hex digits.
        snprintf(code, sizeof code, "%c%d%03X", "PCBU"[n % 4], n % 4, n * 29);
        codes.emplace_back(code);
        // The list is expected in sorted order, so the expected vector is sorted too while the
        // order of the reply is kept.
        std::vector<std::string> sorted = codes;
        std::sort(sorted.begin(), sorted.end());
        for (const std::string &reply : {reply_for_codes(codes), can_reply_for_codes(codes)}) {
            SCOPED_TRACE(reply);
            EXPECT_EQ(parse_trouble_codes(reply.c_str()), n);
            ASSERT_EQ(listed_codes(), sorted);
        }
    }
}

// With headers off, the multi-frame answers of two units to "03" can
// interleave on a CAN car; the frames then cannot be told apart, and no code
// may be made up of two units' bytes.
TEST_F(CodeListTest, InterleavedAnswersOfTwoUnitsNeverMakeUpACode)
{
    // Unit A sends byte count 00A over frames 0 and 1. Unit B sends 00E over frames 0 to 2. Their
    // "1:" frames arrive one after the other, so the frame numbers alone cannot tell which unit
    // sent which bytes.
    parse_trouble_codes("00A\t0:430407000705\t00E\t0:430601000101\t1:07100715555555\t"
                        "1:01020103010401\t2:05555555555555");
    const std::vector<std::string> real = {"P0700", "P0705", "P0710", "P0715", "P0100",
                                           "P0101", "P0102", "P0103", "P0104", "P0105"};
    // Only made-up codes are checked; the test does not require that every real code is decoded.
    for (const std::string &code : listed_codes())
        EXPECT_NE(std::find(real.begin(), real.end(), code), real.end()) << code << " was made up";

    // Random interleavings of two units' frames, each unit's in order.
    unsigned seed = 12345;
    // A fixed seed makes every run produce the same 300 interleavings, so a failing trial can be
    // repeated.
    auto next_random = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int trial = 0; trial < 300; trial++) {
        SCOPED_TRACE(trial);
        std::vector<std::string> codes[2];
        for (int unit = 0; unit < 2; unit++) {
            // Three to fourteen codes always fill at least 8 bytes, more than the 6 of a first
            // frame, so every unit's answer takes two frames or more.
            int count = 3 + static_cast<int>(next_random() % 12);
            for (int i = 0; i < count; i++) {
                char code[8];
                // Unit 0 codes start P0 and unit 1 codes start P1, so a code built from bytes of
                // both units can still be a real one. Only codes found in neither list count as
                // made up.
                snprintf(code, sizeof code, "P%c%03X", unit == 0 ? '0' : '1', next_random() % 0x1000);
                codes[unit].push_back(code);
            }
        }
        std::vector<std::string> lines[2];
        for (int unit = 0; unit < 2; unit++) {
            std::string reply = can_reply_for_codes(codes[unit]);
            // The loop splits the reply at tabs; the last piece runs to the end, where find
            // returns npos and substr takes the rest.
            for (size_t at = 0; at != std::string::npos;) {
                size_t tab = reply.find('\t', at);
                lines[unit].push_back(reply.substr(at, tab == std::string::npos ? tab : tab - at));
                at = tab == std::string::npos ? tab : tab + 1;
            }
        }
        std::string mixed;
        size_t taken[2] = {0, 0};
        while (taken[0] < lines[0].size() || taken[1] < lines[1].size()) {
            // Once one unit's lines are all used, the other unit's lines follow in order. Each
            // unit's own frames always stay in order; only the way the two units mix is random.
            int unit = taken[0] == lines[0].size() ? 1
                       : taken[1] == lines[1].size() ? 0 : static_cast<int>(next_random() % 2);
            mixed += (mixed.empty() ? "" : "\t") + lines[unit][taken[unit]++];
        }
        parse_trouble_codes(mixed.c_str());
        for (const std::string &code : listed_codes()) {
            bool real_code = std::count(codes[0].begin(), codes[0].end(), code) +
                                 std::count(codes[1].begin(), codes[1].end(), code) > 0;
            EXPECT_TRUE(real_code) << code << " was made up from " << mixed;
        }
    }
}

TEST_F(CodeListTest, EntriesAreReachedByPosition)
{
    // "0420", "0171" and "0300" come back sorted as P0171, P0300, P0420, so position 0 is P0171
    // and not the first code of the reply.
    ASSERT_EQ(parse_trouble_codes("43042001710300"), 3);
    EXPECT_STREQ(trouble_code_at(0)->code, "P0171");
    EXPECT_STREQ(trouble_code_at(2)->code, "P0420");
    EXPECT_EQ(trouble_code_at(3), nullptr);
    EXPECT_EQ(trouble_code_at(100), nullptr);
    // Negative positions and positions past the end both give null rather than an entry.
    EXPECT_EQ(trouble_code_at(-1), nullptr);
}

TEST_F(CodeListTest, NewReplyReplacesTheList)
{
    parse_trouble_codes("43042001710300");
    EXPECT_EQ(parse_trouble_codes("43010125"), 1);
    EXPECT_EQ(listed_codes(), std::vector<std::string>{"P0125"});
    // A reply whose first code is the 0000 filler decodes to nothing, yet it still clears the
    // three earlier entries.
    EXPECT_EQ(parse_trouble_codes("43000000000000"), 0);
    EXPECT_EQ(count_trouble_codes(), 0);
    EXPECT_EQ(trouble_code_at(0), nullptr);
}

TEST_F(CodeListTest, AppendCopiesTheRecordAndFreeEmpties)
{
    TroubleCode record = {"B1234", nullptr, nullptr, nullptr};
    TroubleCode *first = append_trouble_code(&record);
    // The record is changed after the first append. The first entry still reads B1234, which shows
    // that append stored a copy and not the record itself.
    record.code[0] = 'C';
    TroubleCode *second = append_trouble_code(&record);
    EXPECT_STREQ(first->code, "B1234");
    EXPECT_STREQ(second->code, "C1234");
    // Appending adds at the tail without sorting, so the second entry stays at position 1 and ends
    // the list.
    EXPECT_EQ(trouble_code_at(1), second);
    EXPECT_EQ(second->next, nullptr);
    // Only the code strings move; both entries stay at their positions, as the two look-ups by
    // position show.
    swap_code_strings(first, second);
    EXPECT_STREQ(trouble_code_at(0)->code, "C1234");
    EXPECT_STREQ(trouble_code_at(1)->code, "B1234");
    free_trouble_codes();
    EXPECT_EQ(trouble_code_list.next, nullptr);
    EXPECT_EQ(count_trouble_codes(), 0);
}

// ---- Look-up of the texts ----

const char fixture_pcodes[] =
    "P0100\tDefinition 0100\tCauses 0100\n"
    "P0125\tDefinition 0125\n"
    "P0130\n"
    "P0171\tDefinition 0171\tCauses\twith a tab\n"
    "P0300\t\tCauses only\n"
    "P0420\tDefinition 0420\t\n"
    "P0440\tDefinition 0440\tCauses 0440\r\n"
    "P0999\tDefinition 0999\tCauses 0999";  // last line without a line feed

// Each field gives the texts expected for one code, with null where no text is expected; both are
// compared through text_or_none.
struct LookupCase {
    const char *code;
    const char *definition;  // null: none expected
    const char *solution;
};

// The cases are listed in sorted order (B, then P, then U), so after parsing, position i of the
// list matches case i. A case added out of order would make TextsOfEveryKindOfLine compare the
// wrong entries. The expected results show that an empty field gives null, and that a tab inside
// the causes and a trailing '\r' are kept.
const LookupCase lookup_cases[] = {
    {"B0001", nullptr, nullptr},  // no bcodes object
    {"P0100", "Definition 0100", "Causes 0100"},  // first line of the object
    {"P0101", nullptr, nullptr},                  // missing, between two lines
    {"P0125", "Definition 0125", nullptr},        // no causes
    {"P0130", nullptr, nullptr},                  // code followed by a line feed
    {"P0171", "Definition 0171", "Causes\twith a tab"},
    {"P0300", nullptr, "Causes only"},
    {"P0420", "Definition 0420", nullptr},        // empty causes
    {"P0440", "Definition 0440", "Causes 0440\r"},
    {"P0999", "Definition 0999", "Causes 0999"},  // last line of the object
    {"P1000", nullptr, nullptr},                  // after the last line
    {"U0001", "Bus de red", nullptr},
    {"U0100", nullptr, nullptr},
};

void expect_texts(const TroubleCode *entry, const LookupCase &c)
{
    // ASSERT only returns from this helper; the calling test goes on with its loop.
    ASSERT_NE(entry, nullptr);
    SCOPED_TRACE(entry->code);
    EXPECT_EQ(text_or_none(entry->definition), text_or_none(c.definition));
    EXPECT_EQ(text_or_none(entry->solution), text_or_none(c.solution));
}

std::vector<std::string> lookup_codes()
{
    std::vector<std::string> codes;
    for (const LookupCase &c : lookup_cases)
        codes.emplace_back(c.code);
    return codes;
}

TEST_F(CodeListTest, TextsOfEveryKindOfLine)
{
    write_test_datafile("codes.dat", {{"pcodes", fixture_pcodes}, {"ucodes", "U0001\tBus de red\n"}});
    std::vector<std::string> codes = lookup_codes();
    // reply_for_codes builds a reply in the older layout holding all the codes, so every kind of
    // line is looked up in one pass over the file.
    ASSERT_EQ(parse_trouble_codes(reply_for_codes(codes).c_str()), static_cast<int>(codes.size()));
    for (size_t i = 0; i < codes.size(); ++i)
        expect_texts(trouble_code_at(static_cast<int>(i)), lookup_cases[i]);
}

TEST_F(CodeListTest, EachCodeFoundOnItsOwn)
{
    // Parsing one code at a time shows that each result comes from the file alone and not from
    // lines passed over while looking up other codes.
    write_test_datafile("codes.dat", {{"pcodes", fixture_pcodes}, {"ucodes", "U0001\tBus de red\n"}});
    for (const LookupCase &c : lookup_cases) {
        ASSERT_EQ(parse_trouble_codes(reply_for_codes({c.code}).c_str()), 1);
        expect_texts(trouble_code_at(0), c);
    }
}

TEST_F(CodeListTest, MissingCodesDoNotHideTheFollowingOnes)
{
    write_test_datafile("codes.dat", {{"pcodes", fixture_pcodes}});
    // The four missing codes lie before P0100 or between P0125 and P0130. Looking them up must not
    // move past P0999, the last line, which has to be found afterwards.
    ASSERT_EQ(parse_trouble_codes(reply_for_codes({"P0001", "P0126", "P0127", "P0128", "P0999"}).c_str()), 5);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(trouble_code_at(i)->definition, nullptr) << trouble_code_at(i)->code;
    EXPECT_STREQ(trouble_code_at(4)->definition, "Definition 0999");
}

TEST_F(CodeListTest, DuplicatedCodeGetsTheTextsTwice)
{
    write_test_datafile("codes.dat", {{"pcodes", fixture_pcodes}});
    // The two P0171 entries end up next to each other after sorting, and the test checks that both
    // receive the texts.
    ASSERT_EQ(parse_trouble_codes(reply_for_codes({"P0171", "P0300", "P0171", "P0420"}).c_str()), 4);
    EXPECT_EQ(listed_codes(), (std::vector<std::string>{"P0171", "P0171", "P0300", "P0420"}));
    for (int i = 0; i < 2; ++i) {
        EXPECT_STREQ(trouble_code_at(i)->definition, "Definition 0171");
        EXPECT_STREQ(trouble_code_at(i)->solution, "Causes\twith a tab");
    }
    EXPECT_STREQ(trouble_code_at(2)->solution, "Causes only");
    EXPECT_STREQ(trouble_code_at(3)->definition, "Definition 0420");
}

TEST_F(CodeListTest, NoDefinitionsFileLeavesCodesWithoutTexts)
{
    std::vector<std::string> codes = lookup_codes();
    // No codes.dat is written, so the codes are still decoded and sorted, but every entry keeps
    // null texts.
    ASSERT_EQ(parse_trouble_codes(reply_for_codes(codes).c_str()), static_cast<int>(codes.size()));
    EXPECT_EQ(listed_codes(), codes);
    for (const TroubleCode *entry = trouble_code_list.next; entry; entry = entry->next) {
        EXPECT_EQ(entry->definition, nullptr);
        EXPECT_EQ(entry->solution, nullptr);
    }
}

TEST_F(CodeListTest, OverlongFieldsAreCutAndReadingGoesOn)
{
    // Both texts are longer than a field, and each is cut to CODE_FIELD_SIZE - 1 characters, which
    // leaves room for the terminating null.
    std::string long_definition(3000, 'd');
    std::string long_solution(2000, 's');
    // The next line starts with P0105 but goes on with 1500 'X's, so it must not match P0105. It
    // is skipped in full and reading goes on with P0110.
    std::string long_code = "P0105" + std::string(1500, 'X');
    std::string data = "P0100\t" + long_definition + "\t" + long_solution + "\n" + long_code +
                       "\tHidden\n" + "P0110\tAfter the long lines\tStill read\n";
    write_test_datafile("codes.dat", {{"pcodes", data}});
    ASSERT_EQ(parse_trouble_codes(reply_for_codes({"P0100", "P0105", "P0110"}).c_str()), 3);
    EXPECT_EQ(text_or_none(trouble_code_at(0)->definition), std::string(CODE_FIELD_SIZE - 1, 'd'));
    EXPECT_EQ(text_or_none(trouble_code_at(0)->solution), std::string(CODE_FIELD_SIZE - 1, 's'));
    EXPECT_EQ(trouble_code_at(1)->definition, nullptr);
    EXPECT_STREQ(trouble_code_at(2)->definition, "After the long lines");
    EXPECT_STREQ(trouble_code_at(2)->solution, "Still read");
}

TEST_F(CodeListTest, ByteFFEndsTheObject)
{
    // The 0xFF byte ends the pcodes object in the middle of a line. "Before" is kept, but P0200
    // after it is never read.
    write_test_datafile("codes.dat", {{"pcodes", "P0100\tBefore\xFF\nP0200\tAfter\n"}});
    ASSERT_EQ(parse_trouble_codes(reply_for_codes({"P0100", "P0200"}).c_str()), 2);
    EXPECT_STREQ(trouble_code_at(0)->definition, "Before");
    EXPECT_EQ(trouble_code_at(1)->definition, nullptr);
}

TEST_F(CodeListTest, DefinitionsFileIsReadAnewForEachReply)
{
    ASSERT_EQ(parse_trouble_codes("43010125"), 1);
    // No codes.dat exists yet; the file written next must be found by the following parse, which
    // shows the file is opened again for each reply.
    EXPECT_EQ(trouble_code_at(0)->definition, nullptr);
    write_test_datafile("codes.dat", {{"pcodes", "P0125\tNow present\n"}});
    ASSERT_EQ(parse_trouble_codes("43010125"), 1);
    EXPECT_STREQ(trouble_code_at(0)->definition, "Now present");
    EXPECT_EQ(open_code_definitions(0), nullptr);
}

}  // namespace

// Splitting one unit's normalised reply into messages of bytes.
#include "test_results/reply_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One message as `next_reply_message` gives it. `complete` is false when the count was not reached
// or the buffer cut it.
struct Message {
    std::vector<int> bytes;
    bool complete;
    bool operator==(const Message &other) const { return bytes == other.bytes && complete == other.complete; }
};

void PrintTo(const Message &m, std::ostream *os)
{
    *os << (m.complete ? "whole" : "cut") << " {";
    for (int b : m.bytes)
        *os << ' ' << std::hex << b;
    *os << " }";
}

// Reads messages until the call returns a negative length. The buffer has at least one byte even
// when `max_bytes` is 0. It checks each length against the room given, and that the cursor stops
// on the reply's terminator.
std::vector<Message> messages_of(const char *reply, int max_bytes = REPLY_MESSAGE_MAX_BYTES)
{
    std::vector<Message> messages;
    const char *cursor = reply;
    std::vector<unsigned char> bytes(max_bytes > 0 ? max_bytes : 1);
    bool complete = true;
    int length;
    while ((length = next_reply_message(&cursor, bytes.data(), max_bytes, &complete)) >= 0) {
        EXPECT_LE(length, max_bytes);
        messages.push_back(Message{std::vector<int>(bytes.begin(), bytes.begin() + length), complete});
    }
    EXPECT_EQ('\0', *cursor); // the whole reply was read, nothing past it
    return messages;
}

struct SplitCase {
    const char *name;
    const char *reply;
    std::vector<Message> messages;
};

// Worked counts: 00A is 10 bytes, so frame 0 gives six and frame 1 four, and its other 55s are
// ignored. 010 is 16 bytes but only nine arrive, so that message is cut. "12345" has an odd number
// of digits and is skipped. A count line with no frames yields an empty, cut message.
const SplitCase split_cases[] = {
    {"single line", "410183076500", {{{0x41, 0x01, 0x83, 0x07, 0x65, 0x00}, true}}},
    {"lower case", "41010a", {{{0x41, 0x01, 0x0A}, true}}},
    {"K-line lines", "4601810102\t4602", {{{0x46, 0x01, 0x81, 0x01, 0x02}, true}, {{0x46, 0x02}, true}}},
    {"error words and odd lines skipped", "NODATA\t12345\t4100\tBUSINIT:...ERROR", {{{0x41, 0x00}, true}}},
    {"a count line without its frames", "006\t4100", {{{}, false}, {{0x41, 0x00}, true}}},
    {"negative answer is a message", "7F0612", {{{0x7F, 0x06, 0x12}, true}}},
    // The padding of the last frame (55) lies beyond the count: never read.
    {"frames up to the count", "00A\t0:46010101C201\t1:90015555555555",
     {{{0x46, 0x01, 0x01, 0x01, 0xC2, 0x01, 0x90, 0x01, 0x55, 0x55}, true}}},
    {"reply ends before the count", "010\t0:46010101C201\t1:9001F4",
     {{{0x46, 0x01, 0x01, 0x01, 0xC2, 0x01, 0x90, 0x01, 0xF4}, false}}},
    {"missing frame ends the message; strays skipped", "00F\t0:010203040506\t2:0708090A0B0C0D",
     {{{1, 2, 3, 4, 5, 6}, false}}},
    {"broken frame ends the message", "00F\t0:010203040506\t1:07X8",
     {{{1, 2, 3, 4, 5, 6}, false}}},
    {"a new count line starts a new message", "00F\t0:010203040506\t008\t0:0A0B0C0D0E0F\t1:1011",
     {{{1, 2, 3, 4, 5, 6}, false}, {{10, 11, 12, 13, 14, 15, 16, 17}, true}}},
    {"frame numbers wrap after F",
     "071\t0:000102030405\t1:06\t2:07\t3:08\t4:09\t5:0A\t6:0B\t7:0C\t8:0D\t9:0E\tA:0F\tB:10\tC:11\tD:12"
     "\tE:13\tF:14\t0:15\t1:16",
     {{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}, false}}},
    {"frames without a count line give nothing", "0:010203\t1:0405", {}},
    {"empty reply", "", {}},
    {"empty lines", "\t\t4100\t", {{{0x41, 0x00}, true}}},
};

void PrintTo(const SplitCase &c, std::ostream *os) { *os << c.reply; }

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, GivesTheMessagesInOrder)
{
    EXPECT_EQ(GetParam().messages, messages_of(GetParam().reply));
}

INSTANTIATE_TEST_SUITE_P(Replies, SplitTest, ::testing::ValuesIn(split_cases),
                         [](const ::testing::TestParamInfo<SplitCase> &info) {
                             // Test names may hold only letters, digits and underscores, so every
                             // other character of the case name becomes '_'.
                             std::string name;
                             for (const char *c = info.param.name; *c; ++c)
                                 name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST(ReplyMessage, LongerThanTheBufferIsCutAndSaysSo)
{
    // With room for 3 bytes, only the first three are kept, flagged as cut. In the second reply
    // the framed message stops at 2 bytes and its remaining frame bytes are skipped. The next
    // line, 41, is still read as its own whole message.
    EXPECT_EQ((std::vector<Message>{{{0x41, 0x01, 0x83}, false}}), messages_of("410183076500", 3));
    EXPECT_EQ((std::vector<Message>{{{1, 2}, false}, {{0x41}, true}}),
              messages_of("006\t0:010203040506\t41", 2));
}

TEST(ReplyMessage, NullReplyHasNoMessage)
{
    const char *cursor = nullptr;
    unsigned char bytes[4];
    bool complete = true;
    // A null reply under the cursor gives -1 and clears `complete`. A null cursor pointer gives -1
    // too.
    EXPECT_EQ(-1, next_reply_message(&cursor, bytes, sizeof bytes, &complete));
    EXPECT_FALSE(complete);
    EXPECT_EQ(-1, next_reply_message(nullptr, bytes, sizeof bytes, &complete));
}

} // namespace

// Sending commands, collecting replies up to the prompt, normalising and
// classifying them.
#include "link/exchange.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <cstring>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "link/serial_port.h"
#include "support/pty_pair.h"

namespace {

// Each test opens the terminal side of a fresh pseudo-terminal pair as serial device 0 and plays
// the interface through pty.
class Exchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.ok());
        set_serial_device(0, pty.slave_path.c_str());
        com_port.number = 0;
        ASSERT_EQ(open_serial_port(), 0);
    }
    void TearDown() override
    {
        // The reply timer is stopped and the port closed after every test, so neither carries over
        // into the next.
        stop_reply_timer();
        close_serial_port();
    }

    // Lets the bytes the interface sent reach the program's side.
    void settle() { wait_for_serial_input(500); }

    PtyPair pty;
};

// A late reply that is already waiting is discarded by interface_send. The receive that follows
// finds nothing and leaves an empty string.
TEST_F(Exchange, SendDiscardsLateBytesThenSendsTheCommandAndACarriageReturn)
{
    pty.send("41 0C 00 00\r\r>");
    settle();
    interface_send("010C");
    EXPECT_EQ(pty.read_until("\r"), "010C\r");

    char piece[RECEIVE_BUFFER_SIZE];
    EXPECT_EQ(interface_receive(piece, sizeof piece), RECEIVED_NOTHING);
    EXPECT_STREQ(piece, "");
}

// interface_receive stops at '>' with RECEIVED_PROMPT and keeps only what came before it. A 0xFF
// byte ends a piece without the prompt. NUL bytes are skipped, so "\x00\x01\x00>" leaves just
// "\x01".
TEST_F(Exchange, ReceivePieces)
{
    struct Case {
        const char *what;
        std::string wire;
        int result;
        std::string text;
    } cases[] = {
        {"two carriage returns and the prompt", "\r\r>", RECEIVED_PROMPT, "\r\r"},
        {"only the prompt", ">", RECEIVED_PROMPT, ""},
        {"text behind the prompt is dropped", "OK\r>junk", RECEIVED_PROMPT, "OK\r"},
        {"data without prompt", "41 0C", RECEIVED_DATA, "41 0C"},
        {"a byte 0xFF ends the piece and is not kept", "41\xFF", RECEIVED_DATA, "41"},
        {"NUL bytes do not hide the prompt", std::string("\x00\x01\x00>", 4), RECEIVED_PROMPT, "\x01"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pty.send(c.wire);
        settle();
        char piece[RECEIVE_BUFFER_SIZE];
        EXPECT_EQ(interface_receive(piece, sizeof piece), c.result);
        EXPECT_EQ(std::string(piece), c.text);
        // Flushes whatever a case left queued, such as "junk", so it cannot reach the next case.
        comm_port_flush_input(port_handle);
    }
}

// With a 16-byte piece, each receive hands over at most 15 characters. The 200 bytes therefore
// take 14 pieces (13 × 15 + 5), and joined together they must give back the reply with nothing
// lost.
TEST_F(Exchange, ReceiveStopsAtTheBufferAndLeavesTheRestQueued)
{
    std::string reply(200, 'A');
    pty.send(reply + ">");
    std::string gathered;
    char piece[16];
    int result = RECEIVED_NOTHING;
    // The limit of 1000 rounds keeps a missing prompt from hanging the test.
    for (int i = 0; i < 1000 && result != RECEIVED_PROMPT; i++) {
        settle();
        result = interface_receive(piece, sizeof piece);
        EXPECT_LE(std::strlen(piece), sizeof piece - 1);
        gathered += piece;
    }
    EXPECT_EQ(result, RECEIVED_PROMPT);
    EXPECT_EQ(gathered, reply);
}

TEST_F(Exchange, NothingHappensOnAPortThatIsNotOpen)
{
    close_serial_port();
    interface_send("0100");
    EXPECT_EQ(pty.drain(50), "");
    // Prefilled, to show that a receive on a closed port clears the buffer.
    char piece[RECEIVE_BUFFER_SIZE] = "stale";
    EXPECT_EQ(interface_receive(piece, sizeof piece), RECEIVED_NOTHING);
    EXPECT_STREQ(piece, "");
}

// classify_reply rewrites the reply in place. It removes spaces and bytes outside printable ASCII,
// drops empty lines and the ends, and joins the remaining lines with tabs. An empty result classes
// as hex data, and "BUS INIT: ...ERROR" as no data. A line starting with '<' among data lines
// gives REPLY_DATA_ERROR_2. A frame number is one hex digit and a colon at the start of a line;
// "10:", "G:" or a colon anywhere else make the reply REPLY_OTHER.
TEST_F(Exchange, Classification)
{
    struct Case {
        std::string reply;
        const char *command;
        std::string normalised;
        int reply_class;
    } cases[] = {
        {"41 0C 1A F8\r\r", "010C", "410C1AF8", REPLY_HEX_DATA},
        {"43 01 25 01 96 02 34\r43 02 99 03 57 04 43\r\r", "03",
         "43012501960234\t43029903570443", REPLY_HEX_DATA},
        {"\r\n  41 00 BE 1F B8 10 \r\n\r\n", nullptr, "4100BE1FB810", REPLY_HEX_DATA},
        {"", "0100", "", REPLY_HEX_DATA},
        {"  \r\n \r ", "0100", "", REPLY_HEX_DATA},
        {"NO DATA\r\r", "0122", "NODATA", REPLY_NO_DATA},
        {"BUS INIT: ...ERROR\r\r", "0100", "BUSINIT:...ERROR", REPLY_NO_DATA},
        {"BUS BUSY\r", "0100", "BUSBUSY", REPLY_BUS_BUSY},
        {"BUS ERROR\r", "0100", "BUSERROR", REPLY_BUS_ERROR},
        {"DATA ERROR\r", "0100", "DATAERROR", REPLY_DATA_ERROR},
        {"41 0C 1A F8\r< DATA ERROR\r41 0C 1A F9\r", "010C", "410C1AF8\t<DATAERROR\t410C1AF9",
         REPLY_DATA_ERROR_2},
        {"?\r\r", "0100", "?", REPLY_UNKNOWN_COMMAND},
        {"OK\r\r", "0100", "OK", REPLY_OTHER},
        {"nodata", "0100", "nodata", REPLY_OTHER},
        {"\xFF\x80 41\xA0 0C\xFF\r", "010C", "410C", REPLY_HEX_DATA},
        {"\t41\t0C\x01\x1F\r", "010C", "410C", REPLY_HEX_DATA},
        // A multi-frame CAN answer: byte count, then numbered frames.
        {"00A\r0: 43 04 01 25 03 00\r1: 04 20 C1 01\r\r", "03",
         "00A\t0:430401250300\t1:0420C101", REPLY_HEX_DATA},
        {"\r\nF: 01 02\r\n0: 03 04\r\n", "03", "F:0102\t0:0304", REPLY_HEX_DATA},
        // A colon anywhere else is not a frame number.
        {"00A\r0: 43 04\r10: 04 20\r", "03", "00A\t0:4304\t10:0420", REPLY_OTHER},
        {"0: 43 04 :01\r", "03", "0:4304:01", REPLY_OTHER},
        {":43 04\r", "03", ":4304", REPLY_OTHER},
        {"G: 43 04\r", "03", "G:4304", REPLY_OTHER},
        {"B:USBUSY\r", "0100", "B:USBUSY", REPLY_OTHER},
        // Without a command there is no echo check, whatever the text.
        {"0100 41 00", nullptr, "01004100", REPLY_HEX_DATA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        // A writable, NUL-terminated copy, since the reply is rewritten in place.
        std::vector<char> buffer(c.reply.begin(), c.reply.end());
        buffer.push_back('\0');
        EXPECT_EQ(classify_reply(c.command, buffer.data()), c.reply_class);
        EXPECT_EQ(std::string(buffer.data()), c.normalised);
    }
    // Nothing may have been written to the interface while these replies were classified.
    EXPECT_EQ(pty.drain(50), "") << "no reply above carried an echo";
}

// "SEARCHING..." and "BUS INIT: ...OK" are dropped only as whole lines in exactly this spelling,
// even between data lines. "BUS INIT: ...ERROR" stays and is classed as no data.
TEST_F(Exchange, ProgressLinesAreDroppedBeforeTheReplyIsClassed)
{
    struct Case {
        std::string reply;
        std::string normalised;
        int reply_class;
    } cases[] = {
        {"SEARCHING...\r41 00 BE 1F B8 10\r\r", "4100BE1FB810", REPLY_HEX_DATA},
        {"SEARCHING...\r\n41 0D 32\r\n\r\n", "410D32", REPLY_HEX_DATA},
        {"SEARCHING...\r7E8 06 41 00 BE 1F B8 10\r7E9 06 41 00 88 18 80 10\r\r",
         "7E8064100BE1FB810\t7E906410088188010", REPLY_HEX_DATA},
        {"BUS INIT: ...OK\r41 00 BE 1F B8 10\r\r", "4100BE1FB810", REPLY_HEX_DATA},
        {"BUS INIT: ...OK\r43 01 33 00 00 00 00\r\r", "43013300000000", REPLY_HEX_DATA},
        {"41 0C 1A F8\rSEARCHING...\r41 0C 1A F9\r", "410C1AF8\t410C1AF9", REPLY_HEX_DATA},
        {"SEARCHING...\r\r", "", REPLY_HEX_DATA},
        {"SEARCHING...\rNO DATA\r\r", "NODATA", REPLY_NO_DATA},
        {"BUS INIT: ...OK\rNO DATA\r\r", "NODATA", REPLY_NO_DATA},
        {"SEARCHING...\rBUS BUSY\r", "BUSBUSY", REPLY_BUS_BUSY},
        {"SEARCHING...\rBUS ERROR\r", "BUSERROR", REPLY_BUS_ERROR},
        {"SEARCHING...\rDATA ERROR\r", "DATAERROR", REPLY_DATA_ERROR},
        {"SEARCHING...\rUNABLE TO CONNECT\r\r", "UNABLETOCONNECT", REPLY_UNABLE_TO_CONNECT},
        // The failed slow init is an answer, not progress.
        {"BUS INIT: ...ERROR\r\r", "BUSINIT:...ERROR", REPLY_NO_DATA},
        {"SEARCHING...\rBUS INIT: ...ERROR\r\r", "BUSINIT:...ERROR", REPLY_NO_DATA},
        // Only these lines, whole, in the interface's spelling.
        {"SEARCHING...41 00\r", "SEARCHING...4100", REPLY_OTHER},
        {"searching...\r41 00\r", "searching...\t4100", REPLY_OTHER},
        {"SEARCHING\r41 00\r", "SEARCHING\t4100", REPLY_OTHER},
        {"BUS INIT: ...\r41 00\r", "BUSINIT:...\t4100", REPLY_OTHER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        std::vector<char> buffer(c.reply.begin(), c.reply.end());
        buffer.push_back('\0');
        // None of these replies begins with "0100", so no echo is involved.
        EXPECT_EQ(classify_reply("0100", buffer.data()), c.reply_class);
        EXPECT_EQ(std::string(buffer.data()), c.normalised);
    }
}

// reply_echoes is true only when the first line, up to its line end and without trailing spaces,
// is the command. "030" after "03" is a byte count, not an echo. The echo line is also removed
// from the normalised text.
TEST(Echo, OnlyAWholeFirstLineThatIsTheCommandIsAnEcho)
{
    struct Case {
        const char *command;
        std::string reply;
        bool echoed;
        std::string normalised;
    } cases[] = {
        {"010C", "010C\r41 0C 1A F8\r\r", true, "410C1AF8"},
        {"010C", "010C \r\n41 0C 1A F8\r", true, "410C1AF8"},
        {"atz", "atz\r\rELM327 v1.5\r", true, "ELM327v1.5"},
        {"010C", "41 0C 1A F8\r\r", false, "410C1AF8"},
        // The byte count of a CAN answer of 23 to 30 codes begins like "03".
        {"03", "030\r0: 43 17 01 01 01 02\r", false, "030\t0:431701010102"},
        {"03", "03F\r0: 43 1E 01 01 01 02\r", false, "03F\t0:431E01010102"},
        {"03", "03\r030\r0: 43 17 01 01 01 02\r", true, "030\t0:431701010102"},
        {"0100", "0100", false, "0100"}, // no line end: not a whole line
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(reply_echoes(c.command, c.reply.c_str()) != 0, c.echoed);
        std::vector<char> buffer(c.reply.begin(), c.reply.end());
        buffer.push_back('\0');
        // The class is ignored here; only the removal of the echo line is checked.
        classify_reply(c.command, buffer.data());
        EXPECT_EQ(std::string(buffer.data()), c.normalised);
    }
}

// 1500 × 3 = 4500 bytes, far more than the 511 characters the reply buffer can hold.
TEST_F(Exchange, OverlongRepliesAreCutAndClassifiedAsOther)
{
    // Thousands of hex bytes and no prompt, then the prompt.
    std::string flood;
    for (int i = 0; i < 1500; i++)
        flood += "41 ";
    pty.send(flood + "\r\r>");

    char reply[512] = "";
    int overflow = 0;
    int result = RECEIVED_NOTHING;
    // The test waits only when a round brought nothing, so a queued flood is read without delay.
    for (int i = 0; i < 10000 && result != RECEIVED_PROMPT; i++) {
        result = collect_reply(reply, sizeof reply, &overflow);
        if (result == RECEIVED_NOTHING)
            wait_for_serial_input(50);
    }
    ASSERT_EQ(result, RECEIVED_PROMPT);
    // The reply is cut at the buffer's capacity, less the terminator, and overflow is set.
    EXPECT_EQ(std::strlen(reply), sizeof reply - 1);
    EXPECT_NE(overflow, 0);
    // Once overflow is set, the reply is classed as REPLY_OTHER, whatever its text.
    EXPECT_EQ(classify_collected_reply("0100", reply, overflow), REPLY_OTHER);

    // The next exchange starts clean.
    char next[512] = "";
    int next_overflow = 0;
    pty.send("41 0D 32\r\r>");
    result = RECEIVED_NOTHING;
    for (int i = 0; i < 100 && result != RECEIVED_PROMPT; i++) {
        wait_for_serial_input(50);
        result = collect_reply(next, sizeof next, &next_overflow);
    }
    EXPECT_EQ(result, RECEIVED_PROMPT);
    EXPECT_EQ(next_overflow, 0);
    EXPECT_EQ(classify_collected_reply("010D", next, next_overflow), REPLY_HEX_DATA);
    EXPECT_STREQ(next, "410D32");
}

} // namespace

// The link to the car against a scripted interface on a pseudo-terminal: one
// request in flight, the deadline on the monotonic clock, the fresh wait of a
// protocol search, the clean stop after a time-out, the echo recovery, the
// bytes after a prompt, and a device that goes away and comes back.
#include "link/car_link.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "link/serial_port.h"
#include "support/pty_pair.h"

namespace {

using Clock = std::chrono::steady_clock;

class CarLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty->ok());
        // The device is a link to the terminal, as a USB adapter's stable name is.
        device = "/tmp/quorvane-adapter-" + std::to_string(getpid());
        unlink(device.c_str());
        ASSERT_EQ(symlink(pty->slave_path.c_str(), device.c_str()), 0);
        set_serial_device(0, device.c_str());
        com_port.number = 0;
        ASSERT_EQ(open_serial_port(), 0);
        link_reset();
    }
    void TearDown() override
    {
        link_reset();
        close_serial_port();
        unlink(device.c_str());
    }

    // Polls until the link says something other than LINK_PENDING, or
    // `limit_ms` pass (then LINK_PENDING).
    int poll_until_said(int limit_ms = 5000)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(limit_ms);
        int state = LINK_PENDING;
        while ((state = link_poll()) == LINK_PENDING && Clock::now() < end)
            wait_for_serial_input(5);
        return state;
    }

    std::unique_ptr<PtyPair> pty = std::make_unique<PtyPair>();
    std::string device;
};

TEST_F(CarLink, OneRequestInFlightAndItsReply)
{
    ASSERT_EQ(link_request("010C", 0, 1000), LINK_SENT);
    EXPECT_EQ(pty->read_until("\r"), "010C\r");
    EXPECT_EQ(link_request("010D", 0, 1000), LINK_BUSY) << "the chip has not given its prompt";
    EXPECT_TRUE(link_busy());
    pty->send("41 0C 1A F8 \r\r>");
    ASSERT_EQ(poll_until_said(), LINK_REPLIED);
    EXPECT_STREQ(link_reply()->text, "410C1AF8");
    EXPECT_EQ(link_reply()->reply_class, REPLY_HEX_DATA);
    EXPECT_TRUE(link_ready());

    // A response count goes out as one hex digit after the request.
    ASSERT_EQ(link_request("010C", 1, 1000), LINK_SENT);
    EXPECT_EQ(pty->read_until("\r"), "010C1\r");
}

// An echoed reply switches echo and headers off, each after the other's
// prompt, before the reply is handed over; later replies are not echoed.
TEST_F(CarLink, AnEchoedReplySwitchesEchoAndHeadersOffOnce)
{
    ASSERT_EQ(link_request("010C", 0, 1000), LINK_SENT);
    pty->read_until("\r");
    pty->send("010C\r41 0C 1A F8\r\r>");
    EXPECT_EQ(poll_until_said(300), LINK_PENDING);
    EXPECT_EQ(pty->read_until("\r"), "ate0\r");
    EXPECT_EQ(link_request("0105", 0, 1000), LINK_BUSY);
    EXPECT_EQ(pty->drain(100), "") << "nothing before the prompt of \"ate0\"";
    pty->send("ate0\rOK\r\r>");
    EXPECT_EQ(poll_until_said(300), LINK_PENDING);
    EXPECT_EQ(pty->read_until("\r"), "ath0\r");
    pty->send("OK\r\r>");
    ASSERT_EQ(poll_until_said(), LINK_REPLIED);
    EXPECT_STREQ(link_reply()->text, "410C1AF8");

    ASSERT_EQ(link_request("0105", 0, 1000), LINK_SENT);
    EXPECT_EQ(pty->read_until("\r"), "0105\r");
    pty->send("41 05 7B\r\r>");
    ASSERT_EQ(poll_until_said(), LINK_REPLIED);
    EXPECT_STREQ(link_reply()->text, "41057B");
    EXPECT_EQ(pty->drain(100), "") << "no echo, no ate0";
}

// A byte count "030" to "03F" opens the answer of a unit with 23 to 30 codes.
TEST_F(CarLink, AByteCountThatBeginsLikeTheRequestIsNoEcho)
{
    ASSERT_EQ(link_request("03", 0, 1000), LINK_SENT);
    pty->read_until("\r");
    pty->send("030\r0: 43 17 01 01 01 02\r1: 01 03 01 04 01 05 01\r\r>");
    ASSERT_EQ(poll_until_said(), LINK_REPLIED);
    EXPECT_STREQ(link_reply()->text, "030\t0:431701010102\t1:01030104010501");
    EXPECT_EQ(pty->drain(100), "") << "no ate0";
}

// Allegro's timer can fire early: the flag it sets decides nothing.
TEST_F(CarLink, TheDeadlineIsTheMonotonicClocksNotTheTimerFlag)
{
    ASSERT_EQ(link_request("010C", 0, 400), LINK_SENT);
    pty->read_until("\r");
    reply_timed_out = -1; // as an early timer leaves it
    EXPECT_EQ(link_poll(), LINK_PENDING);
    pty->send("41 0C 1A F8\r\r>");
    EXPECT_EQ(poll_until_said(), LINK_REPLIED);
}

// "SEARCHING..." starts a fresh wait as long as a real search can take, and
// nothing is sent into the search.
TEST_F(CarLink, ASlowProtocolSearchIsWaitedFor)
{
    ASSERT_EQ(link_request("010C", 0, 300), LINK_SENT);
    pty->read_until("\r");
    pty->send("SEARCHING...\r");
    // Twice the request's own time-out passes during the search.
    EXPECT_EQ(poll_until_said(600), LINK_PENDING);
    EXPECT_EQ(pty->drain(50), "") << "nothing may reach a chip that searches";
    pty->send("41 0C 1A F8\r\r>");
    ASSERT_EQ(poll_until_said(), LINK_REPLIED);
    EXPECT_STREQ(link_reply()->text, "410C1AF8");
}

TEST_F(CarLink, UnableToConnectIsAClassOfItsOwn)
{
    ASSERT_EQ(link_request("0100", 0, 1000), LINK_SENT);
    pty->read_until("\r");
    pty->send("SEARCHING...\rUNABLE TO CONNECT\r\r>");
    ASSERT_EQ(poll_until_said(), LINK_REPLIED);
    EXPECT_EQ(link_reply()->reply_class, REPLY_UNABLE_TO_CONNECT);
}

// After a time-out the chip is stopped with a lone carriage return, and the
// next request goes out only after its prompt.
TEST_F(CarLink, ATimeOutStopsTheChipBeforeTheNextRequest)
{
    ASSERT_EQ(link_request("010C", 0, 200), LINK_SENT);
    pty->read_until("\r");
    ASSERT_EQ(poll_until_said(), LINK_TIMED_OUT);
    EXPECT_EQ(pty->read_until("\r"), "\r") << "a lone carriage return";
    EXPECT_EQ(link_request("010D", 0, 1000), LINK_BUSY);
    pty->send("STOPPED\r\r>");
    poll_until_said(500);
    ASSERT_EQ(link_request("010D", 0, 1000), LINK_SENT);
    EXPECT_EQ(pty->read_until("\r"), "010D\r");
}

// A late reply and the request's own reply can come in one read: what
// follows the first prompt is the next reply.
TEST_F(CarLink, BytesAfterAPromptBeginTheNextReply)
{
    ASSERT_EQ(link_request("0111", 0, 1000), LINK_SENT);
    pty->read_until("\r");
    pty->send("41 0C 1A F8\r\r>41 11 80\r\r>");
    ASSERT_EQ(poll_until_said(), LINK_REPLIED);
    EXPECT_STREQ(link_reply()->text, "410C1AF8");
    ASSERT_EQ(link_await_again(1000), LINK_SENT);
    ASSERT_EQ(link_poll(), LINK_REPLIED) << "the reply is there already";
    EXPECT_STREQ(link_reply()->text, "411180");
}

// Replies as long as eight units with 127 codes each can send are whole.
TEST_F(CarLink, LongRepliesAreWholeAndOverlongOnesAreCut)
{
    std::string answer;
    for (int line = 0; line < 8 * 43; line++)
        answer += "48 6B 10 43 01 25 01 96 02 34 C7 \r";
    ASSERT_EQ(link_request("03", 0, 2000), LINK_SENT);
    pty->read_until("\r");
    std::thread interface([&] { pty->send(answer + "\r>"); });
    ASSERT_EQ(poll_until_said(), LINK_REPLIED);
    interface.join();
    EXPECT_EQ(link_reply()->overflow, 0);
    EXPECT_EQ(link_reply()->reply_class, REPLY_HEX_DATA);

    std::string flood(LINK_REPLY_SIZE + 100, '4');
    ASSERT_EQ(link_request("03", 0, 2000), LINK_SENT);
    pty->read_until("\r");
    std::thread flooding([&] { pty->send(flood + "\r>"); });
    ASSERT_EQ(poll_until_said(), LINK_REPLIED);
    flooding.join();
    EXPECT_NE(link_reply()->overflow, 0);
    EXPECT_EQ(link_reply()->reply_class, REPLY_OTHER);
}

// A device that goes away is a port that is not ready; once it is back at the
// same path, the watch opens it again.
TEST_F(CarLink, AVanishedDeviceClosesThePortAndIsOpenedAgainWhenBack)
{
    ASSERT_EQ(link_request("010C", 0, 3000), LINK_SENT);
    pty->read_until("\r");
    pty.reset(); // the adapter is unplugged
    EXPECT_EQ(poll_until_said(), LINK_PORT_LOST);
    EXPECT_EQ(com_port.status, PORT_NOT_OPEN);
    EXPECT_NE(link_port_lost(), 0);
    EXPECT_FALSE(reply_timer_running) << "nothing to watch on a closed port";
    com_port.status = PORT_IGNORED; // "&Ignorar"
    EXPECT_EQ(link_watch_port(), 0) << "nothing there yet";
    EXPECT_EQ(com_port.status, PORT_IGNORED);

    pty = std::make_unique<PtyPair>(); // plugged in again, under the same name
    ASSERT_TRUE(pty->ok());
    unlink(device.c_str());
    ASSERT_EQ(symlink(pty->slave_path.c_str(), device.c_str()), 0);
    const auto end = Clock::now() + std::chrono::seconds(3);
    while (!link_watch_port() && Clock::now() < end)
        wait_for_serial_input(50);
    ASSERT_EQ(com_port.status, PORT_READY);
    EXPECT_EQ(link_port_lost(), 0);
    ASSERT_EQ(link_request("010C", 0, 1000), LINK_SENT);
    EXPECT_EQ(pty->read_until("\r"), "010C\r");
}

TEST(RetryBudget, SpendsThreeThenComesBackFull)
{
    int left = LINK_RETRIES;
    EXPECT_NE(spend_retry(&left), 0);
    EXPECT_NE(spend_retry(&left), 0);
    EXPECT_NE(spend_retry(&left), 0);
    EXPECT_EQ(spend_retry(&left), 0) << "spent: the caller alerts";
    EXPECT_EQ(left, LINK_RETRIES);
}

} // namespace

// Echo recovery against the simulated interface, which echoes commands after
// it starts, as a real one does.
#include "link/car_link.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "harness.h"
#include "link/serial_port.h"
#include "support/temp_folder.h"

namespace {

// One whole exchange through the link, as the program's engines make it.
int exchange(const char *command, std::string *reply)
{
    int sent = LINK_BUSY;
    int state = LINK_PENDING;
    for (int i = 0; i < 10000 && state != LINK_REPLIED && state != LINK_TIMED_OUT; i++) {
        if (sent != LINK_SENT) {
            sent = link_request(command, 0, 3000);
            if (sent == LINK_NO_PORT)
                break;
        }
        state = link_poll();
        if (state == LINK_PENDING || sent != LINK_SENT)
            wait_for_serial_input(2);
    }
    EXPECT_EQ(state, LINK_REPLIED) << command << ": no reply";
    *reply = link_reply()->text;
    return link_reply()->reply_class;
}

TEST(EchoRecovery, TheFirstEchoedReplySwitchesEchoOffOnce)
{
    TempFolder folder;
    e2e::Simulator sim;
    ASSERT_TRUE(sim.start(folder.path, {"--sp", "6"})); // no "SEARCHING..." line: the program does not read it yet
    set_serial_device(0, sim.tty.c_str());
    com_port.number = 0;
    ASSERT_EQ(open_serial_port(), 0);

    std::string reply;
    EXPECT_EQ(exchange("010C", &reply), REPLY_HEX_DATA);
    EXPECT_EQ(reply.substr(0, 4), "410C") << "the echo is gone: " << reply;
    EXPECT_EQ(reply.size(), 8u) << reply;

    // Straight on, as the sensor rows go: the answers to "ate0" and "ath0"
    // are not left to spoil this reply.
    EXPECT_EQ(exchange("0105", &reply), REPLY_HEX_DATA);
    EXPECT_EQ(reply.substr(0, 4), "4105") << reply << sim.read_transcript();

    std::vector<std::string> sent = sim.commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "ate0"), 1) << sim.read_transcript();
    ASSERT_EQ(sent.size(), 4u) << sim.read_transcript();
    EXPECT_EQ(sent[1], "ate0") << "right after the first echoed reply";
    EXPECT_EQ(sent[2], "ath0") << "headers off with echo off";
    close_serial_port();
}

} // namespace

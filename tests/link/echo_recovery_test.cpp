// Echo recovery against the simulated interface, which echoes commands after
// it starts, as a real one does.
#include "link/exchange.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "harness.h"
#include "link/serial_port.h"
#include "support/temp_folder.h"

namespace {

// One whole exchange as the program's screens make it.
int exchange(const char *command, char *reply, size_t reply_size)
{
    reply[0] = '\0';
    int overflow = 0;
    interface_send(command);
    start_reply_timer(3000);
    int result = RECEIVED_NOTHING;
    while (result != RECEIVED_PROMPT && !reply_timed_out) {
        result = collect_reply(reply, reply_size, &overflow);
        if (result != RECEIVED_PROMPT)
            wait_for_serial_input(2);
    }
    stop_reply_timer();
    EXPECT_EQ(result, RECEIVED_PROMPT) << command << ": no prompt";
    return classify_collected_reply(command, reply, overflow);
}

TEST(EchoRecovery, TheFirstEchoedReplySwitchesEchoOffOnce)
{
    TempFolder folder;
    e2e::Simulator sim;
    ASSERT_TRUE(sim.start(folder.path, {"--sp", "6"})); // no "SEARCHING..." line: the program does not read it yet
    set_config_string("comm", "com1_device", sim.tty.c_str());
    com_port.number = 0;
    ASSERT_EQ(open_serial_port(), 0);

    char reply[512];
    EXPECT_EQ(exchange("010C", reply, sizeof reply), REPLY_HEX_DATA);
    EXPECT_EQ(std::string(reply).substr(0, 4), "410C") << "the echo is gone: " << reply;
    EXPECT_EQ(std::string(reply).size(), 8u) << reply;

    // Straight on, as the sensor rows go: the answer to "ate0" is not left
    // to spoil this reply.
    EXPECT_EQ(exchange("0105", reply, sizeof reply), REPLY_HEX_DATA);
    EXPECT_EQ(std::string(reply).substr(0, 4), "4105") << reply << sim.read_transcript();

    std::vector<std::string> sent = sim.commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "ate0"), 1) << sim.read_transcript();
    ASSERT_EQ(sent.size(), 3u) << sim.read_transcript();
    EXPECT_EQ(sent[1], "ate0") << "right after the first echoed reply";
    close_serial_port();
}

} // namespace

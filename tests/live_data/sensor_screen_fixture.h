// The sensor screen run in-process against obdsim or a scripted interface:
// the fixture, the screen's loop driven from the test, and readers of
// obdsim's transcript.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include "gui_test_support.h"
#include "harness.h"
#include "link/serial_port.h"
#include "live_data/sensor_screen.h"
#include "settings/options.h"
#include "shell/chip_reset.h"
#include "app/main_menu.h"
#include "shell/resources.h"
#include "shell/shell.h"
#include "screen_run.h"
#include "support/pty_pair.h"
#include "support/temp_folder.h"
#include "transcript_values.h"

namespace sensor_screen_fixture {

// Loads the options file of the working folder as start-up does.
inline void bind_options()
{
    load_options_file("quorvane.cfg");
}

using Clock = std::chrono::steady_clock;

constexpr int ROW_BUTTON = 10; // + 3k
constexpr int ROW_VALUES = 11; // + 3k

// The requests that poll a whole page on obdsim's CAN car: up to six PIDs a
// request, in table order, a PID asked once for the rows that show it.
inline std::vector<std::string> page_commands(int page)
{
    static const std::vector<std::string> pages[] = {
        {"01110C0D040E0B", "011003"},
        {"01060708090F05", "010A121E"},
    };
    return pages[page];
}

using transcript_values::TranscriptLine;
using transcript_values::transcript_lines;

inline bool is_at_command(const std::string &command)
{
    return command.size() >= 2 && (command[0] == 'a' || command[0] == 'A') &&
           (command[1] == 't' || command[1] == 'T');
}

inline bool is_support_mask_request(const std::string &command)
{
    return command == "0100" || command == "0120" || command == "0140" || command == "0160";
}

// The polling requests the program sent (not the AT commands nor the support
// masks it asks first), without their response count digit.
inline std::vector<std::string> obd_requests(const e2e::Simulator &sim)
{
    std::vector<std::string> requests;
    for (std::string command : sim.commands()) {
        if (is_at_command(command) || is_support_mask_request(command))
            continue;
        if (command.size() % 2)
            command.pop_back();
        requests.push_back(command);
    }
    return requests;
}

using transcript_values::replies_to;

inline std::string formula_text(int row, int value)
{
    char text[SENSOR_REPLY_SIZE];
    sensor_table[row].formula(value, text, sizeof text);
    return text;
}

inline std::string text_of(int object)
{
    const char *text = static_cast<const char *>(sensor_dialog[object].dp);
    return text ? text : "";
}

inline void run_sensor_screen(ScreenRun &run)
{
    run_screen(sensor_dialog, show_sensor_data_screen, run);
}

class SensorScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_gui_for_tests();
        ASSERT_FALSE(folder.path.empty());
        system_of_measurements = MEASURE_METRIC;
        com_port.number = 0;
    }
    void TearDown() override
    {
        close_serial_port();
        // Nothing may be written behind the test's back once its folder is gone.
        set_config_data("", 0);
    }

    // Binds an options file with `sensors` as its sensors section and, when
    // obdsim options are given, starts obdsim on COM1 and opens the port.
    void start(const std::vector<std::string> &obdsim_options, const std::string &sensors = "",
               bool with_vehicle = true)
    {
        std::string config = "version = 1.08\n[general]\nsystem_of_measurements = 0\n";
        if (with_vehicle) {
            sim = std::make_unique<e2e::Simulator>();
            ASSERT_TRUE(sim->start(folder.path, obdsim_options));
            config += "[comm]\ncomport_number = 0\ncom1_device = " + sim->tty + "\n";
        }
        if (!sensors.empty())
            config += "[sensors]\n" + sensors;
        write_file(folder.file("quorvane.cfg"), config);
        bind_options(); // the working folder is the test's folder
        if (with_vehicle)
            ASSERT_EQ(open_serial_port(), 0);
        else
            com_port.status = PORT_IGNORED;
    }

    // Binds an options file whose COM1 is `device` and opens the port.
    void open_on(const std::string &device)
    {
        write_file(folder.file("quorvane.cfg"),
                   "version = 1.08\n[comm]\ncomport_number = 0\ncom1_device = " + device + "\n");
        bind_options(); // the working folder is the test's folder
        ASSERT_EQ(open_serial_port(), 0);
    }

    TempFolder folder;
    std::unique_ptr<e2e::Simulator> sim;
};

} // namespace sensor_screen_fixture

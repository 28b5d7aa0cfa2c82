// The main menu's automatic chip reset looks for the interface's speed when
// it gets no prompt at the configured one.
#include <gtest/gtest.h>

#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui_test_support.h"
#include "app/main_menu.h"
#include "link/serial_port.h"
#include "shell/chip_reset.h"
#include "shell/widgets.h"
#include "support/pty_pair.h"
#include "support/temp_folder.h"

namespace {

int speed_of(speed_t code)
{
    static const struct {
        speed_t code;
        int speed;
    } speeds[] = {{B9600, 9600},   {B19200, 19200},   {B38400, 38400},
                  {B57600, 57600}, {B115200, 115200}, {B230400, 230400}};
    for (const auto &s : speeds)
        if (s.code == code)
            return s.speed;
    return -1;
}

// An interface fixed at one speed on the master side of a pty: it answers a
// command with its banner and prompt only when the program's side of the
// line is set to that speed, and with garbage otherwise, as a UART at the
// wrong speed delivers. 0 = answers at no speed.
class FixedSpeedInterface {
public:
    FixedSpeedInterface(const PtyPair &pty, int speed, int delay_ms = 0)
        : pty(pty), speed(speed), delay_ms(delay_ms)
    {
        worker = std::thread([this] { serve(); });
    }
    ~FixedSpeedInterface()
    {
        stopping = true;
        worker.join();
    }
    // The line speed of every command received, in order.
    std::vector<int> speeds_heard()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return heard;
    }

private:
    void serve()
    {
        std::string line;
        while (!stopping) {
            std::string got = pty.read_until("\r", 20);
            line += got;
            size_t end = line.find('\r');
            if (end == std::string::npos)
                continue;
            line.erase(0, end + 1);
            termios tio;
            int now = tcgetattr(pty.master, &tio) == 0 ? speed_of(cfgetospeed(&tio)) : -1;
            {
                std::lock_guard<std::mutex> lock(mutex);
                heard.push_back(now);
            }
            if (now == speed) {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
                pty.send("\r\rELM327 v1.5\r\r>");
            }
            else
                pty.send(std::string("\x80\x00\xF8\xE0", 4));
        }
    }

    const PtyPair &pty;
    int speed;
    int delay_ms;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<int> heard;
    std::thread worker;
};

std::string read_file(const std::string &name)
{
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct SearchCase {
    const char *configured; // baud_rate, or null for none
    int interface_speed;    // 0: answers at no speed
    std::vector<int> heard;
    int speed_after;        // the run's speed afterwards
    const char *log;        // what the log gains
};

void PrintTo(const SearchCase &c, std::ostream *out)
{
    *out << "baud_rate " << (c.configured ? c.configured : "missing") << ", interface at "
         << c.interface_speed;
}

class ChipResetSpeedSearch : public ::testing::TestWithParam<SearchCase> {
protected:
    void SetUp() override
    {
        start_gui_for_tests();
        init_serial_module();
    }
    void TearDown() override
    {
        close_serial_port();
        keep_serial_speed(0);
        set_serial_baud_rate(9600);
    }
    TempFolder folder;
};

TEST_P(ChipResetSpeedSearch, TriesTheOtherSpeedsInOrderAndKeepsTheOneThatAnswers)
{
    const SearchCase &c = GetParam();
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    set_serial_device(0, pty.slave_path.c_str());
    set_serial_baud_rate(c.configured ? std::atoi(c.configured) : 9600);
    com_port.number = 0;
    ASSERT_EQ(open_serial_port(), 0);

    {
        FixedSpeedInterface interface(pty, c.interface_speed);
        reset_chip_finding_speed();
        // The "atz" that got its prompt is followed by "ate0" and "ath0".
        std::vector<int> heard = c.heard;
        if (c.interface_speed != 0)
            heard.insert(heard.end(), 2, c.interface_speed);
        EXPECT_EQ(interface.speeds_heard(), heard);
    }
    EXPECT_EQ(serial_speed(), c.speed_after);
    termios tio;
    ASSERT_EQ(tcgetattr(pty.master, &tio), 0);
    EXPECT_EQ(speed_of(cfgetospeed(&tio)), c.speed_after) << "the port stays at the run's speed";
    EXPECT_EQ(read_file("log.txt"), c.log);

    // The next open of this run uses the same speed.
    ASSERT_EQ(open_serial_port(), 0);
    ASSERT_EQ(tcgetattr(pty.master, &tio), 0);
    EXPECT_EQ(speed_of(cfgetospeed(&tio)), c.speed_after);
}

const SearchCase search_cases[] = {
    {nullptr, 9600, {9600}, 9600, ""},
    {nullptr, 38400, {9600, 38400}, 38400, "\nInterface found at 38400 bit/s"},
    {nullptr, 57600, {9600, 38400, 115200, 57600}, 57600, "\nInterface found at 57600 bit/s"},
    {"38400", 38400, {38400}, 38400, ""},
    {"115200", 9600, {115200, 38400, 57600, 230400, 19200, 9600}, 9600,
     "\nInterface found at 9600 bit/s"},
    {nullptr, 0, {9600, 38400, 115200, 57600, 230400, 19200}, 9600, ""},
};

INSTANTIATE_TEST_SUITE_P(Interfaces, ChipResetSpeedSearch, ::testing::ValuesIn(search_cases),
                         [](const ::testing::TestParamInfo<SearchCase> &info) {
                             const SearchCase &c = info.param;
                             return std::string("Configured") +
                                    (c.configured ? c.configured : "Nothing") + "InterfaceAt" +
                                    std::to_string(c.interface_speed);
                         });

// Allegro's timer can fire long before its time: a reset that believed it
// would start the next step while the chip is still answering "atz".
TEST_F(ChipResetSpeedSearch, AnEarlyTimerDoesNotCutTheResetShort)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    set_serial_device(0, pty.slave_path.c_str());
    com_port.number = 0;
    ASSERT_EQ(open_serial_port(), 0);
    {
        FixedSpeedInterface interface(pty, 9600, 500);
        DialogDriver early_timer([](DIALOG *) { reply_timed_out = -1; });
        reset_interface_chip();
        EXPECT_EQ(interface.speeds_heard(), (std::vector<int>{9600, 9600, 9600}))
            << "\"atz\" answered, then \"ate0\" and \"ath0\": nothing sent into the reset";
    }
}

} // namespace

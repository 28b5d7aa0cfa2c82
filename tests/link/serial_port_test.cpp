// The serial port layer over a pseudo-terminal pair, its open failures and
// the reply timer.
#include "link/serial_port.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/allegro_env.h"
#include "support/pty_pair.h"

static ::testing::Environment *const allegro_env =
    ::testing::AddGlobalTestEnvironment(new AllegroEnvironment);

namespace {

void map_com1(const std::string &device)
{
    set_config_string("comm", "com1_device", device.c_str());
    com_port.number = 0;
}

std::string read_port(int max_bytes = 4096)
{
    std::string got;
    for (int i = 0; i < max_bytes; i++) {
        int c = comm_port_test(port_handle);
        if (c == -1)
            break;
        got.push_back(static_cast<char>(c));
    }
    return got;
}

// Waits (bounded) until the program's side has bytes waiting.
void wait_for_input()
{
    for (int i = 0; i < 200; i++) {
        wait_for_serial_input(10);
        if (port_handle != nullptr) {
            pollfd p = {comm_port_fd(port_handle), POLLIN, 0};
            if (poll(&p, 1, 0) > 0)
                return;
        }
    }
}

bool wait_for_timeout_flag(int limit_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (reply_timed_out)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return reply_timed_out != 0;
}

class SerialPort : public ::testing::Test {
protected:
    void TearDown() override
    {
        stop_reply_timer();
        close_serial_port();
    }
};

TEST_F(SerialPort, OpensAPseudoTerminalAndExchangesBytes)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    map_com1(pty.slave_path);

    ASSERT_EQ(open_serial_port(), 0);
    EXPECT_EQ(com_port.status, PORT_READY);

    // Raw line: 9600 bit/s, 8 data bits, no parity, one stop bit, local line.
    termios tio;
    ASSERT_EQ(tcgetattr(comm_port_fd(port_handle), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B9600);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS));
    EXPECT_TRUE(tio.c_cflag & CLOCAL);
    EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO));

    ASSERT_EQ(comm_port_string_send(port_handle, "atz"), 0);
    EXPECT_EQ(pty.read_until("\r"), "atz\r");

    EXPECT_EQ(comm_port_test(port_handle), -1) << "nothing waiting yet";
    pty.send(std::string("ELM\r\xFF\x00>", 7));
    wait_for_input();
    EXPECT_EQ(read_port(), std::string("ELM\r\xFF\x00>", 7)) << "bytes pass unchanged";
}

TEST_F(SerialPort, DiscardsBothQueues)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    map_com1(pty.slave_path);
    ASSERT_EQ(open_serial_port(), 0);

    pty.send("late bytes of an earlier reply");
    wait_for_input();
    ASSERT_EQ(comm_port_test(port_handle), 'l');
    comm_port_flush_input(port_handle);
    EXPECT_EQ(comm_port_test(port_handle), -1) << "what was read ahead goes too";

    // A pseudo-terminal hands written bytes on at once, so there may be
    // nothing left to drop; the discard must not disturb what follows.
    ASSERT_EQ(comm_port_string_send(port_handle, "0100"), 0);
    comm_port_flush_output(port_handle);
    ASSERT_EQ(comm_port_string_send(port_handle, "03"), 0);
    std::string sent = pty.read_until("03\r", 2000);
    EXPECT_TRUE(sent == "03\r" || sent == "0100\r03\r") << sent;
}

TEST_F(SerialPort, OpenFailuresLeaveThePortNotOpen)
{
    char regular[] = "/tmp/quorvane-regular-XXXXXX";
    int fd = mkstemp(regular);
    ASSERT_GE(fd, 0);
    close(fd);

    PtyPair in_use;
    ASSERT_TRUE(in_use.ok());
    map_com1(in_use.slave_path);
    ASSERT_EQ(open_serial_port(), 0);
    comm_port *second = comm_port_init(0);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(comm_port_install_handler(second), 1) << "a port in use must not open twice";
    comm_port_uninstall(second);
    close_serial_port();

    struct Case {
        const char *what;
        std::string device;
        int number;
    } cases[] = {
        {"missing device", "/dev/quorvane-no-such-device", 0},
        {"regular file", regular, 0},
        {"directory", "/tmp", 0},
        {"port number below COM1", "", -1},
        {"port number above COM8", "", 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.device.empty())
            map_com1(c.device);
        com_port.number = c.number;
        com_port.status = PORT_IGNORED;
        EXPECT_EQ(open_serial_port(), -1);
        EXPECT_EQ(com_port.status, PORT_NOT_OPEN);
        EXPECT_EQ(comm_port_fd(port_handle), -1);
    }
    unlink(regular);
}

TEST_F(SerialPort, ReopeningClosesFirstAndUsesTheCurrentNumber)
{
    PtyPair first, second;
    ASSERT_TRUE(first.ok() && second.ok());
    set_config_string("comm", "com1_device", first.slave_path.c_str());
    set_config_string("comm", "com2_device", second.slave_path.c_str());
    com_port.number = 0;
    ASSERT_EQ(open_serial_port(), 0);

    com_port.number = 1;
    ASSERT_EQ(open_serial_port(), 0);
    comm_port_string_send(port_handle, "0100");
    EXPECT_EQ(second.read_until("\r"), "0100\r");
    EXPECT_EQ(first.drain(50), "");

    // COM1 was released: it opens again.
    com_port.number = 0;
    EXPECT_EQ(open_serial_port(), 0);
}

TEST_F(SerialPort, FailedThenSuccessfulOpenClearsTheTimeOutFlag)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    map_com1("/dev/quorvane-no-such-device");
    reply_timed_out = -1;
    EXPECT_EQ(open_serial_port(), -1);
    EXPECT_EQ(reply_timed_out, -1) << "a failed open leaves the flag alone";

    map_com1(pty.slave_path);
    EXPECT_EQ(open_serial_port(), 0);
    EXPECT_EQ(reply_timed_out, 0);
}

TEST_F(SerialPort, ClosingAnIgnoredPortOnlyChangesTheStatus)
{
    com_port.status = PORT_IGNORED;
    close_serial_port();
    EXPECT_EQ(com_port.status, PORT_NOT_OPEN);
    EXPECT_EQ(port_handle, nullptr);
}

TEST_F(SerialPort, TimerFlagsAfterExpiryStopAndRestart)
{
    start_reply_timer(20);
    EXPECT_EQ(reply_timer_running, -1);
    ASSERT_TRUE(wait_for_timeout_flag(3000));
    EXPECT_EQ(reply_timer_running, 0) << "cleared from the moment of expiry";
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(reply_timed_out, -1) << "stays set until stopped or restarted";

    stop_reply_timer();
    EXPECT_EQ(reply_timed_out, 0);
    EXPECT_EQ(reply_timer_running, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(reply_timed_out, 0) << "a stopped timer no longer fires";

    // Restarting a timer still installed: the flags are reset all the same,
    // and the shorter period makes the long countdown due early.
    start_reply_timer(60000);
    ASSERT_EQ(reply_timer_running, -1);
    start_reply_timer(20);
    EXPECT_EQ(reply_timed_out, 0);
    EXPECT_EQ(reply_timer_running, -1);
    EXPECT_TRUE(wait_for_timeout_flag(10000)) << "the countdown follows the new period";
}

} // namespace

// The serial port layer over a pseudo-terminal pair, its open failures and
// the reply timer.
#include "link/serial_port.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <string>
#include <thread>

#include "support/allegro_env.h"
#include "support/loopback_box.h"
#include "support/pty_pair.h"

// Registers AllegroEnvironment once for the whole binary; gtest takes ownership of it and runs its
// set-up before the first test, so each test here starts with it in place.
static ::testing::Environment *const allegro_env =
    ::testing::AddGlobalTestEnvironment(new AllegroEnvironment);

namespace {

// Maps COM1 (index 0) to `device` and selects COM1, so the next open_serial_port() opens that
// device.
void map_com1(const std::string &device)
{
    set_serial_device(0, device.c_str());
    com_port.number = 0;
}

// Reads one byte per comm_port_test() call until it returns -1 or `max_bytes` have been read. Only
// -1 ends the loop, so 0x00 and 0xFF bytes are kept: "ELM\r\xFF\x00>" comes back as all 7 bytes.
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
    // Makes up to 200 rounds of wait_for_serial_input(10), each followed by a poll of the port's
    // descriptor. It returns at the first readable poll; after the last round it returns silently,
    // so the caller's own check reports the miss.
    for (int i = 0; i < 200; i++) {
        wait_for_serial_input(10);
        if (port_handle != nullptr) {
            // A zero timeout only samples the descriptor; the waiting is done by
            // wait_for_serial_input above. The null check skips the poll while no port is open.
            pollfd p = {comm_port_fd(port_handle), POLLIN, 0};
            if (poll(&p, 1, 0) > 0)
                return;
        }
    }
}

// Checks the flag every 1 ms until `limit_ms` pass. The read after the loop also catches a flag
// set during the last sleep.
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

// Teardown stops the timer first so it cannot fire into the next test. It then closes the port and
// puts back 9600 bit/s and a kept speed of 0, so no test passes its speed on to the next.
class SerialPort : public ::testing::Test {
protected:
    void TearDown() override
    {
        stop_reply_timer();
        close_serial_port();
        set_serial_baud_rate(9600);
        keep_serial_speed(0);
    }
};

// Runs `body` in a child process and reports how it ended: its exit status,
// or -1 when it was still running after `limit_ms` (it is then killed).
int run_bounded(const std::function<int()> &body, int limit_ms)
{
    // The child ends with _exit(body()), so a body that hangs only costs the child. _exit skips
    // the child's exit handlers and gtest's own shutdown. The parent polls waitpid with WNOHANG
    // every 10 ms. An exit status is truncated to 0..255.
    pid_t child = fork();
    if (child == 0)
        _exit(body());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On time-out the child is killed and then reaped with a blocking waitpid, so no zombie is
    // left.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

// Reports the open line's output speed. It returns B0 when tcgetattr fails, for example when no
// port is open (descriptor -1).
speed_t line_speed()
{
    termios tio;
    if (tcgetattr(comm_port_fd(port_handle), &tio) != 0)
        return B0;
    return cfgetospeed(&tio);
}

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

    // The send appends a carriage return, as the "atz\r" read back shows.
    ASSERT_EQ(comm_port_string_send(port_handle, "atz"), 0);
    EXPECT_EQ(pty.read_until("\r"), "atz\r");

    // Checked before the pty sends anything: -1 here proves comm_port_test returns at once instead
    // of blocking.
    EXPECT_EQ(comm_port_test(port_handle), -1) << "nothing waiting yet";
    // The explicit length keeps the embedded \x00, which the const char* constructor would stop
    // at.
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
    // This consumes the first byte, 'l', so the port may have read more of the line ahead. The
    // flush must discard that read-ahead as well as what the kernel still holds.
    ASSERT_EQ(comm_port_test(port_handle), 'l');
    comm_port_flush_input(port_handle);
    EXPECT_EQ(comm_port_test(port_handle), -1) << "what was read ahead goes too";

    // A pseudo-terminal hands written bytes on as it gets to them, so the
    // discard may drop all, some or none of the request before it (the
    // command and its carriage return are two writes); it must not disturb
    // what follows.
    ASSERT_EQ(comm_port_string_send(port_handle, "0100"), 0);
    comm_port_flush_output(port_handle);
    ASSERT_EQ(comm_port_string_send(port_handle, "03"), 0);
    // Waits up to 2000 ms for the second command's "03\r" to arrive on the pty.
    const std::string sent = pty.read_until("03\r", 2000);
    ASSERT_GE(sent.size(), 3u) << sent;
    EXPECT_EQ(sent.substr(sent.size() - 3), "03\r") << sent;
    const std::string before = sent.substr(0, sent.size() - 3);
    // `before` must be a prefix of "0100\r". Dropping nothing leaves "0100\r", dropping only the
    // carriage-return write leaves "0100", and dropping all leaves "". Any bytes that are not such
    // a prefix fail the check.
    EXPECT_EQ(std::string("0100\r").substr(0, before.size()), before) << sent;
}

TEST_F(SerialPort, OpenFailuresLeaveThePortNotOpen)
{
    TempFolder folder(TempFolder::STAY);
    ASSERT_TRUE(folder.ok());
    const std::string regular = folder.file("regular");
    // An empty regular file exists at the path but is not a terminal.
    write_file(regular, "");

    PtyPair in_use;
    ASSERT_TRUE(in_use.ok());
    map_com1(in_use.slave_path);
    // COM1 stays open on the first handle while a second handle for the same number tries to
    // install. Any result other than 1 counts as the refusal.
    ASSERT_EQ(open_serial_port(), 0);
    comm_port *second = comm_port_init(0);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(comm_port_install_handler(second), 1) << "a port in use must not open twice";
    // The second handle is released and COM1 closed, so every case in the loop starts with no port
    // open.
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
    // Status is set to PORT_IGNORED before each open, so PORT_NOT_OPEN afterwards can only come
    // from the failed open. Cases with an empty device keep the previous mapping and vary only the
    // port number; -1 and 8 lie outside indices 0 to 7 (COM1 to COM8).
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
}

// A device path is taken whole or not at all: one cut to fit would name
// another file, here the very pty the whole path would not reach.
TEST_F(SerialPort, ADevicePathIsTakenWholeOrRefused)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    // Leading slashes name the same file: `fits` fills the buffer exactly, and
    // `too_long` cut to fit would be `fits` again.
    const std::string fits =
        std::string(COMM_DEVICE_PATH_SIZE - 1 - pty.slave_path.size(), '/') + pty.slave_path;
    const std::string too_long = fits + "x";
    struct Case {
        const char *what;
        int number;
        const char *path;
        int result;
        std::string device; // empty: the port has none and fails to open
    } cases[] = {
        {"a path that fills the buffer", 0, fits.c_str(), 0, fits},
        {"a path one byte too long", 0, too_long.c_str(), -1, ""},
        {"no path: the default again", 0, nullptr, 0, "/dev/ttyUSB0"},
        {"a path after a refused one", 0, pty.slave_path.c_str(), 0, pty.slave_path},
        {"an empty path: the default again", 0, "", 0, "/dev/ttyUSB0"},
        {"COM8's own default", 7, nullptr, 0, "/dev/ttyS3"},
        {"a port below COM1", -1, pty.slave_path.c_str(), -1, ""},
        {"a port above COM8", 8, pty.slave_path.c_str(), -1, ""},
    };
    // The cases run in order on the same COM1 entry. "A path after a refused one" shows that a
    // refusal leaves the entry usable. An empty expected device means the read-back returns -1 and
    // an empty string.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(set_serial_device(c.number, c.path), c.result);
        char device[COMM_DEVICE_PATH_SIZE];
        EXPECT_EQ(serial_device_path(c.number, device, sizeof device), c.device.empty() ? -1 : 0);
        EXPECT_EQ(device, c.device);
        // Only the padded path and the cases with no device are opened. The default device paths
        // are never opened.
        if (c.device == fits || c.device.empty()) {
            com_port.number = c.number;
            EXPECT_EQ(open_serial_port(), c.device.empty() ? -1 : 0);
            close_serial_port();
        }
    }
    // Puts COM1 back to its default so later tests do not inherit the last path set here.
    set_serial_device(0, nullptr);
}

TEST_F(SerialPort, ReopeningClosesFirstAndUsesTheCurrentNumber)
{
    PtyPair first, second;
    ASSERT_TRUE(first.ok() && second.ok());
    set_serial_device(0, first.slave_path.c_str());
    set_serial_device(1, second.slave_path.c_str());
    com_port.number = 0;
    ASSERT_EQ(open_serial_port(), 0);

    com_port.number = 1;
    ASSERT_EQ(open_serial_port(), 0);
    comm_port_string_send(port_handle, "0100");
    EXPECT_EQ(second.read_until("\r"), "0100\r");
    // Nothing may have reached the first pty once COM2 was selected and the port reopened.
    EXPECT_EQ(first.drain(50), "");

    // COM1 was released: it opens again.
    com_port.number = 0;
    // This open fails if the earlier COM1 handle were still held, as the in-use check in the
    // open-failures test shows.
    EXPECT_EQ(open_serial_port(), 0);
}

TEST_F(SerialPort, FailedThenSuccessfulOpenClearsTheTimeOutFlag)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    map_com1("/dev/quorvane-no-such-device");
    // -1 is a value that the successful open below must overwrite with 0.
    reply_timed_out = -1;
    EXPECT_EQ(open_serial_port(), -1);
    EXPECT_EQ(reply_timed_out, -1) << "a failed open leaves the flag alone";

    map_com1(pty.slave_path);
    EXPECT_EQ(open_serial_port(), 0);
    EXPECT_EQ(reply_timed_out, 0);
}

// Runs with no port opened, so there is no handle to release.
TEST_F(SerialPort, ClosingAnIgnoredPortOnlyChangesTheStatus)
{
    com_port.status = PORT_IGNORED;
    close_serial_port();
    EXPECT_EQ(com_port.status, PORT_NOT_OPEN);
    EXPECT_EQ(port_handle, nullptr);
}

TEST_F(SerialPort, TimerFlagsAfterExpiryStopAndRestart)
{
    // reply_timer_running reads -1 as soon as the timer is started.
    start_reply_timer(20);
    EXPECT_EQ(reply_timer_running, -1);
    ASSERT_TRUE(wait_for_timeout_flag(3000));
    EXPECT_EQ(reply_timer_running, 0) << "cleared from the moment of expiry";
    // 60 ms is three periods; the flag must neither clear nor re-arm on its own.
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

TEST_F(SerialPort, APseudoTerminalMasterNeitherHangsReadsNorWrites)
{
    // /dev/ptmx opens a fresh master with no slave: a terminal that ignores
    // VMIN = VTIME = 0 and whose output nobody reads.
    map_com1("/dev/ptmx");
    // Run in a child bounded to 60 s, so a blocking read or write fails this test instead of
    // hanging the binary. Codes 10 to 14 name the step that failed.
    int outcome = run_bounded([] {
        if (open_serial_port() != 0)
            return 10;
        if (!(fcntl(comm_port_fd(port_handle), F_GETFL) & O_NONBLOCK))
            return 11;
        if (comm_port_test(port_handle) != -1)
            return 12;
        wait_for_serial_input(20);
        // Sends fill what the terminal holds, then fail after their wait.
        const std::string line(1000, 'A');
        // At most 1000 sends of 1000 bytes plus a carriage return each. The first send that fails
        // must leave the read side still reporting nothing, or the code is 13.
        for (int i = 0; i < 1000; i++)
            if (comm_port_string_send(port_handle, line.c_str()) == -1)
                return comm_port_test(port_handle) == -1 ? 0 : 13;
        return 14;
    }, 60000);
    EXPECT_EQ(outcome, 0) << "-1: hung; 10 open, 11 blocking, 12 read, 14 sends never failed";
}

TEST_F(SerialPort, ASendToALineNobodyReadsFailsInsteadOfWaitingForEver)
{
    PtyPair pty; // the test never reads what the program sends
    ASSERT_TRUE(pty.ok());
    map_com1(pty.slave_path);
    ASSERT_EQ(open_serial_port(), 0);
    const std::string line(1000, 'B');
    int failed_at = -1;
    // Stops at the first failing send. failed_at > 0 also requires the very first send to have
    // succeeded.
    for (int i = 0; i < 1000 && failed_at < 0; i++)
        if (comm_port_string_send(port_handle, line.c_str()) == -1)
            failed_at = i;
    EXPECT_GT(failed_at, 0) << "the first sends fit, a full line refuses";
    EXPECT_NE(pty.drain(200), "") << "what was taken was really sent";
}

TEST_F(SerialPort, BaudRateComesFromTheOptionsAndFallsBackTo9600)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    map_com1(pty.slave_path);
    struct Case {
        const char *value; // null: no key at all
        int speed;
        speed_t code;
    } cases[] = {
        {nullptr, 9600, B9600},
        {"9600", 9600, B9600},
        {"19200", 19200, B19200},
        {"38400", 38400, B38400},
        {"57600", 57600, B57600},
        {"115200", 115200, B115200},
        {"230400", 230400, B230400},
        {"", 9600, B9600},
        {"junk", 9600, B9600},
        {"38400baud", 9600, B9600},
        {"-38400", 9600, B9600},
        {"4800", 9600, B9600},
        {"0", 9600, B9600},
        {"2147483648", 9600, B9600},
        {"99999999999999999999999", 9600, B9600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(missing)");
        // A null value stands for the key being absent. The value read back just after is compared
        // once the port is closed, showing that the load and the open never rewrite the key.
        set_config_string("comm", "baud_rate", c.value);
        const std::string before = get_config_string("comm", "baud_rate", "(none)");
        load_options();
        map_com1(pty.slave_path);
        // Only the listed rates are taken. Text with extra characters, a sign, a rate not in the
        // list (4800, 0) or a number beyond a 32-bit int falls back to 9600.
        EXPECT_EQ(configured_baud_rate(), c.speed);
        ASSERT_EQ(open_serial_port(), 0);
        EXPECT_EQ(line_speed(), c.code);
        close_serial_port();
        EXPECT_EQ(get_config_string("comm", "baud_rate", "(none)"), before)
            << "the key is read, never written";
    }
}

TEST_F(SerialPort, ASpeedChangedOnTheOpenPortLastsUntilReopenedUnlessKept)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    map_com1(pty.slave_path);
    EXPECT_EQ(set_open_port_speed(38400), -1) << "no port open";
    ASSERT_EQ(open_serial_port(), 0);

    EXPECT_EQ(set_open_port_speed(38400), 0);
    EXPECT_EQ(line_speed(), B38400);
    // 12345 is not in the rate table, so the call fails and the line keeps 38400.
    EXPECT_EQ(set_open_port_speed(12345), -1);
    EXPECT_EQ(line_speed(), B38400) << "a speed the table lacks changes nothing";
    ASSERT_EQ(comm_port_string_send(port_handle, "atz"), 0);
    EXPECT_EQ(pty.read_until("\r"), "atz\r");

    // Reopened without a close, which the reopening test shows closes first. The configured 9600
    // replaces the change made on the open port.
    ASSERT_EQ(open_serial_port(), 0);
    EXPECT_EQ(line_speed(), B9600) << "reopening goes back to the configured speed";

    // The kept speed is what serial_speed() reports and what the next open uses. TearDown resets
    // it to 0.
    keep_serial_speed(115200);
    EXPECT_EQ(serial_speed(), 115200);
    ASSERT_EQ(open_serial_port(), 0);
    EXPECT_EQ(line_speed(), B115200) << "a kept speed holds for the rest of the run";
}

TEST_F(SerialPort, ATcpDeviceExchangesBytesLikeALine)
{
    LoopbackBox box(LoopbackBox::ANSWERS);
    ASSERT_TRUE(box.ok());
    map_com1(box.device());
    // The rate is set, but a TCP connection has no line speed to apply it to.
    set_serial_baud_rate(38400);
    ASSERT_EQ(open_serial_port(), 0);
    EXPECT_EQ(com_port.status, PORT_READY);
    // The open's own exchange with the box must leave nothing unread.
    EXPECT_EQ(comm_port_test(port_handle), -1) << "the answer to ati is not left behind";
    EXPECT_EQ(set_open_port_speed(38400), -1) << "a connection has no line speed";

    ASSERT_EQ(comm_port_string_send(port_handle, "010C"), 0);
    EXPECT_EQ(box.read_until("\r"), "010C\r");

    box.send("late bytes");
    wait_for_input();
    comm_port_flush_input(port_handle);
    EXPECT_EQ(comm_port_test(port_handle), -1) << "discarded";

    box.send(std::string("41 0C 1A F8\r\xFF\x00>", 15));
    std::string got;
    // Up to 100 rounds of 20 ms, stopping once '>' arrives, because TCP may deliver the 15 bytes
    // in pieces.
    for (int i = 0; i < 100 && got.find('>') == std::string::npos; i++) {
        wait_for_serial_input(20);
        got += read_port();
    }
    EXPECT_EQ(got, std::string("41 0C 1A F8\r\xFF\x00>", 15)) << "bytes pass unchanged";

    // A box that goes away: reads and sends fail at once, without a signal.
    box.hang_up();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(comm_port_test(port_handle), -1);
    int send_result = 0;
    // Up to five tries: the first writes after the peer closes can still be accepted locally until
    // the reset is seen. The process must not die of a broken-pipe signal on the way.
    for (int i = 0; i < 5 && send_result == 0; i++)
        send_result = comm_port_string_send(port_handle, "0100");
    EXPECT_EQ(send_result, -1);
}

TEST_F(SerialPort, TcpDevicesThatCannotServeFailToOpen)
{
    const std::string closed = LoopbackBox::closed_device();
    LoopbackBox silent(LoopbackBox::SILENT);
    ASSERT_TRUE(silent.ok());

    struct Case {
        const char *what;
        std::string device;
    } cases[] = {
        {"closed port", closed},
        {"host that takes the connection and never answers", silent.device()},
        {"no port", "tcp:127.0.0.1"},
        {"empty port", "tcp:127.0.0.1:"},
        {"port 0", "tcp:127.0.0.1:0"},
        {"port above 65535", "tcp:127.0.0.1:65536"},
        {"port not a number", "tcp:127.0.0.1:elm"},
        {"no host", "tcp::35000"},
        {"nothing at all", "tcp:"},
    };
    // Each device string takes the form "tcp:host:port", with a port from 1 to 65535. Every case,
    // including a host that accepts the connection but stays silent, must end with the port not
    // open and no descriptor.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        map_com1(c.device);
        com_port.status = PORT_IGNORED;
        EXPECT_EQ(open_serial_port(), -1);
        EXPECT_EQ(com_port.status, PORT_NOT_OPEN);
        EXPECT_EQ(comm_port_fd(port_handle), -1);
    }
}

} // namespace

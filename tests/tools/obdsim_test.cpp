// obdsim_test.cpp - the simulated interface box as a client sees it: a
// terminal that answers commands. Every test starts the real binary with its
// own options and talks to it through the printed pseudo-terminal in raw mode.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char **environ;

namespace {

// Generous bounds: the tests run under sanitizers on a busy two-core machine.
constexpr int START_TIMEOUT_MS = 15000;
constexpr int REPLY_TIMEOUT_MS = 10000;
constexpr int EXIT_TIMEOUT_MS = 10000;

const char BANNER_REPLY[] = "OBDSIM v1.0\r\r>";

double seconds_now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int ms_left(double deadline) { return std::max(0, (int)((deadline - seconds_now()) * 1000)); }

// Control characters made visible for failure messages.
std::string shown(const std::string &s)
{
    std::string out;
    char hex[8];
    for (unsigned char c : s) {
        if (c == '\r')
            out += "\\r";
        else if (c >= 0x20 && c < 0x7F)
            out += (char)c;
        else {
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

bool starts_with(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
// Whole-text match where '#' in the pattern stands for one upper-case
// hexadecimal digit and every other character for itself.
bool matches(const std::string &s, const std::string &pattern)
{
    if (s.size() != pattern.size())
        return false;
    for (size_t i = 0; i < s.size(); i++) {
        bool hex_digit = (s[i] >= '0' && s[i] <= '9') || (s[i] >= 'A' && s[i] <= 'F');
        if (pattern[i] == '#' ? !hex_digit : s[i] != pattern[i])
            return false;
    }
    return true;
}

// The lines of a complete answer ("line\r" ... "\r>"), without the blank line and prompt.
std::vector<std::string> reply_lines(const std::string &reply)
{
    std::vector<std::string> lines;
    EXPECT_TRUE(reply.size() >= 2 && reply.compare(reply.size() - 2, 2, "\r>") == 0) << shown(reply);
    size_t start = 0, cr;
    while ((cr = reply.find('\r', start)) != std::string::npos && cr > start) {
        lines.push_back(reply.substr(start, cr - start));
        start = cr + 1;
    }
    return lines;
}

// Exit status of a child, or -1 when it is still running after timeout_ms.
int wait_exit(pid_t pid, int timeout_ms)
{
    double deadline = seconds_now() + timeout_ms / 1000.0;
    int status = 0;
    do {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        usleep(10000);
    } while (seconds_now() < deadline);
    return -1;
}

// Reads from fd until the byte `until` has come (found set), the deadline
// passes or the other end closes.
std::string read_until(int fd, char until, double deadline, bool *found)
{
    std::string got;
    *found = false;
    char buf[512];
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, ms_left(deadline));
        if (r <= 0)
            return got;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return got;
        got.append(buf, (size_t)n);
        size_t at = got.find(until);
        if (at != std::string::npos) {
            *found = true;
            return got;
        }
    }
}

struct Spawned {
    pid_t pid = -1;
    int out = -1; // its standard output
    int err = -1; // its standard error, when captured
};

bool spawn_obdsim(const std::vector<std::string> &args, bool capture_stderr, Spawned *s)
{
    int out[2], err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || (capture_stderr && pipe2(err, O_CLOEXEC) != 0))
        return false;
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(OBDSIM_PATH));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (capture_stderr)
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    int rc = posix_spawn(&s->pid, OBDSIM_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (capture_stderr)
        close(err[1]);
    s->out = out[0];
    s->err = err[0];
    return rc == 0;
}

bool open_raw_terminal(const std::string &path, int *fd)
{
    *fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio;
    if (*fd < 0 || tcgetattr(*fd, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return tcsetattr(*fd, TCSANOW, &tio) == 0;
}

// One running obdsim with the client's end of its terminal open. Stops it
// (and reaps it) when it goes out of scope.
class Obdsim {
public:
    ~Obdsim()
    {
        close_terminal();
        if (proc_.pid > 0) {
            kill(proc_.pid, SIGTERM);
            if (wait_exit(proc_.pid, EXIT_TIMEOUT_MS) < 0) {
                kill(proc_.pid, SIGKILL);
                waitpid(proc_.pid, nullptr, 0);
            }
        }
        if (proc_.out >= 0)
            close(proc_.out);
    }

    // Starts obdsim, opens its terminal and, unless keep_echo, switches the
    // echo off so that replies are only the answers.
    bool start(std::vector<std::string> args, bool keep_echo = false)
    {
        if (!spawn_obdsim(args, false, &proc_)) {
            ADD_FAILURE() << "cannot start " << OBDSIM_PATH;
            return false;
        }
        bool found;
        std::string line = read_until(proc_.out, '\n', seconds_now() + START_TIMEOUT_MS / 1000.0, &found);
        if (!found) {
            ADD_FAILURE() << "obdsim printed no terminal path within " << START_TIMEOUT_MS << " ms: " << shown(line);
            return false;
        }
        path_ = line.substr(0, line.find('\n'));
        if (!open_terminal(path_))
            return false;
        if (!keep_echo && exchange("ate0") != "ate0\rOK\r\r>") {
            ADD_FAILURE() << "ate0 was not answered with its echo and OK";
            return false;
        }
        return true;
    }

    bool open_terminal(const std::string &path)
    {
        if (!open_raw_terminal(path, &tty_)) {
            ADD_FAILURE() << "cannot open " << path << " in raw mode: " << strerror(errno);
            return false;
        }
        return true;
    }

    void close_terminal()
    {
        if (tty_ >= 0)
            close(tty_);
        tty_ = -1;
    }

    void send(const std::string &command)
    {
        std::string line = command + "\r";
        size_t done = 0;
        while (done < line.size()) {
            ssize_t n = write(tty_, line.data() + done, line.size() - done);
            if (n > 0)
                done += (size_t)n;
            else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                ADD_FAILURE() << "write to the terminal failed: " << strerror(errno);
                return;
            }
        }
    }

    // Everything up to and including the prompt.
    std::string reply()
    {
        bool found;
        std::string got = read_until(tty_, '>', seconds_now() + REPLY_TIMEOUT_MS / 1000.0, &found);
        if (!found)
            ADD_FAILURE() << "no prompt within " << REPLY_TIMEOUT_MS << " ms; got \"" << shown(got) << "\"";
        return got;
    }

    std::string exchange(const std::string &command)
    {
        send(command);
        return reply();
    }

    // Whatever arrives within ms milliseconds.
    std::string read_for(int ms)
    {
        bool found;
        return read_until(tty_, '\0' /* never stops early on text */, seconds_now() + ms / 1000.0, &found);
    }

    // Sends a signal and returns the exit status (-1 if it did not end).
    int stop(int sig)
    {
        kill(proc_.pid, sig);
        int status = wait_exit(proc_.pid, EXIT_TIMEOUT_MS);
        if (status != -1)
            proc_.pid = -1;
        return status;
    }

    const std::string &path() const { return path_; }
    int tty() const { return tty_; }

private:
    Spawned proc_;
    std::string path_;
    int tty_ = -1;
};

struct TempDir {
    std::string path;
    TempDir()
    {
        char name[] = "/tmp/obdsim_test_XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
};

bool exit_code_is(int status, int code) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }

// ---- Commands, echo and plain answers ------------------------------------------

TEST(Obdsim, EchoIsOnAtStartSwitchesWithAte0Ate1AndComesBackAfterAtz)
{
    Obdsim sim;
    ASSERT_TRUE(sim.start({"--baud", "0"}, true));
    EXPECT_TRUE(starts_with(sim.exchange("0100"), "0100\r41 00 "));
    EXPECT_EQ(sim.exchange("AtE0"), "AtE0\rOK\r\r>");
    EXPECT_TRUE(starts_with(sim.exchange("0100"), "41 00 "));
    EXPECT_EQ(sim.exchange("ate1"), "OK\r\r>");
    std::string echoed = sim.exchange("01 0d");
    EXPECT_TRUE(matches(echoed, "01 0d\r41 0D ##\r\r>")) << shown(echoed);
    EXPECT_EQ(sim.exchange("ate0"), "ate0\rOK\r\r>");
    EXPECT_EQ(sim.exchange("atz"), BANNER_REPLY) << "echo was off when atz came";
    EXPECT_TRUE(starts_with(sim.exchange("0100"), "0100\r41 00 ")) << "echo is on again after atz";
}

TEST(Obdsim, AnswersEachKindOfCommand)
{
    struct Case {
        const char *command;
        const char *reply_pattern;
    } cases[] = {
        {"010C", "41 0C ## ##\r\r>"},
        {"01 0c", "41 0C ## ##\r\r>"},
        {" 0\t1\n0 C", "41 0C ## ##\r\r>"},
        {"0102", "NO DATA\r\r>"},
        {"0160", "NO DATA\r\r>"},
        {"0902", "NO DATA\r\r>"},
        {"hello", "?\r\r>"},
        {"010", "?\r\r>"},
        {"01G0", "?\r\r>"},
        {"atsp0", "OK\r\r>"},
        {"AT L1", "OK\r\r>"},
        {"ati", BANNER_REPLY},
        {"", ">"},
    };
    Obdsim sim;
    ASSERT_TRUE(sim.start({"--baud", "0"}));
    for (const Case &c : cases) {
        std::string reply = sim.exchange(c.command);
        EXPECT_TRUE(matches(reply, c.reply_pattern)) << "command \"" << shown(c.command) << "\" got \"" << shown(reply) << "\"";
    }
}

// The table of the program's live values: the request and its data bytes.
// The fuel trims (06-09) come as one byte each, as a car with two banks sends
// them; the program reads up to two.
const struct {
    const char *command;
    int bytes;
} sensor_requests[] = {
    {"0111", 1}, {"010C", 2}, {"010D", 1}, {"0104", 1}, {"010E", 1}, {"010B", 1}, {"0110", 2}, {"0103", 2},
    {"0106", 1}, {"0107", 1}, {"0108", 1}, {"0109", 1}, {"010F", 1}, {"0105", 1}, {"010A", 1}, {"0112", 1},
    {"011E", 1}, {"0114", 2}, {"0115", 2}, {"0116", 2}, {"0117", 2}, {"0118", 2}, {"0119", 2}, {"011A", 2},
    {"011B", 2}, {"011C", 1}, {"0124", 4}, {"0125", 4}, {"0126", 4}, {"0127", 4}, {"0128", 4}, {"0129", 4},
    {"012A", 4}, {"012B", 4}, {"011F", 2}, {"0122", 2}, {"0123", 2}, {"012C", 1}, {"012D", 1}, {"012E", 1},
    {"012F", 1}, {"0130", 1}, {"0131", 2}, {"0132", 2}, {"0134", 4}, {"0135", 4}, {"0136", 4}, {"0137", 4},
    {"0138", 4}, {"0139", 4}, {"013A", 4}, {"013B", 4}, {"0121", 2}, {"0133", 1}, {"013C", 2}, {"013D", 2},
    {"013E", 2}, {"013F", 2}, {"0142", 2}, {"0143", 2}, {"0144", 2}, {"0146", 1}, {"0145", 1}, {"0147", 1},
    {"0148", 1}, {"0149", 1}, {"014A", 1}, {"014B", 1}, {"014C", 1}, {"014D", 2}, {"014E", 2},
};

TEST(Obdsim, AnswersEverySensorRequestWithItsDataBytesFromEveryUnit)
{
    Obdsim sim;
    ASSERT_TRUE(sim.start({"--baud", "0", "--ecus", "2"}));
    for (const auto &r : sensor_requests) {
        std::string line = "41 " + std::string(r.command + 2);
        for (int i = 0; i < r.bytes; i++)
            line += " ##";
        std::string reply = sim.exchange(r.command);
        EXPECT_TRUE(matches(reply, line + "\r" + line + "\r\r>")) << r.command << " got \"" << shown(reply) << "\"";
    }
}

TEST(Obdsim, SupportedPidMasksAgreeWithWhatIsAnswered)
{
    Obdsim sim;
    ASSERT_TRUE(sim.start({"--baud", "0"}));
    uint32_t masks[3] = {0, 0, 0};
    for (int m = 0; m < 3; m++) {
        char command[8];
        snprintf(command, sizeof command, "01%02X", m * 0x20);
        std::string reply = sim.exchange(command);
        unsigned a, b, c, d, pid;
        ASSERT_EQ(sscanf(reply.c_str(), "41 %2X %2X %2X %2X %2X\r", &pid, &a, &b, &c, &d), 5) << shown(reply);
        EXPECT_EQ(pid, (unsigned)m * 0x20);
        masks[m] = a << 24 | b << 16 | c << 8 | d;
    }
    for (int pid = 1; pid <= 0x60; pid++) {
        bool flagged = masks[(pid - 1) / 0x20] >> (31 - (pid - 1) % 0x20) & 1;
        char command[8];
        snprintf(command, sizeof command, "01%02X", pid);
        std::string reply = sim.exchange(command);
        EXPECT_EQ(flagged, reply != "NO DATA\r\r>") << command << " got \"" << shown(reply) << "\"";
    }
    for (const auto &r : sensor_requests) {
        int pid = (int)strtol(r.command + 2, nullptr, 16);
        EXPECT_TRUE(masks[(pid - 1) / 0x20] >> (31 - (pid - 1) % 0x20) & 1) << r.command << " not flagged";
    }
}

int reply_number(Obdsim &sim, const char *command)
{
    std::string reply = sim.exchange(command);
    std::vector<std::string> lines = reply_lines(reply);
    if (lines.size() != 1 || lines[0].size() < 8) {
        ADD_FAILURE() << command << " got \"" << shown(reply) << "\"";
        return -1;
    }
    std::string digits;
    for (char c : lines[0].substr(6))
        if (c != ' ')
            digits += c;
    return (int)strtol(digits.c_str(), nullptr, 16);
}

TEST(Obdsim, LiveValuesArePlausibleAndMoveWithTime)
{
    Obdsim sim;
    ASSERT_TRUE(sim.start({"--baud", "0"}));
    int rpm = reply_number(sim, "010C") / 4;
    EXPECT_GE(rpm, 600);
    EXPECT_LE(rpm, 1300) << "idle right after start";
    int coolant = reply_number(sim, "0105") - 40;
    EXPECT_GE(coolant, 15);
    EXPECT_LE(coolant, 100);
    int run_time = reply_number(sim, "011F");
    usleep(2200 * 1000);
    EXPECT_GT(reply_number(sim, "011F"), run_time) << "engine run time stands still";
}

// ---- Faults -------------------------------------------------------------------

TEST(Obdsim, AnswersObdRequestsWithTheConfiguredFault)
{
    auto is = [](std::string want) { return [want](const std::string &r) { return r == want; }; };
    auto like = [](std::string pattern) { return [pattern](const std::string &r) { return matches(r, pattern); }; };
    auto garbage = [](const std::string &r) {
        return r.find('\xFF') != std::string::npos && r.find('\0') != std::string::npos &&
               std::count(r.begin(), r.end(), '>') == 1 && r.size() > 3 && r.compare(r.size() - 3, 3, "\r\r>") == 0;
    };
    struct Case {
        const char *kind;
        std::function<bool(const std::string &)> reply_ok; // null: no reply at all
    } cases[] = {
        {"busbusy", is("BUS BUSY\r\r>")},
        {"dataerror", is("DATA ERROR\r\r>")},
        {"dataerror2", like("41 0C ## ##\r<DATA ERROR\r41 0C ## ##\r\r>")},
        {"buserror", is("BUS ERROR\r\r>")},
        {"businit", is("BUS INIT: ...ERROR\r\r>")},
        {"nodata", is("NO DATA\r\r>")},
        {"unknown", is("?\r\r>")},
        {"garbage", garbage},
        {"silent", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        Obdsim sim;
        ASSERT_TRUE(sim.start({"--baud", "0", "--ecus", "2", "--seed", "7", "--fault", c.kind}));
        if (c.reply_ok) {
            std::string reply = sim.exchange("010C");
            EXPECT_TRUE(c.reply_ok(reply)) << "got \"" << shown(reply) << "\"";
        } else {
            sim.send("010C");
            EXPECT_EQ(shown(sim.read_for(1500)), "");
        }
        EXPECT_EQ(sim.exchange("ati"), BANNER_REPLY) << "AT commands never fail";
    }
}

TEST(Obdsim, FaultsHitEveryNthObdRequestFirstListedWins)
{
    Obdsim sim;
    ASSERT_TRUE(sim.start({"--baud", "0", "--fault", "nodata:2", "--fault", "buserror:3"}));
    const char *expected[] = {"", "NO DATA\r\r>", "BUS ERROR\r\r>", "NO DATA\r\r>", "", "NO DATA\r\r>", ""};
    for (int i = 0; i < 7; i++) {
        std::string reply = sim.exchange("0100");
        if (*expected[i])
            EXPECT_EQ(shown(reply), shown(expected[i])) << "request " << i + 1;
        else
            EXPECT_TRUE(starts_with(reply, "41 00 ")) << "request " << i + 1 << " got \"" << shown(reply) << "\"";
        EXPECT_EQ(sim.exchange("atsp0"), "OK\r\r>") << "not counted as an OBD request";
        EXPECT_EQ(sim.exchange("hello"), "?\r\r>") << "not counted as an OBD request";
    }
}

// ---- Trouble codes and MIL ------------------------------------------------------

TEST(Obdsim, EveryUnitReportsTheCodesUntilTheyAreCleared)
{
    Obdsim sim;
    ASSERT_TRUE(sim.start({"--baud", "0", "--ecus", "2", "--codes", "P0125,U0101,C0300,B1234,p3aBc"}));
    std::string status = sim.exchange("0101");
    EXPECT_TRUE(matches(status, "41 01 85 ## ## ##\r41 01 85 ## ## ##\r\r>")) << shown(status);
    const std::string codes = "43 01 25 C1 01 43 00\r43 92 34 3A BC 00 00\r";
    EXPECT_EQ(shown(sim.exchange("03")), shown(codes + codes + "\r>"));
    EXPECT_EQ(shown(sim.exchange("04")), shown("44\r44\r\r>"));
    status = sim.exchange("0101");
    EXPECT_TRUE(matches(status, "41 01 00 ## ## ##\r41 01 00 ## ## ##\r\r>")) << "no codes, MIL off: " << shown(status);
    EXPECT_EQ(shown(sim.exchange("03")), shown("43 00 00 00 00 00 00\r43 00 00 00 00 00 00\r\r>"));
}

TEST(Obdsim, MilFollowsTheCodesUnlessSetExplicitly)
{
    struct Case {
        std::vector<std::string> options;
        const char *status_byte;
    } cases[] = {
        {{}, "00"},
        {{"--codes", "P0125,P0300"}, "82"},
        {{"--codes", "P0125", "--mil", "off"}, "01"},
        {{"--mil", "on"}, "80"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--baud", "0"});
        Obdsim sim;
        ASSERT_TRUE(sim.start(args));
        std::string status = sim.exchange("0101");
        EXPECT_TRUE(starts_with(status, std::string("41 01 ") + c.status_byte + " ")) << shown(status);
    }
}

TEST(Obdsim, RejectsMalformedOptionsWithExitStatus2)
{
    const std::vector<std::string> cases[] = {
        {"--codes", "P0125,X0125"}, {"--codes", "P4125"}, {"--codes", "P012"}, {"--codes", "P012G"},
        {"--codes", "P01255"},      {"--codes", "P0125,"}, {"--mil", "maybe"}, {"--ecus", "0"},
        {"--ecus", "9"},            {"--fault", "smoke"}, {"--fault", "busbusy:0"}, {"--baud", "-1"},
        {"--latency", "soon"},      {"--bogus", "1"},     {"--link"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
        Spawned proc;
        ASSERT_TRUE(spawn_obdsim(args, true, &proc));
        bool found;
        std::string out = read_until(proc.out, '\n', seconds_now() + START_TIMEOUT_MS / 1000.0, &found);
        std::string err = read_until(proc.err, '\n', seconds_now() + START_TIMEOUT_MS / 1000.0, &found);
        int status = wait_exit(proc.pid, EXIT_TIMEOUT_MS);
        if (status == -1) {
            kill(proc.pid, SIGKILL);
            waitpid(proc.pid, nullptr, 0);
        }
        close(proc.out);
        close(proc.err);
        EXPECT_TRUE(exit_code_is(status, 2)) << "status " << status;
        EXPECT_EQ(out, "") << "no terminal is offered";
        EXPECT_NE(err.find(args.back()), std::string::npos) << "message names the bad value: " << err;
    }
}

// ---- Sessions, transcript ----------------------------------------------------

TEST(Obdsim, TranscriptRecordsEveryCommandAndReplyLineOfALongSession)
{
    TempDir dir;
    std::string file = dir.path + "/transcript.txt";
    std::vector<std::pair<char, std::string>> expected = {{'<', "ate0"}, {'>', "OK"}};
    {
        Obdsim sim;
        ASSERT_TRUE(sim.start({"--baud", "0", "--ecus", "2", "--codes", "P0420", "--transcript", file}));
        const char *commands[] = {"010C", "01 0d", "0105", "03", "0160", "hello", "ati", "0101"};
        for (int i = 0; i < 48; i++) {
            std::string command = commands[i % 8];
            std::string reply = sim.exchange(command);
            ASSERT_TRUE(reply.find('>') != std::string::npos) << "request " << i;
            expected.push_back({'<', command});
            for (const std::string &line : reply_lines(reply))
                expected.push_back({'>', line});
        }
        EXPECT_EQ(sim.exchange(std::string("a\x01") + "b\\"), "?\r\r>");
        expected.push_back({'<', "a\\x01b\\\\"});
        expected.push_back({'>', "?"});
        EXPECT_TRUE(exit_code_is(sim.stop(SIGTERM), 0));
    }
    std::ifstream in(file);
    ASSERT_TRUE(in) << "no transcript at " << file;
    std::vector<std::pair<char, std::string>> recorded;
    double last_time = 0;
    std::string line;
    while (std::getline(in, line)) {
        // "seconds.milliseconds direction text"
        char *end = nullptr;
        double time = strtod(line.c_str(), &end);
        size_t at = (size_t)(end - line.c_str());
        bool well_formed = at >= 5 && line[at - 4] == '.' && line.size() >= at + 3 && line[at] == ' ' &&
                           (line[at + 1] == '<' || line[at + 1] == '>') && line[at + 2] == ' ';
        ASSERT_TRUE(well_formed) << "transcript line \"" << line << "\"";
        EXPECT_GE(time, last_time) << line;
        last_time = time;
        recorded.push_back({line[at + 1], line.substr(at + 3)});
    }
    ASSERT_EQ(recorded.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++)
        EXPECT_EQ(recorded[i], expected[i]) << "event " << i;
}

TEST(Obdsim, KeepsServingWhenTheClientClosesAndReopensTheTerminal)
{
    Obdsim sim;
    ASSERT_TRUE(sim.start({"--baud", "0"}));
    for (int round = 0; round < 3; round++) {
        EXPECT_TRUE(starts_with(sim.exchange("0100"), "41 00 ")) << "round " << round;
        sim.close_terminal();
        ASSERT_TRUE(sim.open_terminal(sim.path()));
    }
    EXPECT_EQ(sim.exchange("atsp0"), "OK\r\r>");
}

// ---- Pacing ---------------------------------------------------------------------

std::string code_list(int n)
{
    std::string list;
    char code[8];
    for (int i = 0; i < n; i++) {
        snprintf(code, sizeof code, "P%04X", 0x100 + i);
        list += (i ? "," : "") + std::string(code);
    }
    return list;
}

// From the first to the last byte of a long "03" answer, bytes arrive one
// byte time (10 bits) apart.
TEST(Obdsim, PacesItsOutputToTheBaudRateWithinTenPercent)
{
    struct Case {
        long baud;
        int ecus, codes;
    } cases[] = {
        {9600, 8, 60}, // 3362 bytes, 3.5 s
        {1200, 4, 9},  // 254 bytes, 2.1 s
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.baud);
        Obdsim sim;
        ASSERT_TRUE(sim.start({"--baud", std::to_string(c.baud), "--ecus", std::to_string(c.ecus), "--codes",
                               code_list(c.codes)}));
        sim.send("03");
        std::string got;
        double first = 0, last = 0, deadline = seconds_now() + 60;
        char buf[4096];
        while (got.find('>') == std::string::npos && seconds_now() < deadline) {
            pollfd p = {sim.tty(), POLLIN, 0};
            if (poll(&p, 1, ms_left(deadline)) <= 0)
                break;
            ssize_t n = read(sim.tty(), buf, sizeof buf);
            if (n <= 0)
                continue;
            last = seconds_now();
            if (got.empty())
                first = last;
            got.append(buf, (size_t)n);
        }
        size_t lines = (size_t)c.ecus * (size_t)((c.codes + 2) / 3);
        ASSERT_EQ(got.size(), lines * 21 + 2) << "whole answer within 60 s";
        double expected = (double)(got.size() - 1) * 10 / (double)c.baud;
        EXPECT_NEAR(last - first, expected, expected * 0.10);
    }
}

// ---- Ending -----------------------------------------------------------------------

TEST(Obdsim, EndsCleanlyOnSignalAndRemovesItsLink)
{
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        std::string link = dir.path + "/obd";
        Obdsim sim;
        ASSERT_TRUE(sim.start({"--link", link}, true));
        char target[256] = {0};
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0) << "no link at " << link;
        EXPECT_EQ(std::string(target), sim.path());
        sim.close_terminal();
        ASSERT_TRUE(sim.open_terminal(link));
        EXPECT_EQ(sim.exchange("atz"), "atz\r" + std::string(BANNER_REPLY)) << "served through the link";
        int status = sim.stop(sig);
        EXPECT_TRUE(exit_code_is(status, 0)) << "status " << status;
        struct stat st;
        EXPECT_NE(lstat(link.c_str(), &st), 0) << "link left behind";
    }
}

TEST(Obdsim, EndsWhenItsParentEnds)
{
    TempDir dir;
    std::string link = dir.path + "/obd";
    int pid_pipe[2];
    ASSERT_EQ(pipe(pid_pipe), 0);
    pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) { // the parent-to-be: start obdsim, wait for its link, end
        Spawned proc;
        bool started = spawn_obdsim({"--link", link}, false, &proc);
        (void)!write(pid_pipe[1], &proc.pid, sizeof proc.pid);
        struct stat st;
        for (int i = 0; started && i < START_TIMEOUT_MS / 10 && lstat(link.c_str(), &st) != 0; i++)
            usleep(10000);
        _exit(lstat(link.c_str(), &st) == 0 ? 0 : 1);
    }
    close(pid_pipe[1]);
    pid_t sim = -1;
    EXPECT_EQ(read(pid_pipe[0], &sim, sizeof sim), (ssize_t)sizeof sim);
    close(pid_pipe[0]);
    int status = wait_exit(parent, START_TIMEOUT_MS + 5000);
    EXPECT_TRUE(exit_code_is(status, 0)) << "obdsim made no link";
    struct stat st;
    double deadline = seconds_now() + EXIT_TIMEOUT_MS / 1000.0;
    while (lstat(link.c_str(), &st) == 0 && seconds_now() < deadline)
        usleep(10000);
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "obdsim still runs after its parent ended";
    if (sim > 0 && lstat(link.c_str(), &st) == 0)
        kill(sim, SIGKILL); // it failed to end
}

} // namespace

// obdsim_test.cpp - the simulated interface box as a client sees it: a
// terminal that answers commands. Every test starts the real binary with its
// own options and talks to it through the printed pseudo-terminal in raw mode.
#include "obdsim_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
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
#include <iterator>
#include <map>
#include <string>
#include <vector>

// Tests the simulator binary end to end, as a client on its terminal or TCP port would use it.
// Each test starts a fresh process through Obdsim or spawn_obdsim with its own options, sends
// command lines, and checks the raw replies exactly or against patterns in which '#' stands for
// one hex digit. Each reply ends with the '>' prompt, so the checks wait for it. The helpers below
// turn CAN and K-line answers into trouble codes and info text, so one check can cover both
// protocols. Settings such as echo, headers and the chosen protocol persist in the simulator
// between commands, so the order of commands within a test matters.
extern char **environ;

namespace {

using namespace obdsim_client;

// ---- Commands, echo and plain answers ------------------------------------------

TEST(Obdsim, EchoIsOnAtStartSwitchesWithAte0Ate1AndComesBackAfterAtz)
{
    // The second argument to start keeps echo on, which this test needs because it watches echo
    // being switched.
    Obdsim sim;
    ASSERT_TRUE(sim.start({"--baud", "0"}, true));
    EXPECT_TRUE(starts_with(sim.exchange("0100"), "0100\rSEARCHING...\r41 00 "));
    // The command that turns echo off is itself echoed, because echo was still on when it arrived.
    EXPECT_EQ(sim.exchange("AtE0"), "AtE0\rOK\r\r>");
    EXPECT_TRUE(starts_with(sim.exchange("0100"), "41 00 "));
    // The reverse holds here: echo was off when ate1 came, so the reply starts straight with OK.
    EXPECT_EQ(sim.exchange("ate1"), "OK\r\r>");
    std::string echoed = sim.exchange("01 0d");
    // Mixed case and spaces are echoed as typed, while the data line uses upper-case hex.
    EXPECT_TRUE(matches(echoed, "01 0d\r41 0D ## \r\r>")) << shown(echoed);
    EXPECT_EQ(sim.exchange("ate0"), "ate0\rOK\r\r>");
    // atz restores the start-up defaults, so its own reply is unechoed but the next request is
    // echoed and searches for the protocol again.
    EXPECT_EQ(sim.exchange("atz"), RESET_REPLY) << "echo was off when atz came";
    EXPECT_TRUE(starts_with(sim.exchange("0100"), "0100\rSEARCHING...\r41 00 ")) << "echo is on again after atz";
}

// A single simulator serves every case in turn, so each case also shows that the one before left
// no state that changes plain answers.
TEST(Obdsim, AnswersEachKindOfCommand)
{
    // The reply_pattern is the whole reply after the command, including the blank line and the
    // prompt.
    struct Case {
        const char *command;
        const char *reply_pattern;
    } cases[] = {
        {"010C", "41 0C ## ## \r\r>"},
        {"01 0c", "41 0C ## ## \r\r>"},
        {" 0\t1\n0 C", "41 0C ## ## \r\r>"},
        {"0102", "NO DATA\r\r>"},
        {"0160", "NO DATA\r\r>"},
        {"0903", "NO DATA\r\r>"},
        {"hello", "?\r\r>"},
        {"010", "?\r\r>"},
        {"01G0", "?\r\r>"},
        {"atat1", "OK\r\r>"},
        {"AT M 0", "OK\r\r>"},
        {"ati", BANNER_REPLY},
    };
    // Echo is left at the start default of start's single-argument form, and the patterns hold no
    // echo.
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
    // The request as sent: mode 01 followed by the two-digit PID.
    const char *command;
    // The number of data bytes the answer must carry after "41 PID".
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

// The table drives both this test and the mask test below, so a PID added to the table must also
// be flagged as supported.
TEST(Obdsim, AnswersEverySensorRequestWithItsDataBytesFromTheEngine)
{
    Obdsim sim;
    ASSERT_TRUE(sim.start({"--baud", "0"}));
    for (const auto &r : sensor_requests) {
        // The two characters after "01" are the PID, so "010C" builds "41 0C", and then one "##"
        // per data byte, giving "41 0C ## ##".
        std::string line = "41 " + std::string(r.command + 2);
        for (int i = 0; i < r.bytes; i++)
            line += " ##";
        std::string reply = sim.exchange(r.command);
        EXPECT_TRUE(matches(reply, line + " \r\r>")) << r.command << " got \"" << shown(reply) << "\"";
    }
}

// Reads the three support masks (PIDs 00, 20, 40) and checks that every PID 01-60 answers exactly
// when its bit is set, and that every table entry is set.
TEST(Obdsim, SupportedPidMasksAgreeWithWhatIsAnswered)
{
    Obdsim sim;
    ASSERT_TRUE(sim.start({"--baud", "0"}));
    uint32_t masks[3] = {0, 0, 0};
    for (int m = 0; m < 3; m++) {
        char command[8];
        // m = 0, 1, 2 gives the commands "0100", "0120" and "0140".
        snprintf(command, sizeof command, "01%02X", m * 0x20);
        std::string reply = sim.exchange(command);
        unsigned a, b, c, d, pid;
        // The reply must open with the PID echoed back and four mask bytes; a failure to parse all
        // five fields stops the test.
        ASSERT_EQ(sscanf(reply.c_str(), "41 %2X %2X %2X %2X %2X\r", &pid, &a, &b, &c, &d), 5) << shown(reply);
        EXPECT_EQ(pid, (unsigned)m * 0x20);
        // The four bytes are joined with the first byte highest, so byte A's top bit (0x80) stands
        // for the first PID of the range.
        masks[m] = a << 24 | b << 16 | c << 8 | d;
    }
    for (int pid = 1; pid <= 0x60; pid++) {
        // PID p sits in mask (p-1)/32 at bit 31-(p-1)%32 counted from the low end. For 0x0C that
        // is mask 0, shift 20; for 0x21 it is mask 1, shift 31.
        bool flagged = masks[(pid - 1) / 0x20] >> (31 - (pid - 1) % 0x20) & 1;
        char command[8];
        snprintf(command, sizeof command, "01%02X", pid);
        std::string reply = sim.exchange(command);
        // An answer other than NO DATA must match the flag exactly, in both directions.
        EXPECT_EQ(flagged, reply != "NO DATA\r\r>") << command << " got \"" << shown(reply) << "\"";
    }
    for (const auto &r : sensor_requests) {
        // The PID digits after "01" are read as hex, so "0146" gives 0x46.
        int pid = (int)strtol(r.command + 2, nullptr, 16);
        EXPECT_TRUE(masks[(pid - 1) / 0x20] >> (31 - (pid - 1) % 0x20) & 1) << r.command << " not flagged";
    }
}

// Sends one request and returns its data bytes as a single number, or -1 after recording a failure
// when the reply is not exactly one line.
int reply_number(Obdsim &sim, const char *command)
{
    std::string reply = sim.exchange(command);
    std::vector<std::string> lines = reply_lines(reply);
    // Each line must reach at least eight characters: six for "41 XX " and one byte of two digits.
    if (lines.size() != 1 || lines[0].size() < 8) {
        ADD_FAILURE() << command << " got \"" << shown(reply) << "\"";
        return -1;
    }
    std::string digits;
    // Skipping the first six characters drops "41 0C "; the spaces between bytes are then removed.
    for (char c : lines[0].substr(6))
        if (c != ' ')
            digits += c;
    // The digits are read as hex, for example "1A F8" gives 0x1AF8 = 6904, which is 1726 rpm after
    // the caller divides by 4.
    return (int)strtol(digits.c_str(), nullptr, 16);
}

TEST(Obdsim, LiveValuesArePlausibleAndMoveWithTime)
{
    Obdsim sim;
    ASSERT_TRUE(sim.start({"--baud", "0"}));
    // Engine speed is the two bytes read as one number and divided by 4.
    int rpm = reply_number(sim, "010C") / 4;
    EXPECT_GE(rpm, 600);
    EXPECT_LE(rpm, 1300) << "idle right after start";
    // Coolant temperature is the byte minus 40, so 0x5A reads as 50 degrees.
    int coolant = reply_number(sim, "0105") - 40;
    EXPECT_GE(coolant, 15);
    EXPECT_LE(coolant, 100);
    int run_time = reply_number(sim, "011F");
    // Waiting 2.2 seconds makes the run-time counter cross at least one whole second whatever
    // fraction of a second had passed at the first read.
    usleep(2200 * 1000);
    EXPECT_GT(reply_number(sim, "011F"), run_time) << "engine run time stands still";
}

// ---- Faults -------------------------------------------------------------------

TEST(Obdsim, AnswersObdRequestsWithTheConfiguredFault)
{
    // Builds a check for one exact reply.
    auto is = [](std::string want) { return [want](const std::string &r) { return r == want; }; };
    // Builds a check for a pattern, with '#' matching one hex digit.
    auto like = [](std::string pattern) { return [pattern](const std::string &r) { return matches(r, pattern); }; };
    // Garbage must still end in a single prompt, but it must carry both a 0xFF byte and a NUL
    // byte, which no real answer holds.
    auto garbage = [](const std::string &r) {
        return r.find('\xFF') != std::string::npos && r.find('\0') != std::string::npos &&
               std::count(r.begin(), r.end(), '>') == 1 && r.size() > 3 && r.compare(r.size() - 3, 3, "\r\r>") == 0;
    };
    struct Case {
        const char *kind;
        // A null check marks a fault that sends nothing at all, not even a prompt.
        std::function<bool(const std::string &)> reply_ok; // null: no reply at all
    } cases[] = {
        {"busbusy", is("BUS BUSY\r\r>")},
        {"dataerror", is("DATA ERROR\r\r>")},
        {"dataerror2", like("41 00 ## ## ## ## \r<DATA ERROR\r41 00 ## ## ## ## \r\r>")},
        {"buserror", is("BUS ERROR\r\r>")},
        {"businit", is("BUS INIT: ...ERROR\r\r>")},
        {"nodata", is("NO DATA\r\r>")},
        {"unknown", is("?\r\r>")},
        {"garbage", garbage},
        {"silent", nullptr},
    };
    // Each fault gets its own process, because the fault is chosen at start and holds for the
    // process's lifetime.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        Obdsim sim;
        // Two units and a fixed seed make the two-line dataerror2 pattern and the garbage bytes
        // repeat from run to run.
        ASSERT_TRUE(sim.start({"--baud", "0", "--ecus", "2", "--seed", "7", "--fault", c.kind}));
        if (c.reply_ok) {
            std::string reply = sim.exchange("0100");
            EXPECT_TRUE(c.reply_ok(reply)) << "got \"" << shown(reply) << "\"";
        } else {
            // Nothing will come back, so the request is only sent and the terminal is read for a
            // fixed 1.5 seconds instead of waiting for a prompt.
            sim.send("0100");
            EXPECT_EQ(shown(sim.read_for(1500)), "");
        }
        // After each fault, an AT command must still get its normal answer.
        EXPECT_EQ(sim.exchange("ati"), BANNER_REPLY) << "AT commands never fail";
    }
}

// nodata:2 hits OBD requests 2, 4 and 6; buserror:3 hits 3 and 6. Request 6 shows that the fault
// listed first takes precedence.
TEST(Obdsim, FaultsHitEveryNthObdRequestFirstListedWins)
{
    Obdsim sim;
    ASSERT_TRUE(sim.start({"--baud", "0", "--fault", "nodata:2", "--fault", "buserror:3"}));
    // An empty string marks a request that must get its normal answer.
    const char *expected[] = {"", "NO DATA\r\r>", "BUS ERROR\r\r>", "NO DATA\r\r>", "", "NO DATA\r\r>", ""};
    for (int i = 0; i < 7; i++) {
        std::string reply = sim.exchange("0100");
        if (*expected[i])
            EXPECT_EQ(shown(reply), shown(expected[i])) << "request " << i + 1;
        else
            EXPECT_TRUE(starts_with(reply, "41 00 ")) << "request " << i + 1 << " got \"" << shown(reply) << "\"";
        // The AT command and the unknown command between requests must not advance the counter, or
        // requests 2-7 would fall out of step with the table.
        EXPECT_EQ(sim.exchange("atat1"), "OK\r\r>") << "not counted as an OBD request";
        EXPECT_EQ(sim.exchange("hello"), "?\r\r>") << "not counted as an OBD request";
    }
}

// ---- Trouble codes and MIL ------------------------------------------------------

TEST(Obdsim, EachUnitReportsItsOwnCodesUntilTheyAreCleared)
{
    // One case per protocol, with the same codes, so the two reply layouts can be compared.
    struct Case {
        const char *protocol;
        // Raw replies to mode 03 before and after the codes are cleared with mode 04.
        const char *codes, *cleared; // the answers to "03" before and after "04"
    } cases[] = {
        {"can", "00C\r0: 43 05 01 25 C1 01 \r1: 43 00 92 34 3A BC 00 \r43 01 07 00 \r\r>", "43 00 \r43 00 \r\r>"},
        {"legacy", "43 01 25 C1 01 43 00 \r43 92 34 3A BC 00 00 \r43 07 00 00 00 00 00 \r\r>",
         "43 00 00 00 00 00 00 \r43 00 00 00 00 00 00 \r\r>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.protocol);
        Obdsim sim;
        // A "7E9:" prefix sends only the code it precedes to the second unit. Here the engine gets
        // five codes and the second unit one.
        ASSERT_TRUE(sim.start({"--baud", "0", "--protocol", c.protocol, "--ecus", "2", "--codes",
                               "P0125,U0101,7E9:P0700,C0300,B1234,p3aBc"}));
        std::string status = sim.exchange("0101");
        // Status byte A is the MIL bit 0x80 plus the count: 85 is MIL on with five codes, 81 is
        // MIL on with one code.
        EXPECT_TRUE(matches(status, "41 01 85 ## ## ## \r41 01 81 ## ## ## \r\r>")) << shown(status);
        // Over CAN the engine's ten code bytes plus service and count make 12 bytes, announced as
        // "00C" and split into frames 0: and 1:. The K-line sends three codes per message, padded
        // with 00 00.
        EXPECT_EQ(shown(sim.exchange("03")), shown(c.codes));
        // Each of the two units acknowledges the clear with its own 44 line.
        EXPECT_EQ(shown(sim.exchange("04")), shown("44 \r44 \r\r>"));
        status = sim.exchange("0101");
        // After the clear, both status bytes must fall to 00: no MIL and no codes.
        EXPECT_TRUE(matches(status, "41 01 00 ## ## ## \r41 01 00 ## ## ## \r\r>")) << "no codes, MIL off: " << shown(status);
        EXPECT_EQ(shown(sim.exchange("03")), shown(c.cleared));
    }
}

// The status byte holds the MIL bit (0x80) and the code count, and --mil overrides only the bit.
TEST(Obdsim, MilFollowsTheCodesUnlessSetExplicitly)
{
    struct Case {
        std::vector<std::string> options;
        // The expected first byte of the 0101 answer, for example 82 for MIL on with two codes and
        // 01 for one code with the MIL forced off.
        const char *status_byte;
    } cases[] = {
        {{}, "00"},
        {{"--codes", "P0125,P0300"}, "82"},
        {{"--codes", "P0125", "--mil", "off"}, "01"},
        {{"--mil", "on"}, "80"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.options;
        // The per-case options come first and the speed is appended, so the same start line serves
        // every case.
        args.insert(args.end(), {"--baud", "0"});
        Obdsim sim;
        ASSERT_TRUE(sim.start(args));
        std::string status = sim.exchange("0101");
        EXPECT_TRUE(starts_with(status, std::string("41 01 ") + c.status_byte + " ")) << shown(status);
    }
}

// Each case must exit with status 2, print nothing on stdout, and name the offending value on
// stderr.
TEST(Obdsim, RejectsMalformedOptionsWithExitStatus2)
{
    const std::vector<std::string> cases[] = {
        {"--codes", "P0125,X0125"}, {"--codes", "P4125"}, {"--codes", "P012"}, {"--codes", "P012G"},
        {"--codes", "P01255"},      {"--codes", "P0125,"}, {"--mil", "maybe"}, {"--ecus", "0"},
        {"--ecus", "9"},            {"--fault", "smoke"}, {"--fault", "busbusy:0"}, {"--baud", "-1"},
        {"--latency", "soon"},      {"--bogus", "1"},     {"--link"},
        {"--protocol", "j1850"},    {"--search-ms", "-5"}, {"--tcp", "70000"}, {"--vin", "SHORT"},
        {"--vin", "1qv4b2ec7pf000117"}, {"--codes", "7EA:P0300"}, {"--codes", "7E9:P0700"},
        {"--pending", "P03X0"},     {"--strict-baud", "--baud", "0"}, {"--sp", "D"},
    };
    for (const auto &args : cases) {
        // The trace names the option and its value so a failing case can be picked out.
        SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
        Spawned proc;
        // Each case spawns the binary directly, because a successful start through Obdsim would
        // expect a terminal path on stdout.
        ASSERT_TRUE(spawn_obdsim(args, true, &proc));
        bool found;
        // Only the first line of each stream is read, with a deadline, so a process that prints
        // nothing cannot hang the test.
        std::string out = read_until(proc.out, '\n', seconds_now() + START_TIMEOUT_MS / 1000.0, &found);
        std::string err = read_until(proc.err, '\n', seconds_now() + START_TIMEOUT_MS / 1000.0, &found);
        int status = wait_exit(proc.pid, EXIT_TIMEOUT_MS);
        // A process still running after the timeout is killed and reaped, so it does not outlive
        // the test.
        if (status == -1) {
            kill(proc.pid, SIGKILL);
            waitpid(proc.pid, nullptr, 0);
        }
        close(proc.out);
        close(proc.err);
        EXPECT_TRUE(exit_code_is(status, 2)) << "status " << status;
        EXPECT_EQ(out, "") << "no terminal is offered";
        // The last argument is the bad value in every case; for the bare "--link" it is the option
        // itself.
        EXPECT_NE(err.find(args.back()), std::string::npos) << "message names the bad value: " << err;
    }
}

// ---- Sessions, transcript ----------------------------------------------------

TEST(Obdsim, TranscriptRecordsEveryCommandAndReplyLineOfALongSession)
{
    // The transcript goes into a temporary directory that is removed when the test ends.
    TempDir dir;
    std::string file = dir.path + "/transcript.txt";
    // The transcript begins with an ate0 and an atsp6 exchange, before the test's own commands.
    std::vector<std::pair<char, std::string>> expected = {{'<', "ate0"}, {'>', "OK"}, {'<', "atsp6"}, {'>', "OK"}};
    {
        Obdsim sim;
        ASSERT_TRUE(sim.start({"--baud", "0", "--ecus", "2", "--codes", "P0420", "--transcript", file}));
        const char *commands[] = {"010C", "01 0d", "0105", "03", "0160", "hello", "ati", "0101"};
        // 48 requests run the eight commands six times, mixing data, multi-line, NO DATA, unknown
        // and AT replies.
        for (int i = 0; i < 48; i++) {
            std::string command = commands[i % 8];
            std::string reply = sim.exchange(command);
            ASSERT_TRUE(reply.find('>') != std::string::npos) << "request " << i;
            // Every command is expected as one '<' event, followed by one '>' event for each line
            // of its reply.
            expected.push_back({'<', command});
            for (const std::string &line : reply_lines(reply))
                expected.push_back({'>', line});
        }
        // A control byte and a backslash check escaping: the transcript must store 0x01 as "\x01"
        // and double the backslash.
        EXPECT_EQ(sim.exchange(std::string("a\x01") + "b\\"), "?\r\r>");
        expected.push_back({'<', "a\\x01b\\\\"});
        expected.push_back({'>', "?"});
        // The simulator is stopped inside this block, so the transcript is read only after the
        // process has ended.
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
        // strtod consumes the timestamp and leaves end just after it.
        double time = strtod(line.c_str(), &end);
        size_t at = (size_t)(end - line.c_str());
        // The time needs at least "0.000", with the dot four characters before its end for three
        // decimals, then a space, a direction '<' or '>', and another space.
        bool well_formed = at >= 5 && line[at - 4] == '.' && line.size() >= at + 3 && line[at] == ' ' &&
                           (line[at + 1] == '<' || line[at + 1] == '>') && line[at + 2] == ' ';
        ASSERT_TRUE(well_formed) << "transcript line \"" << line << "\"";
        // Timestamps may repeat but must never go backwards.
        EXPECT_GE(time, last_time) << line;
        last_time = time;
        recorded.push_back({line[at + 1], line.substr(at + 3)});
    }
    // Comparing the counts first means that a missing or extra event fails once instead of
    // shifting every later pair.
    ASSERT_EQ(recorded.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++)
        EXPECT_EQ(recorded[i], expected[i]) << "event " << i;
}

// Closing and reopening the client side of the pseudo-terminal three times must not end the
// simulator or stop it from answering.
TEST(Obdsim, KeepsServingWhenTheClientClosesAndReopensTheTerminal)
{
    Obdsim sim;
    ASSERT_TRUE(sim.start({"--baud", "0"}));
    for (int round = 0; round < 3; round++) {
        EXPECT_TRUE(starts_with(sim.exchange("0100"), "41 00 ")) << "round " << round;
        sim.close_terminal();
        ASSERT_TRUE(sim.open_terminal(sim.path()));
    }
    // After the last reopen the simulator must still answer a command.
    EXPECT_EQ(sim.exchange("atsp0"), "OK\r\r>");
}

// ---- The chip ---------------------------------------------------------------------

// One case: the car, the commands sent first (their answers not checked),
// then a command and the whole reply it must get ('#' = one hex digit).
struct ChipCase {
    // The label shown in the trace when the case fails.
    const char *name;
    // Start options before "--baud 0", which the test appends.
    std::vector<std::string> options;
    // Commands sent after ate0 whose replies are ignored; they only set up state.
    std::vector<std::string> before;
    const char *command;
    // A pattern for the full reply; echo is off, so no command text appears.
    const char *reply;
};

// Each case gets a fresh simulator, so a case's before list is the only thing that shapes its
// state.
const ChipCase chip_cases[] = {
    {"identity", {}, {}, "ati", "ELM327 v1.5\r\r>"},
    {"identity after a reset", {}, {}, "atz", "\r\rELM327 v1.5\r\r>"},
    {"warm start", {}, {}, "atws", "\r\rELM327 v1.5\r\r>"},
    {"device description", {}, {}, "at@1", "OBDII to RS232 Interpreter\r\r>"},
    {"battery voltage", {}, {}, "atrv", "1#.#V\r\r>"},
    {"unknown AT command", {}, {}, "atxyz", "?\r\r>"},
    {"protocol without its number", {}, {}, "atsp", "?\r\r>"},
    {"protocol out of range", {}, {}, "atspd", "?\r\r>"},
    {"headers take 0 or 1", {}, {}, "ath2", "?\r\r>"},
    {"not a command", {}, {}, "hello", "?\r\r>"},
    {"odd digits ending in 0", {}, {}, "010", "?\r\r>"},
    {"accepted settings", {}, {"atst32", "atat2", "atcaf1", "atm0", "atal", "atnl"}, "atd", "OK\r\r>"},
    {"closing the protocol searches again", {}, {"0100", "atpc"}, "0100", "SEARCHING...\r41 00 ## ## ## ## \r\r>"},
    {"protocol before the search", {}, {}, "atdp", "AUTO\r\r>"},
    {"protocol number before the search", {}, {}, "atdpn", "A0\r\r>"},
    {"first request searches", {}, {}, "0100", "SEARCHING...\r41 00 ## ## ## ## \r\r>"},
    {"second request does not", {}, {"0100"}, "0100", "41 00 ## ## ## ## \r\r>"},
    {"a reset searches again", {}, {"0100", "atz", "ate0"}, "0100", "SEARCHING...\r41 00 ## ## ## ## \r\r>"},
    {"a fixed protocol needs no search", {}, {"atsp6"}, "0100", "41 00 ## ## ## ## \r\r>"},
    {"a fixed protocol kept from the last session", {"--sp", "6"}, {}, "0100", "41 00 ## ## ## ## \r\r>"},
    {"the protocol kept from the last session", {"--sp", "a6"}, {}, "atdpn", "A6\r\r>"},
    {"CAN found", {}, {"0100"}, "atdp", "AUTO, ISO 15765-4 (CAN 11/500)\r\r>"},
    {"CAN number", {}, {"0100"}, "atdpn", "A6\r\r>"},
    {"K-line found", {"--protocol", "legacy"}, {"0100"}, "atdp", "AUTO, ISO 9141-2\r\r>"},
    {"K-line number", {"--protocol", "legacy"}, {"0100"}, "atdpn", "A3\r\r>"},
    {"fixed protocol", {}, {"atsp6"}, "atdp", "ISO 15765-4 (CAN 11/500)\r\r>"},
    {"fixed protocol number", {}, {"at sp 6"}, "atdpn", "6\r\r>"},
    {"automatic, CAN first", {}, {"atsp a6"}, "atdpn", "A6\r\r>"},
    {"try a protocol", {"--protocol", "legacy"}, {"attp6"}, "0100", "SEARCHING...\r41 00 ## ## ## ## \r\r>"},
    {"CAN chosen, K-line car", {"--protocol", "legacy"}, {"atsp6"}, "0100", "CAN ERROR\r\r>"},
    {"K-line chosen, CAN car", {}, {"atsp3"}, "0100", "BUS INIT: ...ERROR\r\r>"},
    {"CAN, headers", {}, {"atsp6", "ath1"}, "010D", "7E8 03 41 0D ## 00 00 00 00 \r\r>"},
    {"CAN, headers, no spaces", {}, {"atsp6", "ath1", "ats0"}, "010D", "7E803410D##00000000\r\r>"},
    {"CAN, no spaces", {}, {"atsp6", "ats0"}, "010C", "410C####\r\r>"},
    {"CAN, headers off again", {}, {"atsp6", "ath1", "ath0"}, "010D", "41 0D ## \r\r>"},
    {"CAN, raw frames", {}, {"atsp6", "atcaf0"}, "010D", "03 41 0D ## 00 00 00 00 \r\r>"},
    {"K-line, headers", {"--protocol", "legacy"}, {"atsp3", "ath1"}, "010D", "BUS INIT: ...OK\r48 6B 10 41 0D ## ## \r\r>"},
    {"K-line, no headers", {"--protocol", "legacy"}, {"atsp3"}, "010D", "BUS INIT: ...OK\r41 0D ## \r\r>"},
    {"K-line, no spaces", {"--protocol", "legacy"}, {"atsp3", "ath1", "ats0"}, "010D", "BUS INIT: ...OK\r486B10410D####\r\r>"},
    {"line feeds", {}, {"atsp6", "atl1"}, "010D", "41 0D ## \r\n\r\n>"},
    {"line feeds off", {}, {"atsp6", "atl1", "atl0"}, "010D", "41 0D ## \r\r>"},
    {"echo with line feeds", {}, {"atsp6", "atl1", "ate1"}, "010D", "010D\r\n41 0D ## \r\n\r\n>"},
    {"a bare CR repeats a request", {}, {"atsp6", "010D"}, "", "41 0D ## \r\r>"},
    {"a bare CR repeats an AT command", {}, {"ati"}, "", "ELM327 v1.5\r\r>"},
    {"every unit answers", {"--ecus", "3"}, {"atsp6"}, "0100", "41 00 ## ## ## ## \r41 00 ## ## ## ## \r41 00 ## ## ## ## \r\r>"},
    {"response count", {"--ecus", "3"}, {"atsp6"}, "01002", "41 00 ## ## ## ## \r41 00 ## ## ## ## \r\r>"},
    {"response count of one", {"--ecus", "3"}, {"atsp6", "ath1"}, "01001", "7E8 06 41 00 ## ## ## ## 00 \r\r>"},
    {"nobody answers", {}, {"atsp6"}, "0160", "NO DATA\r\r>"},
    {"accepted and ignored", {}, {"atsh7df", "atsh686af1", "atcra", "atcra7e8", "atcra18daf110", "atcf7e8", "atcm7f8",
                                  "atcfc1", "atfcsh7e0", "atfcsd300000", "atfcsm1", "atpps", "atkw0", "atsw00",
                                  "atiia33", "atta f1", "atr1", "atd1", "atbi"}, "atsh 7e0", "OK\r\r>"},
    {"a header of two digits", {}, {}, "atsh7d", "?\r\r>"},
    {"a filter of four digits", {}, {}, "atcra7e80", "?\r\r>"},
    {"flow control mode 3", {}, {}, "atfcsm3", "?\r\r>"},
    {"a command a v1.5 does not know", {}, {}, "atign", "?\r\r>"},
    {"a freeze frame needs its frame number", {"--codes", "P0300"}, {"atsp6"}, "0202", "7F 02 12 \r\r>"},
    {"ignition off: the search fails", {"--ignition", "off"}, {}, "0100", "SEARCHING...\rUNABLE TO CONNECT\r\r>"},
    {"ignition off: and again", {"--ignition", "off"}, {"0100"}, "010C", "SEARCHING...\rUNABLE TO CONNECT\r\r>"},
    {"ignition off, CAN fixed", {"--ignition", "off"}, {"atsp6"}, "0100", "CAN ERROR\r\r>"},
    {"ignition off, K-line fixed", {"--ignition", "off", "--protocol", "legacy"}, {"atsp3"}, "0100", "BUS INIT: ...ERROR\r\r>"},
    {"the service is refused", {"--fault", "refused"}, {"atsp6"}, "010C", "7F 01 12 \r\r>"},
    {"response pending, then the answer", {"--fault", "pending"}, {"atsp6", "ath1"}, "010D",
     "7E8 03 7F 01 78 00 00 00 00 \r7E8 03 41 0D ## 00 00 00 00 \r\r>"},
    {"a full buffer", {"--fault", "bufferfull", "--ecus", "2"}, {"atsp6"}, "0100", "41 00 ## ## ## ## \rBUFFER FULL\r\r>"},
    {"another unit before the engine", {"--order", "engine-last", "--ecus", "2"}, {"atsp6", "ath1"}, "0100",
     "7E9 06 41 00 ## ## ## ## 00 \r7E8 06 41 00 ## ## ## ## 00 \r\r>"},
};

// ate0 is sent first in every case, so the patterns in the table hold no echo.
TEST(ObdsimChip, AnswersLikeTheChip)
{
    for (const ChipCase &c : chip_cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--baud", "0"});
        Obdsim sim;
        // Starting with echo on keeps the terminal in its start-up state; the ate0 below then
        // turns echo off for the patterns.
        ASSERT_TRUE(sim.start(args, true));
        sim.exchange("ate0");
        for (const std::string &command : c.before)
            sim.exchange(command);
        std::string reply = sim.exchange(c.command);
        EXPECT_TRUE(matches(reply, c.reply)) << "\"" << c.command << "\" got \"" << shown(reply) << "\"";
    }
}

// "P0125" from its two bytes.
std::string code_name(uint8_t a, uint8_t b)
{
    // The two top bits of a pick the letter, the next two the first digit, and the low four the
    // second digit; b gives the last two. For example 0x01 0x25 gives "P0125" and 0xC1 0x01 gives
    // "U0101".
    char text[8];
    snprintf(text, sizeof text, "%c%d%X%02X", "PCBU"[a >> 6], (a >> 4) & 3, a & 0x0F, b);
    return text;
}

// The codes of mode 03/07/0A messages by sender: CAN messages carry a count
// byte; K-line messages three codes each, 0000 being none.
std::map<std::string, std::vector<std::string>> read_codes(const Messages &messages, bool can, uint8_t service)
{
    // Keys are the sender addresses, so codes from different units stay apart.
    std::map<std::string, std::vector<std::string>> codes;
    for (const auto &m : messages) {
        const std::vector<uint8_t> &b = m.second;
        // An empty message records a failure and is skipped, so b[0] below is never read out of
        // range.
        EXPECT_FALSE(b.empty());
        if (b.empty())
            continue;
        EXPECT_EQ(b[0], service);
        std::vector<std::string> &mine = codes[m.first];
        if (can) {
            // A CAN message is the service byte, a count byte n and then 2n code bytes, for
            // example 43 02 01 25 03 00.
            EXPECT_EQ(b.size(), 2 + 2 * (size_t)b[1]) << "count byte and codes";
            for (size_t i = 2; i + 1 < b.size(); i += 2)
                mine.push_back(code_name(b[i], b[i + 1]));
        } else {
            // A K-line message is the service byte followed by exactly three two-byte slots; a
            // zero pair is padding, not a code.
            EXPECT_EQ(b.size(), 7u);
            for (size_t i = 1; i + 1 < b.size(); i += 2)
                if (b[i] || b[i + 1])
                    mine.push_back(code_name(b[i], b[i + 1]));
        }
    }
    return codes;
}

// Makes n distinct, well-formed codes: the first digit runs 0-3 and the last three hex digits step
// by 37 from 0x101. The first four are P0101, P1126, P214B and P3170.
std::vector<std::string> some_codes(int n, const char *prefix = "P")
{
    std::vector<std::string> codes;
    char code[8];
    for (int i = 0; i < n; i++) {
        snprintf(code, sizeof code, "%s%d%03X", prefix, i % 4, 0x101 + 37 * i);
        codes.push_back(code);
    }
    return codes;
}

// Joins the codes with commas, putting unit_prefix (such as "7E8:") before each one so that every
// code is sent to that unit.
std::string joined(const std::vector<std::string> &codes, const std::string &unit_prefix = "")
{
    std::string list;
    for (const std::string &c : codes)
        list += (list.empty() ? "" : ",") + unit_prefix + c;
    return list;
}

// Code counts of 0, 1, 2 and 3 cover the single-frame edge and the first multi-frame case, and 12
// needs several consecutive frames.
TEST(ObdsimCodes, StoredCodesReadBackInBothProtocolsWithAndWithoutHeaders)
{
    for (const char *protocol : {"can", "legacy"}) {
        bool can = std::string(protocol) == "can";
        for (int count : {0, 1, 2, 3, 12}) {
            std::vector<std::string> codes = some_codes(count);
            Obdsim sim;
            std::vector<std::string> args = {"--baud", "0", "--protocol", protocol};
            // With no codes, --codes is left out entirely, because an empty list would be
            // malformed.
            if (count)
                args.insert(args.end(), {"--codes", joined(codes)});
            ASSERT_TRUE(sim.start(args));
            for (bool headers : {false, true}) {
                SCOPED_TRACE(std::string(protocol) + " " + std::to_string(count) + (headers ? " headers" : ""));
                sim.exchange(headers ? "ath1" : "ath0");
                std::vector<std::string> lines = reply_lines(sim.exchange("03"));
                auto found = read_codes(read_messages(lines, can, headers), can, 0x43);
                // Even with no codes the engine must still answer, with an empty list.
                ASSERT_EQ(found.size(), 1u);
                EXPECT_EQ(found.begin()->second, codes);
                if (headers) {
                    // Over CAN the engine sends from 7E8; on the K-line its header source byte is
                    // 10.
                    EXPECT_EQ(found.begin()->first, can ? "7E8" : "10");
                }
                // A single frame holds two codes; then a first frame of six
                // bytes, consecutive ones of seven, and the count line without headers.
                size_t bytes = 2 + 2 * (size_t)count;
                // This is the ceiling of (bytes-6)/7 plus the first frame. Three codes give 8
                // bytes and 2 frames; twelve give 26 bytes and 1+26/7 = 4 frames.
                size_t frames = bytes <= 7 ? 1 : 1 + (bytes - 6 + 6) / 7;
                if (can) {
                    // A multi-frame answer without headers adds the byte-count line ahead of the
                    // numbered frames.
                    EXPECT_EQ(lines.size(), frames + (frames > 1 && !headers ? 1 : 0));
                }
            }
        }
    }
}

TEST(ObdsimCodes, TwoUnitsAnswerWithTheirOwnCodes)
{
    // Prefix "U" makes the second unit's codes differ in letter from the engine's, so a mix-up
    // shows.
    std::vector<std::string> engine = some_codes(4), transmission = some_codes(3, "U");
    for (const char *protocol : {"can", "legacy"}) {
        SCOPED_TRACE(protocol);
        bool can = std::string(protocol) == "can";
        Obdsim sim;
        // Three units, of which only 7E8 and 7E9 are given codes.
        ASSERT_TRUE(sim.start({"--baud", "0", "--protocol", protocol, "--ecus", "3", "--codes",
                               joined(engine, "7E8:") + "," + joined(transmission, "7E9:")}));
        sim.exchange("ath1");
        auto found = read_codes(read_messages(reply_lines(sim.exchange("03")), can, true), can, 0x43);
        std::map<std::string, std::vector<std::string>> expected;
        expected[can ? "7E8" : "10"] = engine;
        expected[can ? "7E9" : "18"] = transmission;
        // The third unit must either not answer mode 03 or answer with no codes; either way it
        // adds no key here.
        EXPECT_EQ(found, expected) << "the third unit stores no codes";
        // Without headers there is no sender, and the test expects all codes under the "?" key,
        // engine first.
        if (can) { // headers off: the two answers one after the other
            sim.exchange("ath0");
            auto plain = read_codes(read_messages(reply_lines(sim.exchange("03")), true, false), true, 0x43);
            std::vector<std::string> all = plain["?"], both = engine;
            both.insert(both.end(), transmission.begin(), transmission.end());
            EXPECT_EQ(all, both);
        }
    }
}

TEST(ObdsimCodes, PendingAndPermanentCodesAndTheFreezeFrame)
{
    for (const char *protocol : {"can", "legacy"}) {
        SCOPED_TRACE(protocol);
        bool can = std::string(protocol) == "can";
        Obdsim sim;
        ASSERT_TRUE(sim.start({"--baud", "0", "--protocol", protocol, "--codes", "P0301,P0420", "--pending", "P0171"}));
        sim.exchange("ath1");
        // Returns the codes of the first sender, so it suits this single-unit run.
        auto codes_of = [&](const char *request, uint8_t service) {
            return read_codes(read_messages(reply_lines(sim.exchange(request)), can, true), can, service).begin()->second;
        };
        EXPECT_EQ(codes_of("07", 0x47), std::vector<std::string>{"P0171"});
        // Permanent codes (mode 0A) are the stored codes, because the MIL is on for them.
        EXPECT_EQ(codes_of("0A", 0x4A), (std::vector<std::string>{"P0301", "P0420"})) << "the MIL is on for them";
        Messages frame = read_messages(reply_lines(sim.exchange("020200")), can, true);
        ASSERT_EQ(frame.size(), 1u);
        // Freeze-frame PID 02, frame 00, carries the code that set it: 03 01 is P0301, the first
        // stored code.
        EXPECT_EQ(frame[0].second, (std::vector<uint8_t>{0x42, 0x02, 0x00, 0x03, 0x01})) << "the first stored code";
        Messages rpm = read_messages(reply_lines(sim.exchange("020C00")), can, true);
        ASSERT_EQ(rpm.size(), 1u);
        ASSERT_EQ(rpm[0].second.size(), 5u);
        // Freeze-frame engine speed uses the same formula as live data, two bytes divided by 4,
        // which makes 0x0BB8 read as 750 rpm.
        int value = (rpm[0].second[3] << 8 | rpm[0].second[4]) / 4;
        EXPECT_GT(value, 600);
        EXPECT_LT(value, 6000);

        // With one unit, the clear gets a single acknowledgement line.
        EXPECT_EQ(reply_lines(sim.exchange("04")).size(), 1u);
        EXPECT_TRUE(codes_of("03", 0x43).empty());
        EXPECT_TRUE(codes_of("07", 0x47).empty());
        // Mode 04 clears stored and pending codes but must leave permanent codes in place.
        EXPECT_EQ(codes_of("0A", 0x4A), (std::vector<std::string>{"P0301", "P0420"})) << "04 leaves them";
        Messages cleared = read_messages(reply_lines(sim.exchange("020200")), can, true);
        ASSERT_EQ(cleared.size(), 1u);
        // With the freeze frame gone, PID 02 reports no code as 00 00.
        EXPECT_EQ(cleared[0].second, (std::vector<uint8_t>{0x42, 0x02, 0x00, 0x00, 0x00})) << "no frame kept";
        EXPECT_EQ(sim.exchange("ath0"), "OK\r\r>");
        // Without a freeze frame, any other frame PID gets no answer at all.
        EXPECT_EQ(sim.exchange("020C00"), "NO DATA\r\r>");
    }
}

// The text of mode 09 messages: CAN sends the item count then the text;
// K-line numbered messages of four bytes.
std::string info_text(const Messages &messages, bool can, uint8_t pid)
{
    // Text from all messages is joined in arrival order, so the order of the messages must follow
    // the order of the text.
    std::string text;
    for (const auto &m : messages) {
        const std::vector<uint8_t> &b = m.second;
        EXPECT_GE(b.size(), 3u);
        EXPECT_EQ(b[0], 0x49);
        EXPECT_EQ(b[1], pid);
        // Only K-line messages have a fixed size: service, PID, message number and four data
        // bytes.
        if (!can) {
            EXPECT_EQ(b.size(), 7u);
        }
        // Bytes 0-2 are the service, the PID and the count or message number; zero bytes pad the
        // text and are dropped.
        for (size_t i = 3; i < b.size(); i++)
            if (b[i])
                text += (char)b[i];
    }
    return text;
}

TEST(ObdsimInfo, VinCalibrationAndNameInBothProtocols)
{
    for (const char *protocol : {"can", "legacy"}) {
        bool can = std::string(protocol) == "can";
        Obdsim sim;
        ASSERT_TRUE(sim.start({"--baud", "0", "--protocol", protocol, "--vin", "WQV12345678901234", "--ecus", "2"}));
        for (bool headers : {false, true}) {
            SCOPED_TRACE(std::string(protocol) + (headers ? " headers" : ""));
            sim.exchange(headers ? "ath1" : "ath0");
            // The VIN must read back whole both with and without headers.
            EXPECT_EQ(info_text(read_messages(reply_lines(sim.exchange("0902")), can, headers), can, 0x02), "WQV12345678901234");
        }
        Messages names = read_messages(reply_lines(sim.exchange("090A")), can, true);
        // Each unit's name goes out as one CAN message, or on the K-line as five four-byte
        // messages per unit, which makes 10 for two units.
        ASSERT_EQ(names.size(), can ? 2u : 10u);
        std::string both = info_text(names, can, 0x0A);
        EXPECT_NE(both.find("ECM-"), std::string::npos) << both;
        EXPECT_NE(both.find("TCM-"), std::string::npos) << both;
        // The calibration text (PID 04) is only checked to be present, not for its value.
        EXPECT_FALSE(info_text(read_messages(reply_lines(sim.exchange("0904")), can, true), can, 0x04).empty());
    }
}

TEST(ObdsimUnits, TheTransmissionAndFurtherUnitsAnswerTheirOwnPids)
{
    Obdsim sim;
    ASSERT_TRUE(sim.start({"--baud", "0", "--ecus", "3", "--codes", "7E9:P0700"}));
    sim.exchange("ath1");
    std::vector<std::string> masks = reply_lines(sim.exchange("0100"));
    ASSERT_EQ(masks.size(), 3u);
    EXPECT_TRUE(starts_with(masks[0], "7E8 06 41 00 "));
    // Mask bytes 80 08 00 10 set bit 1 of the first byte (PID 01), bit 5 of the second (PID 0D)
    // and bit 4 of the fourth (PID 1C), counting from the top.
    EXPECT_TRUE(matches(masks[1], "7E9 06 41 00 80 08 00 10 00 ")) << masks[1] << ": 01, 0D and 1C";
    // The third unit supports no PIDs but still answers the support request, with an all-zero
    // mask.
    EXPECT_EQ(masks[2], "7EA 06 41 00 00 00 00 00 00 ");
    // Only the engine sends engine speed, so exactly one line comes back.
    EXPECT_EQ(reply_lines(sim.exchange("010C")).size(), 1u) << "engine speed from the engine only";
    std::vector<std::string> speed = reply_lines(sim.exchange("010D"));
    ASSERT_EQ(speed.size(), 2u);
    EXPECT_TRUE(starts_with(speed[1], "7E9 03 41 0D "));
    std::vector<std::string> status = reply_lines(sim.exchange("0101"));
    ASSERT_EQ(status.size(), 2u);
    EXPECT_TRUE(starts_with(status[0], "7E8 06 41 01 80 ")) << "the MIL, no codes of its own";
    // The MIL is on because of 7E9's code; the engine reports it with a count of zero, while 7E9
    // reports one code.
    EXPECT_TRUE(starts_with(status[1], "7E9 06 41 01 81 ")) << "its own code";
}

TEST(ObdsimCar, OxygenSensorsPresentAgreeAndCatalystsNeverReadBelowAmbient)
{
    Obdsim sim;
    ASSERT_TRUE(sim.start({"--baud", "0"}));
    // Bit n of this byte marks oxygen sensor PID 0x14+n as present, so 0x03 would mean only 14 and
    // 15 answer.
    int present = reply_number(sim, "0113");
    for (int pid = 0x14; pid <= 0x1B; pid++) {
        char command[8];
        snprintf(command, sizeof command, "01%02X", pid);
        bool answered = sim.exchange(command) != "NO DATA\r\r>";
        EXPECT_EQ(answered, (present >> (pid - 0x14) & 1) == 1) << command;
    }
    int ambient = reply_number(sim, "0146") - 40;
    for (const char *pid : {"013C", "013D", "013E", "013F"})
        EXPECT_GE(reply_number(sim, pid) / 10 - 40, ambient) << pid << " right after a cold start";
}

// ---- Stopping, the wire's speed, TCP ----------------------------------------------------

TEST(ObdsimWire, AByteDuringAnAnswerStopsIt)
{
    // One case stops the answer while the simulator waits out a 20-second latency; the other stops
    // it while eight units' lines trickle out at 300 baud.
    struct Case {
        const char *name;
        std::vector<std::string> options;
    } cases[] = {
        {"waiting for the car", {"--baud", "0", "--latency", "20000"}},
        {"while the lines go out", {"--baud", "300", "--ecus", "8"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string file = dir.path + "/transcript.txt";
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--transcript", file});
        Obdsim sim;
        ASSERT_TRUE(sim.start(args));
        sim.send("0100");
        // Only the slow-wire case waits for the first '4' of "41", so the stopping byte lands in
        // the middle of the output, not before it.
        if (c.options[1] == "300") { // the answer has begun
            bool found;
            read_until(sim.tty(), '4', seconds_now() + REPLY_TIMEOUT_MS / 1000.0, &found);
            ASSERT_TRUE(found);
        }
        // Any byte sent by the client during an answer must cut it short.
        ASSERT_EQ(write(sim.tty(), "x", 1), 1);
        std::string reply = sim.reply();
        // Whatever part of the answer got out, the reply must end with STOPPED and the prompt.
        EXPECT_TRUE(reply.size() >= 10 && reply.compare(reply.size() - 10, 10, "STOPPED\r\r>") == 0) << shown(reply);
        // The stopping byte must not be treated as the start of the next command, or "ati" would
        // read as "xati".
        EXPECT_EQ(sim.exchange("ati"), BANNER_REPLY) << "the stopping byte was dropped";
        std::ifstream in(file);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The transcript records the stop as a reply line of its own.
        EXPECT_NE(all.find("> STOPPED\n"), std::string::npos) << all;
    }
}

// Returns false at the first call that fails, leaving the terminal unchanged if tcgetattr or a
// set-speed call fails; TCSANOW applies the speed at once.
bool set_client_speed(int fd, speed_t speed)
{
    termios tio;
    return tcgetattr(fd, &tio) == 0 && cfsetispeed(&tio, speed) == 0 && cfsetospeed(&tio, speed) == 0 &&
           tcsetattr(fd, TCSANOW, &tio) == 0;
}

TEST(ObdsimWire, StrictSpeedGivesGarbageUntilTheClientMatchesIt)
{
    // Each case sets the client to the other speed from the simulator's: one slower, one faster.
    struct Case {
        long chip;
        speed_t client;
    } cases[] = {{38400, B9600}, {9600, B38400}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chip);
        Obdsim sim;
        // Echo on start, so the final matched exchange shows the command echoed back.
        ASSERT_TRUE(sim.start({"--baud", std::to_string(c.chip), "--strict-baud"}, true));
        ASSERT_TRUE(set_client_speed(sim.tty(), c.client));
        sim.send("ati");
        std::string got = sim.read_for(1500);
        // Mismatched speeds must never yield a prompt or the banner, only noise or silence.
        EXPECT_EQ(got.find('>'), std::string::npos) << "no prompt: " << shown(got);
        EXPECT_EQ(got.find("ELM"), std::string::npos) << shown(got);
        if (c.chip < 38400) {
            // When the client is the faster side, the simulator reads each start bit as a byte, so
            // some reply must come.
            EXPECT_FALSE(got.empty()) << "a faster UART makes bytes of every start bit";
        }
        // Once the client's speed matches the simulator's, the same command must get the normal
        // answer.
        ASSERT_TRUE(set_client_speed(sim.tty(), c.chip == 9600 ? B9600 : B38400));
        EXPECT_EQ(sim.exchange("ati"), "ati\r" + std::string(BANNER_REPLY));
    }
}

TEST(ObdsimWire, ServesOneTcpClientAfterAnotherOnTheLoopback)
{
    Spawned proc;
    // Port 0 asks for any free port, which the simulator reports on its first line of stdout.
    ASSERT_TRUE(spawn_obdsim({"--tcp", "0", "--baud", "0"}, false, &proc));
    bool found;
    std::string line = read_until(proc.out, '\n', seconds_now() + START_TIMEOUT_MS / 1000.0, &found);
    ASSERT_TRUE(found);
    ASSERT_TRUE(starts_with(line, "tcp:127.0.0.1:")) << line;
    int port = atoi(line.c_str() + 14);
    ASSERT_GT(port, 0);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        int fd = connect_loopback(port);
        ASSERT_GE(fd, 0);
        // A TCP connection has no terminal settings, so replies are read up to the prompt straight
        // from the socket.
        auto exchange = [fd](const std::string &command) {
            std::string line = command + "\r";
            EXPECT_EQ(write(fd, line.data(), line.size()), (ssize_t)line.size());
            bool found;
            return read_until(fd, '>', seconds_now() + REPLY_TIMEOUT_MS / 1000.0, &found);
        };
        if (round == 0) {
            // Echo is on for the first client, as after start-up, and then turned off.
            EXPECT_EQ(exchange("ati"), "ati\r" + std::string(BANNER_REPLY));
            EXPECT_EQ(exchange("ate0"), "ate0\rOK\r\r>");
        } else {
            // The second client sees echo still off, because the simulator keeps its settings from
            // the first client.
            EXPECT_EQ(exchange("ati"), BANNER_REPLY) << "the chip keeps its settings between clients";
        }
        // The protocol found for the first client is also kept, so only the first request
        // searches.
        EXPECT_TRUE(matches(exchange("010D"), round == 0 ? "SEARCHING...\r41 0D ## \r\r>" : "41 0D ## \r\r>"));
        close(fd);
    }
    kill(proc.pid, SIGTERM);
    // SIGTERM must give a normal exit with status 0.
    EXPECT_TRUE(exit_code_is(wait_exit(proc.pid, EXIT_TIMEOUT_MS), 0));
    close(proc.out);
}

// ---- Ending -----------------------------------------------------------------------

TEST(Obdsim, EndsCleanlyOnSignalAndRemovesItsLink)
{
    // Both signals must remove the link and exit with status 0.
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        std::string link = dir.path + "/obd";
        Obdsim sim;
        ASSERT_TRUE(sim.start({"--link", link}, true));
        // The buffer is zeroed and one byte is kept back, so the target read by readlink is always
        // NUL-terminated.
        char target[256] = {0};
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0) << "no link at " << link;
        EXPECT_EQ(std::string(target), sim.path());
        sim.close_terminal();
        // Reopening through the link proves it points at the live pseudo-terminal.
        ASSERT_TRUE(sim.open_terminal(link));
        EXPECT_EQ(sim.exchange("atz"), "atz\r" + std::string(RESET_REPLY)) << "served through the link";
        int status = sim.stop(sig);
        EXPECT_TRUE(exit_code_is(status, 0)) << "status " << status;
        struct stat st;
        // lstat looks at the link itself, so a dangling link left behind would still be found.
        EXPECT_NE(lstat(link.c_str(), &st), 0) << "link left behind";
    }
}

TEST(Obdsim, EndsWhenItsParentEnds)
{
    TempDir dir;
    std::string link = dir.path + "/obd";
    // The pipe carries the simulator's pid from the short-lived parent back to the test, for a
    // kill if the simulator fails to end.
    int pid_pipe[2];
    ASSERT_EQ(pipe(pid_pipe), 0);
    pid_t parent = fork();
    ASSERT_GE(parent, 0);
    // The forked child becomes the simulator's parent and ends on its own, so the test can check
    // what happens to the simulator when that parent ends.
    if (parent == 0) { // the parent-to-be: start obdsim, wait for its link, end
        Spawned proc;
        bool started = spawn_obdsim({"--link", link}, false, &proc);
        (void)!write(pid_pipe[1], &proc.pid, sizeof proc.pid);
        struct stat st;
        // The child polls every 10 ms up to the start timeout and exits 0 only once the link
        // exists, so a ready simulator is left with no parent.
        for (int i = 0; started && i < START_TIMEOUT_MS / 10 && lstat(link.c_str(), &st) != 0; i++)
            usleep(10000);
        _exit(lstat(link.c_str(), &st) == 0 ? 0 : 1);
    }
    // Closing the write end here lets the read below see end of file if the child never writes.
    close(pid_pipe[1]);
    pid_t sim = -1;
    EXPECT_EQ(read(pid_pipe[0], &sim, sizeof sim), (ssize_t)sizeof sim);
    close(pid_pipe[0]);
    // The wait allows the child's full start timeout plus five seconds to spawn the simulator and
    // see its link.
    int status = wait_exit(parent, START_TIMEOUT_MS + 5000);
    EXPECT_TRUE(exit_code_is(status, 0)) << "obdsim made no link";
    struct stat st;
    double deadline = seconds_now() + EXIT_TIMEOUT_MS / 1000.0;
    // The link's removal is the sign that the simulator has ended; it is polled every 10 ms up to
    // the exit timeout.
    while (lstat(link.c_str(), &st) == 0 && seconds_now() < deadline)
        usleep(10000);
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "obdsim still runs after its parent ended";
    // A simulator still holding its link after the deadline is killed, so it cannot outlive the
    // test run.
    if (sim > 0 && lstat(link.c_str(), &st) == 0)
        kill(sim, SIGKILL); // it failed to end
}

} // namespace

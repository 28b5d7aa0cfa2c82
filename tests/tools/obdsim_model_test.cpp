// obdsim_model_test.cpp - obdsim's time and the newer words of the car:
// the chip's waits read back from obdsim's own transcript and compared with
// the model (never with this test's clock), multi-PID answers, the monitors
// (services 05 and 06, readiness), the freeze frame, faults and the order
// of the units.
#include "obdsim_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace obdsim_client;

// ---- The transcript -----------------------------------------------------------

struct Entry {
    double t;
    char direction; // '<' received, '>' sent
    std::string text;
};

std::vector<Entry> read_transcript(const std::string &file)
{
    std::vector<Entry> entries;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Entry e;
        fields >> e.t >> e.direction;
        std::getline(fields, e.text);
        if (!e.text.empty() && e.text[0] == ' ')
            e.text.erase(0, 1);
        entries.push_back(e);
    }
    return entries;
}

// The index of the n-th (from 0) received command `command`, or -1.
int received(const std::vector<Entry> &entries, const std::string &command, int n = 0)
{
    for (size_t i = 0; i < entries.size(); i++)
        if (entries[i].direction == '<' && entries[i].text == command && n-- == 0)
            return (int)i;
    return -1;
}

// One run: obdsim with real timing and no wire pace, a transcript, and the
// client's commands each sent as soon as the prompt before it came.
struct TimedRun {
    TempDir dir;
    Obdsim sim;
    std::string file;

    bool start(std::vector<std::string> options)
    {
        file = dir.path + "/transcript.txt";
        options.insert(options.end(), {"--timing", "real", "--baud", "0", "--transcript", file});
        return sim.start(options, true) && sim.exchange("ate0") == "ate0\rOK\r\r>";
    }
    std::vector<Entry> transcript() const { return read_transcript(file); }
};

// Every time the chip takes lies between a lower bound the model gives and
// that bound plus SLACK: the lower bounds hold on any machine, since obdsim
// only ever acts later than it plans; the upper ones leave a loaded machine
// most of a second and still tell the cases apart (each case is built so
// that the alternative it excludes takes a second more).
constexpr double SLACK = 0.8;
constexpr double CAN_RESPONSE = 0.010, KLINE_RESPONSE = 0.040;
constexpr double KLINE_REQUEST = 6 * 0.006; // "010C" with header and checksum, 6 ms a byte (P4)
constexpr double P3 = 0.055;

struct TimingCase {
    const char *name;
    std::vector<std::string> options, before;
    const char *command;
    const char *line;      // the reply line whose time is checked
    double line_after;     // it comes at least this long after the command
    double prompt_after;   // and the next command at least this long after it...
    bool bounded;          // ...and at most SLACK more
};

const TimingCase timing_cases[] = {
    {"CAN search after a reset", {}, {}, "0100", "41 00 BF FF FF F7 ", 1.5 + CAN_RESPONSE, 1.5 + CAN_RESPONSE, true},
    {"K-line search", {"--protocol", "legacy"}, {}, "0100", "41 00 BF FF FF F7 ", 5.0 + KLINE_RESPONSE, 5.0, true},
    {"--search-ms sets the search", {"--search-ms", "300"}, {}, "0100", "41 00 BF FF FF F7 ", 0.3 + CAN_RESPONSE, 0.3, true},
    {"five-baud initialisation on a fixed K-line", {"--protocol", "legacy"}, {"atsp3"}, "0100", "BUS INIT: ...OK", 2.5, 2.5, true},
    {"no count, AT0: the whole AT ST wait", {}, {"atsp6", "atstff", "atat0"}, "010D", "41 0D 00 ", CAN_RESPONSE,
     CAN_RESPONSE + 1.02, true},
    {"a count ends the wait", {}, {"atsp6", "atstff", "atat0"}, "010D1", "41 0D 00 ", CAN_RESPONSE, CAN_RESPONSE, true},
    {"AT1 learns a short wait", {}, {"atsp6", "atstff", "0100"}, "010D", "41 0D 00 ", CAN_RESPONSE,
     CAN_RESPONSE + 2 * CAN_RESPONSE + 0.020, true},
    {"NO DATA after the whole wait", {}, {"atsp6", "atst64"}, "0160", "NO DATA", 0.4, 0.4, true},
    {"--latency", {"--latency", "150"}, {"atsp6"}, "010D1", "41 0D 00 ", 0.150, 0.150, true},
    {"an answer later than AT ST is lost", {"--latency", "300"}, {"atsp6", "atst32"}, "010D", "NO DATA", 0.2, 0.2, true},
    {"K-line response time", {"--protocol", "legacy"}, {"atsp3", "0100"}, "010D1", "41 0D 00 ", KLINE_REQUEST + KLINE_RESPONSE,
     KLINE_REQUEST + KLINE_RESPONSE, true},
    {"atz", {}, {}, "atz", "ELM327 v1.5", 0.9, 0.9, false},
    {"ignition off", {"--ignition", "off"}, {}, "0100", "UNABLE TO CONNECT", 5.0, 5.0, true},
};

TEST(ObdsimTiming, TheTranscriptKeepsTheModelsTimes)
{
    for (const TimingCase &c : timing_cases) {
        SCOPED_TRACE(c.name);
        TimedRun run;
        ASSERT_TRUE(run.start(c.options));
        for (const std::string &command : c.before)
            run.sim.exchange(command);
        run.sim.exchange(c.command);
        run.sim.exchange("ati");
        std::vector<Entry> t = run.transcript();
        int asked = received(t, c.command), next = received(t, "ati");
        ASSERT_GE(asked, 0);
        ASSERT_GT(next, asked);
        int line = -1;
        for (int i = asked + 1; i < next && line < 0; i++)
            if (t[(size_t)i].text == c.line)
                line = i;
        ASSERT_GE(line, 0) << "no line \"" << c.line << "\"";
        EXPECT_GE(t[(size_t)line].t - t[(size_t)asked].t, c.line_after - 0.001);
        double total = t[(size_t)next].t - t[(size_t)asked].t;
        EXPECT_GE(total, c.prompt_after - 0.001);
        if (c.bounded) {
            EXPECT_LE(total, c.prompt_after + SLACK);
        }
    }
}

TEST(ObdsimTiming, AtwsIsQuickerThanAtz)
{
    TimedRun run;
    ASSERT_TRUE(run.start({}));
    run.sim.exchange("atz");
    run.sim.exchange("ate0");
    run.sim.exchange("atws");
    run.sim.exchange("ati");
    std::vector<Entry> t = run.transcript();
    double z = t[(size_t)received(t, "ate0", 1)].t - t[(size_t)received(t, "atz")].t;
    double ws = t[(size_t)received(t, "ati")].t - t[(size_t)received(t, "atws")].t;
    EXPECT_GE(z, 0.9 - 0.001);
    EXPECT_LT(ws, z);
}

// P3: a K-line request goes out no earlier than 55 ms after the last answer,
// however fast the client asks: each answer is at least request, response
// and P3 after the one before, so no more than about seven a second.
TEST(ObdsimTiming, KLineRequestsKeepTheirSpacing)
{
    TimedRun run;
    ASSERT_TRUE(run.start({"--protocol", "legacy"}));
    run.sim.exchange("atsp3");
    run.sim.exchange("0100");
    const int n = 6;
    for (int i = 0; i < n; i++)
        EXPECT_TRUE(starts_with(run.sim.exchange("010D1"), "41 0D ")); // the count: no wait after the answer
    run.sim.exchange("ati");
    std::vector<Entry> t = run.transcript();
    int first = received(t, "010D1");
    ASSERT_GE(first, 0);
    int last_answer = received(t, "ati") - 1;
    double per_request = KLINE_REQUEST + KLINE_RESPONSE;
    EXPECT_GE(t[(size_t)last_answer].t - t[(size_t)first].t, n * per_request + (n - 1) * P3 - 0.001);
}

// A byte while the chip waits for further answers, or monitors the bus,
// stops it as it stops an answer.
TEST(ObdsimTiming, AByteDuringTheWaitStopsTheChip)
{
    TimedRun run;
    ASSERT_TRUE(run.start({}));
    run.sim.exchange("atsp6");
    run.sim.exchange("atstff");
    run.sim.exchange("atat0"); // a wait of a second after the answer
    run.sim.send("010D");
    bool found;
    std::string answer = read_until(run.sim.tty(), '\r', seconds_now() + REPLY_TIMEOUT_MS / 1000.0, &found);
    EXPECT_TRUE(found && starts_with(answer, "41 0D ")) << shown(answer);
    run.sim.send("");
    std::string rest = run.sim.reply();
    EXPECT_TRUE(rest.find("STOPPED\r\r>") != std::string::npos) << shown(rest);
    run.sim.send("atma");
    EXPECT_EQ(run.sim.read_for(200), "") << "nothing on the bus";
    run.sim.send("");
    EXPECT_EQ(run.sim.reply(), "STOPPED\r\r>");
    EXPECT_EQ(run.sim.exchange("ati"), "ELM327 v1.5\r\r>") << "the chip answers again";
}

// ---- Multi-PID requests --------------------------------------------------------

// The data length of each mode 01 PID asked below, as SAE J1979 gives it.
const std::map<uint8_t, size_t> pid_lengths = {{0x04, 1}, {0x05, 1}, {0x0B, 1}, {0x0C, 2}, {0x0D, 1}, {0x11, 1}, {0x1C, 1}};

// "41 PID data PID data...": the PIDs in order, or a failure.
std::vector<uint8_t> pids_of(const std::vector<uint8_t> &message)
{
    std::vector<uint8_t> pids;
    EXPECT_FALSE(message.empty());
    if (message.empty() || message[0] != 0x41)
        return pids;
    for (size_t at = 1; at < message.size();) {
        auto length = pid_lengths.find(message[at]);
        if (length == pid_lengths.end()) {
            ADD_FAILURE() << "unexpected PID " << (int)message[at];
            return pids;
        }
        pids.push_back(message[at]);
        at += 1 + length->second;
        EXPECT_LE(at, message.size()) << "PID data cut short";
    }
    return pids;
}

TEST(ObdsimMultiPid, EachUnitAnswersOneMessageWithTheSupportedPids)
{
    for (bool headers : {true, false}) {
        SCOPED_TRACE(headers ? "headers on" : "headers off");
        Obdsim sim;
        ASSERT_TRUE(sim.start({"--baud", "0", "--ecus", "2"}));
        if (headers)
            sim.exchange("ath1");
        Messages m = read_messages(reply_lines(sim.exchange("010C0D0504110B")), true, headers);
        ASSERT_EQ(m.size(), 2u) << "one message a unit";
        // Without headers the order tells the units apart: the engine first.
        EXPECT_EQ(pids_of(m[0].second), (std::vector<uint8_t>{0x0C, 0x0D, 0x05, 0x04, 0x11, 0x0B}));
        EXPECT_EQ(pids_of(m[1].second), (std::vector<uint8_t>{0x0D}));
        if (headers) {
            EXPECT_EQ(m[0].first, "7E8");
            EXPECT_EQ(m[1].first, "7E9");
        }
        // PIDs a unit lacks are left out; none at all is NO DATA.
        m = read_messages(reply_lines(sim.exchange("0160611C")), true, headers);
        ASSERT_EQ(m.size(), 2u);
        EXPECT_EQ(pids_of(m[0].second), (std::vector<uint8_t>{0x1C}));
        EXPECT_EQ(sim.exchange("016061"), "NO DATA\r\r>");
    }
}

TEST(ObdsimMultiPid, AKLineCarAnswersOnePidARequest)
{
    Obdsim sim;
    ASSERT_TRUE(sim.start({"--baud", "0", "--protocol", "legacy"}));
    EXPECT_EQ(sim.exchange("010C0D"), "NO DATA\r\r>");
    EXPECT_TRUE(starts_with(sim.exchange("010D"), "41 0D "));
}

// ---- Monitors --------------------------------------------------------------

uint16_t word(const std::vector<uint8_t> &b, size_t at) { return (uint16_t)(b[at] << 8 | b[at + 1]); }
int16_t signed_word(const std::vector<uint8_t> &b, size_t at) { return (int16_t)word(b, at); }

// The IDs a chain of support masks ("06 00", "06 20"...) announces.
std::vector<uint8_t> supported_ids(Obdsim &sim, const std::string &service, bool can)
{
    std::vector<uint8_t> ids;
    for (int base = 0; base < 0x100; base += 0x20) {
        char request[8];
        snprintf(request, sizeof request, "%s%02X", service.c_str(), base);
        Messages m = read_messages(reply_lines(sim.exchange(request)), can, true);
        if (m.empty() || m[0].second.size() != 6)
            break;
        uint32_t mask = (uint32_t)m[0].second[2] << 24 | m[0].second[3] << 16 | m[0].second[4] << 8 | m[0].second[5];
        for (int bit = 0; bit < 32; bit++)
            if (mask >> (31 - bit) & 1)
                ids.push_back((uint8_t)(base + bit + 1));
        if (!(mask & 1))
            break;
        ids.pop_back(); // the next mask's own ID
    }
    return ids;
}

struct MonitorResult {
    uint8_t mid, tid, uasid;
    bool passes;
};

// "46 MID TID UASID value min max ...": nine bytes a test.
std::vector<MonitorResult> monitor_results(const std::vector<uint8_t> &message, uint8_t mid)
{
    std::vector<MonitorResult> results;
    EXPECT_EQ(message[0], 0x46);
    EXPECT_EQ((message.size() - 1) % 9, 0u) << "nine bytes a test";
    for (size_t at = 1; at + 9 <= message.size(); at += 9) {
        EXPECT_EQ(message[at], mid);
        uint8_t uasid = message[at + 2];
        bool is_signed = uasid >= 0x80;
        long value = is_signed ? signed_word(message, at + 3) : word(message, at + 3);
        long low = is_signed ? signed_word(message, at + 5) : word(message, at + 5);
        long high = is_signed ? signed_word(message, at + 7) : word(message, at + 7);
        results.push_back({mid, message[at + 1], uasid, low <= value && value <= high});
    }
    return results;
}

TEST(ObdsimMonitors, ServiceSixGivesEveryMonitorsTestsAndFailsTheOneWithACode)
{
    const struct {
        const char *code;
        uint8_t failing_mid; // 0: none fails
    } cases[] = {{"", 0}, {"P0420", 0x21}, {"P0442", 0x3B}, {"P0135", 0x41}, {"P0401", 0x31}, {"P0133", 0x01}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        Obdsim sim;
        ASSERT_TRUE(sim.start({"--baud", "0", "--codes", c.code}));
        sim.exchange("ath1");
        std::vector<uint8_t> mids = supported_ids(sim, "06", true);
        for (uint8_t wanted : {0x01, 0x02, 0x21, 0x31, 0x3B, 0x41, 0x42}) // O2, catalyst, EGR, EVAP, heaters
            EXPECT_NE(std::find(mids.begin(), mids.end(), wanted), mids.end()) << "MID " << (int)wanted;
        for (uint8_t mid : mids) {
            char request[8];
            snprintf(request, sizeof request, "06%02X", mid);
            Messages m = read_messages(reply_lines(sim.exchange(request)), true, true);
            ASSERT_EQ(m.size(), 1u) << request;
            for (const MonitorResult &r : monitor_results(m[0].second, mid)) {
                if (mid != c.failing_mid) {
                    EXPECT_TRUE(r.passes) << "MID " << (int)mid << " TID " << (int)r.tid;
                }
            }
            if (mid == c.failing_mid) {
                std::vector<MonitorResult> results = monitor_results(m[0].second, mid);
                EXPECT_TRUE(std::any_of(results.begin(), results.end(), [](const MonitorResult &r) { return !r.passes; }));
            }
        }
    }
}

TEST(ObdsimMonitors, ServiceFiveGivesOxygenSensorTestsOnKLine)
{
    for (const char *code : {"", "P0133"}) {
        SCOPED_TRACE(code);
        Obdsim sim;
        ASSERT_TRUE(sim.start({"--baud", "0", "--protocol", "legacy", "--codes", code}));
        sim.exchange("ath1");
        Messages mask = read_messages(reply_lines(sim.exchange("050001")), false, true);
        ASSERT_EQ(mask.size(), 1u);
        EXPECT_EQ(mask[0].second, (std::vector<uint8_t>{0x45, 0x00, 0x01, 0xFF, 0xC0, 0x00, 0x00})) << "TIDs 01-0A";
        for (int tid = 1; tid <= 0x0A; tid++) {
            char request[8];
            snprintf(request, sizeof request, "05%02X01", tid);
            Messages m = read_messages(reply_lines(sim.exchange(request)), false, true);
            ASSERT_EQ(m.size(), 1u) << request;
            const std::vector<uint8_t> &b = m[0].second;
            ASSERT_EQ(b.size(), 6u) << request;
            EXPECT_EQ(b[1], tid);
            bool passes = b[4] <= b[3] && b[3] <= b[5];
            bool switch_time = tid == 5 || tid == 6;
            EXPECT_EQ(passes, !(switch_time && code[0])) << request;
        }
        EXPECT_EQ(sim.exchange("0600"), "NO DATA\r\r>") << "service 06 as CAN frames it is not a K-line car's";
    }
}

TEST(ObdsimMonitors, ReadinessBytesFollowTheMonitors)
{
    const struct {
        const char *not_ready;
        uint8_t b, d;
    } cases[] = {
        {"", 0x07, 0x00},
        {"catalyst,evap", 0x07, 0x05},
        {"misfire,o2,o2heater,egr", 0x17, 0xE0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.not_ready);
        Obdsim sim;
        ASSERT_TRUE(sim.start({"--baud", "0", "--not-ready", c.not_ready}));
        std::vector<uint8_t> b = hex_to_bytes(reply_lines(sim.exchange("0101")).at(0));
        ASSERT_EQ(b.size(), 6u);
        EXPECT_EQ(b[3], c.b) << "misfire, fuel, components supported; bits 4-6 not complete";
        EXPECT_EQ(b[4], 0xE5) << "catalyst, EVAP, O2, O2 heater, EGR supported";
        EXPECT_EQ(b[5], c.d);
    }
    Obdsim sim;
    ASSERT_TRUE(sim.start({"--baud", "0"}));
    sim.exchange("04");
    EXPECT_EQ(hex_to_bytes(reply_lines(sim.exchange("0101")).at(0))[5], 0xE5) << "nothing is complete after a clear";
}

// ---- Freeze frame ----------------------------------------------------------------

TEST(ObdsimFreezeFrame, HoldsEveryPidAsTheCarWasWhenTheCodeWasStored)
{
    Obdsim sim;
    ASSERT_TRUE(sim.start({"--baud", "0", "--codes", "P0300,P0420"}));
    sim.exchange("ath1");
    EXPECT_EQ(read_messages(reply_lines(sim.exchange("020200")), true, true).at(0).second,
              (std::vector<uint8_t>{0x42, 0x02, 0x00, 0x03, 0x00}))
        << "the code that stored the frame: P0300";
    std::vector<uint8_t> live = supported_ids(sim, "01", true);
    std::vector<uint8_t> frame;
    for (int base = 0; base < 0x100; base += 0x20) { // "02 00 00"-style masks carry the frame number
        char request[8];
        snprintf(request, sizeof request, "02%02X00", base);
        Messages m = read_messages(reply_lines(sim.exchange(request)), true, true);
        if (m.empty() || m[0].second.size() != 7)
            break;
        uint32_t mask = (uint32_t)m[0].second[3] << 24 | m[0].second[4] << 16 | m[0].second[5] << 8 | m[0].second[6];
        for (int bit = 0; bit < 32; bit++)
            if (mask >> (31 - bit) & 1 && (bit + 1) % 0x20)
                frame.push_back((uint8_t)(base + bit + 1));
        if (!(mask & 1))
            break;
    }
    for (uint8_t pid : live) {
        if (pid != 0x01) {
            EXPECT_NE(std::find(frame.begin(), frame.end(), pid), frame.end()) << "PID " << (int)pid << " in the frame";
        }
    }
    // The frame stands still while the engine's live speed moves.
    std::string first = sim.exchange("020C00"), first_live = sim.exchange("010C");
    std::string again, again_live;
    for (int i = 0; i < 50 && (again_live.empty() || again_live == first_live); i++) {
        usleep(100000); // the live value is a function of obdsim's clock; a change is awaited, not timed
        again = sim.exchange("020C00");
        again_live = sim.exchange("010C");
    }
    EXPECT_NE(again_live, first_live);
    EXPECT_EQ(again, first);
}

// ---- Chip faults and the order of the units ---------------------------------------

TEST(ObdsimFaults, LvResetForgetsTheSettings)
{
    Obdsim sim;
    ASSERT_TRUE(sim.start({"--baud", "0", "--fault", "lvreset:2"}));
    EXPECT_TRUE(starts_with(sim.exchange("010D"), "41 0D "));
    EXPECT_EQ(sim.exchange("010D"), "LV RESET\r\rELM327 v1.5\r\r>");
    EXPECT_EQ(sim.exchange("atdpn"), "atdpn\rA0\r\r>") << "echo on and the protocol forgotten";
}

TEST(ObdsimOrder, TwoUnitsFramesInterleaveWithHeadersOnAndOff)
{
    Obdsim sim;
    ASSERT_TRUE(sim.start({"--baud", "0", "--ecus", "2", "--order", "interleaved", "--codes",
                           "P0101,P0102,P0103,P0104,7E9:P0700,7E9:P0705,7E9:P0710,7E9:P0715"}));
    sim.exchange("ath1");
    std::vector<std::string> lines = reply_lines(sim.exchange("03"));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(0, 3), "7E8");
    EXPECT_EQ(lines[1].substr(0, 3), "7E9") << "the second unit's first frame before the first unit's second";
    Messages m = read_messages(lines, true, true);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].second, (std::vector<uint8_t>{0x43, 4, 0x01, 0x01, 0x01, 0x02, 0x01, 0x03, 0x01, 0x04}));
    EXPECT_EQ(m[1].second, (std::vector<uint8_t>{0x43, 4, 0x07, 0x00, 0x07, 0x05, 0x07, 0x10, 0x07, 0x15}));
    sim.exchange("ath0");
    lines = reply_lines(sim.exchange("03"));
    EXPECT_EQ(lines, (std::vector<std::string>{"00A", "00A", "0: 43 04 01 01 01 02 ", "0: 43 04 07 00 07 05 ",
                                               "1: 01 03 01 04 00 00 00 ", "1: 07 10 07 15 00 00 00 "}));
}

TEST(ObdsimWire, ATcpClientsJunkDelaysNoLaterClient)
{
    Spawned proc;
    ASSERT_TRUE(spawn_obdsim({"--tcp", "0", "--baud", "9600"}, false, &proc));
    bool found;
    std::string name = read_until(proc.out, '\n', seconds_now() + 15, &found);
    ASSERT_TRUE(found);
    int port = atoi(name.c_str() + name.rfind(':') + 1);
    int junk = connect_loopback(port);
    ASSERT_GE(junk, 0);
    std::string bytes(50000, 'x');
    ASSERT_EQ(write(junk, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    close(junk);
    Obdsim next;
    ASSERT_TRUE(next.open_terminal(name.substr(0, name.find('\n'))));
    // Without the mend the 50 KB would still be "arriving" for 52 s.
    EXPECT_EQ(next.exchange("ati"), "ati\rELM327 v1.5\r\r>");
    next.close_terminal();
    kill(proc.pid, SIGTERM);
    wait_exit(proc.pid, 10000);
    close(proc.out);
}

} // namespace

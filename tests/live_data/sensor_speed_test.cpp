// The sensor screen at the car's speed: answer counts learnt and sent,
// several PIDs a request on CAN (one on K-line), PIDs the car lacks never
// asked, chips that do not know the count digit.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sensor_screen_fixture.h"

namespace {

using namespace sensor_screen_fixture;

// Every polling request as sent (count digit kept).
std::vector<std::string> sent_requests(const e2e::Simulator &sim)
{
    std::vector<std::string> requests;
    for (const std::string &command : sim.commands())
        if (!is_at_command(command) && !is_support_mask_request(command))
            requests.push_back(command);
    return requests;
}

// The PIDs a request asks ("01110C1" asks 11 and 0C).
std::vector<int> asked_pids(const std::string &request)
{
    std::vector<int> pids;
    for (size_t at = 2; at + 1 < request.size(); at += 2)
        pids.push_back(std::stoi(request.substr(at, 2), nullptr, 16));
    return pids;
}

// A scripted interface's answer to a mode 01 request: every PID with data
// bytes 80 ..., the PIDs of `unsupported` left out; on CAN one message,
// ISO-TP framed when longer than a frame.
std::string scripted_answer(const std::string &request, bool can, const std::set<int> &unsupported)
{
    std::vector<int> bytes = {0x41};
    for (int pid : asked_pids(request.size() % 2 ? request.substr(0, request.size() - 1) : request)) {
        if (unsupported.count(pid))
            continue;
        bytes.push_back(pid);
        for (int i = 0; i < transcript_values::pid_size(pid); i++)
            bytes.push_back(0x80 + i);
    }
    if (bytes.size() == 1)
        return "NO DATA";
    auto hex = [](int b) {
        char text[4];
        std::snprintf(text, sizeof text, "%02X ", b);
        return std::string(text);
    };
    std::string answer;
    if (!can || bytes.size() <= 7) {
        for (int b : bytes)
            answer += hex(b);
        return answer;
    }
    char size[8];
    std::snprintf(size, sizeof size, "%03X\r", static_cast<unsigned>(bytes.size()));
    answer = size;
    for (size_t at = 0, frame = 0; at < bytes.size(); frame++) {
        answer += "0123456789ABCDEF"[frame % 16];
        answer += ": ";
        for (size_t i = 0; i < (frame == 0 ? 6u : 7u); i++, at++)
            answer += hex(at < bytes.size() ? bytes[at] : 0);
        answer += "\r";
    }
    return answer;
}

// Answers every whole line the program sent with `answer`(line) and a prompt.
void serve_lines(const PtyPair &pty, std::string &pending,
                 const std::function<std::string(const std::string &)> &answer)
{
    pending += pty.read_until("\r", 2);
    for (size_t end; (end = pending.find('\r')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        pty.send(answer(line) + "\r\r>");
    }
}

// The count a request of obdsim's car goes out with once learnt, by protocol
// and number of units: the transmission (7E9) answers the vehicle speed.
TEST_F(SensorScreen, LearntCountsGoOnTheWireAfterTheFirstAnswer)
{
    struct CountCase {
        std::vector<std::string> options;
        std::map<std::string, std::string> counted; // request: the same with its count
        bool one_pid_a_request;
    } cases[] = {
        {{}, {{"01110C0D040E0B", "01110C0D040E0B1"}, {"011003", "0110031"}}, false},
        {{"--ecus", "2"}, {{"01110C0D040E0B", "01110C0D040E0B2"}, {"011003", "0110031"}}, false},
        {{"--ecus", "2", "--order", "engine-last"},
         {{"01110C0D040E0B", "01110C0D040E0B2"}, {"011003", "0110031"}}, false},
        {{"--protocol", "legacy"}, {{"0111", "01111"}, {"010C", "010C1"}, {"0103", "01031"}}, true},
    };
    for (const CountCase &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        TearDown();
        start(c.options);
        ScreenRun run;
        run.step = [&] { return obd_requests(*sim).size() >= 3 * ROWS_PER_PAGE; };
        run_sensor_screen(run);
        ASSERT_FALSE(run.timed_out) << sim->read_transcript();
        EXPECT_TRUE(run.alerts.empty());
        const std::vector<std::string> requests = sent_requests(*sim);
        for (const auto &plain_counted : c.counted) {
            // The first request is plain, the next carries the count; later
            // ones too, but for a plain one now and then that learns again.
            std::vector<std::string> asked;
            for (const std::string &r : requests)
                if (r.compare(0, plain_counted.first.size(), plain_counted.first) == 0)
                    asked.push_back(r);
            ASSERT_GE(asked.size(), 2u) << plain_counted.first;
            EXPECT_EQ(plain_counted.first, asked[0]);
            EXPECT_EQ(plain_counted.second, asked[1]);
            for (size_t i = 2; i < asked.size(); i++) {
                if (asked[i] != plain_counted.first) {
                    EXPECT_EQ(plain_counted.second, asked[i]) << i;
                }
            }
        }
        for (const std::string &r : requests) {
            if (c.one_pid_a_request) {
                EXPECT_LE(r.size(), 5u) << "one PID and the count: " << r;
            }
        }
        // Every row shows what its PID's last value said (the engine's and
        // the transmission's vehicle speeds are the same).
        const std::string transcript = sim->read_transcript();
        for (int row = 0; row < ROWS_PER_PAGE; row++) {
            const auto sent = replies_to(transcript, std::string(sensor_table[row].command + 2));
            ASSERT_FALSE(sent.empty()) << row;
            std::set<std::string> texts;
            for (const std::vector<int> &data : sent) {
                int value = 0;
                for (int i = 0; i < sensor_table[row].data_bytes && i < static_cast<int>(data.size()); i++)
                    value = value * 256 + data[i];
                texts.insert(formula_text(row, value));
            }
            EXPECT_TRUE(texts.count(sensor_table[row].value_text)) << row << ": " << sensor_table[row].value_text;
        }
    }
}

// Six PIDs in one ISO-TP answer, two units' frames mixed on the bus: at row
// 6's turn rows 0 to 5 show the values of the answer just read.
TEST_F(SensorScreen, ASixPidAnswerFillsSixRowsWithTheValuesSent)
{
    for (const char *order : {"engine-first", "interleaved"}) {
        SCOPED_TRACE(order);
        TearDown();
        start({"--ecus", "2", "--order", order});
        std::vector<std::string> shown;
        std::string transcript;
        ScreenRun run;
        run.step = [&] {
            if (obd_requests(*sim).size() < 5 || sensor_poll_status().row != 6)
                return false;
            for (int row = 0; row < 6; row++)
                shown.push_back(sensor_table[row].value_text);
            transcript = sim->read_transcript();
            return true;
        };
        run_sensor_screen(run);
        ASSERT_FALSE(run.timed_out) << sim->read_transcript();
        ASSERT_EQ(6u, shown.size());
        EXPECT_EQ("01110C0D040E0B", obd_requests(*sim).at(0));
        for (int row = 0; row < 6; row++) {
            const auto sent = replies_to(transcript, std::string(sensor_table[row].command + 2));
            ASSERT_FALSE(sent.empty()) << row;
            const std::vector<int> &last = sent.back();
            const int value = sensor_table[row].data_bytes == 2 ? last.at(0) * 256 + last.at(1) : last.at(0);
            EXPECT_EQ(formula_text(row, value), shown[row]) << row;
        }
    }
}

// A scripted car whose masks leave out PIDs 0B and 10 (rows 5 and 6): they
// are never asked and their rows show "N/A", also after being switched off
// and on again; on CAN the others go six PIDs a request, on K-line one.
TEST_F(SensorScreen, APidTheCarLacksIsNeverAskedAndShowsNotAvailable)
{
    const std::set<int> lacking = {0x0B, 0x10};
    for (bool can : {false, true}) {
        SCOPED_TRACE(can ? "CAN" : "K-line");
        TearDown();
        PtyPair pty;
        ASSERT_TRUE(pty.ok());
        open_on(pty.slave_path);

        std::string pending;
        std::vector<std::string> requests;
        std::vector<std::string> shown_after_on;
        int phase = 0;
        ScreenRun run;
        run.step = [&] {
            serve_lines(pty, pending, [&](const std::string &line) -> std::string {
                if (line == "ATI")
                    return "ELM327 v1.5";
                if (line == "ATDPN")
                    return can ? "A6" : "A3";
                if (line == "0100")
                    return "41 00 BE 1E A8 12";
                if (is_at_command(line))
                    return "OK";
                requests.push_back(line);
                return scripted_answer(line, can, lacking);
            });
            if (phase == 0 && requests.size() >= 6) {
                broadcast_dialog_message(MSG_TOGGLE_SENSOR, 5); // off
                phase = 1;
            } else if (phase == 1 && requests.size() >= 8) {
                broadcast_dialog_message(MSG_TOGGLE_SENSOR, 5); // on again
                shown_after_on.push_back(sensor_table[5].value_text);
                phase = 2;
            } else if (phase == 2) {
                shown_after_on.push_back(sensor_table[5].value_text);
            }
            return phase == 2 && requests.size() >= 12;
        };
        run_sensor_screen(run);
        ASSERT_FALSE(run.timed_out) << ::testing::PrintToString(requests);
        EXPECT_TRUE(run.alerts.empty());
        for (const std::string &r : requests) {
            const std::vector<int> pids = asked_pids(r.size() % 2 ? r.substr(0, r.size() - 1) : r);
            if (!can) {
                EXPECT_EQ(1u, pids.size()) << r;
            }
            for (int pid : pids)
                EXPECT_FALSE(lacking.count(pid)) << r;
        }
        if (can) {
            EXPECT_EQ("01110C0D040E03", requests.at(0));
        }
        for (const std::string &text : shown_after_on)
            EXPECT_EQ("N/A", text);
        for (int row = 0; row < ROWS_PER_PAGE; row++) {
            const bool lacks = row == 5 || row == 6;
            EXPECT_EQ(lacks, std::string("N/A") == sensor_table[row].value_text)
                << row << ": " << sensor_table[row].value_text;
        }
    }
}

// A chip that answers "?" to a request with a count, and one whose "ATI"
// says it is older than v1.3: plain requests from then on.
TEST_F(SensorScreen, AChipThatDoesNotKnowCountsGetsPlainRequests)
{
    struct ChipCase {
        const char *banner;
        size_t counted_requests; // sent before the chip's "?" stopped them
    } cases[] = {{"ELM327 v1.5", 1}, {"ELM327 v1.2", 0}};
    for (const ChipCase &c : cases) {
        SCOPED_TRACE(c.banner);
        TearDown();
        PtyPair pty;
        ASSERT_TRUE(pty.ok());
        open_on(pty.slave_path);

        std::string pending;
        std::vector<std::string> requests;
        ScreenRun run;
        run.step = [&] {
            serve_lines(pty, pending, [&](const std::string &line) -> std::string {
                if (line == "ATI")
                    return c.banner;
                if (line == "ATDPN")
                    return "A3";
                if (line == "0100")
                    return "NO DATA";
                if (is_at_command(line))
                    return "OK";
                requests.push_back(line);
                if (line.size() % 2) // the count digit
                    return "?";
                return scripted_answer(line, false, {});
            });
            return requests.size() >= 2 * ROWS_PER_PAGE + 2;
        };
        run_sensor_screen(run);
        ASSERT_FALSE(run.timed_out) << ::testing::PrintToString(requests);
        EXPECT_TRUE(run.alerts.empty());
        size_t counted = 0;
        for (const std::string &r : requests)
            counted += r.size() % 2;
        EXPECT_EQ(c.counted_requests, counted) << ::testing::PrintToString(requests);
        for (int row = 0; row < ROWS_PER_PAGE; row++)
            EXPECT_STRNE("N/A", sensor_table[row].value_text) << row;
    }
}

} // namespace

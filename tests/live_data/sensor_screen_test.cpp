// The sensor screen run in-process against obdsim: polling order and values,
// error replies and their alerts, a silent interface, replies of another PID,
// the on/off states in the options file, paging and the rate readouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include "sensor_screen_fixture.h"

namespace {

using namespace sensor_screen_fixture;

TEST_F(SensorScreen, PollsPageOneInTableOrderAndShowsWhatTheVehicleSent)
{
    start({});
    std::string status, rpm_text, transcript;
    int dot = -1;
    ScreenRun run;
    run.step = [&] {
        // Row 6's turn: rows 0 to 5 were answered by the request before, so
        // the transcript's last engine-speed value is the one row 1 shows.
        if (obd_requests(*sim).size() < 4 || sensor_poll_status().row != 6)
            return false;
        status = text_of(SENSOR_PORT_STATUS);
        dot = getpixel(screen, 180 - 10, 25 + 7);
        rpm_text = sensor_table[1].value_text;
        transcript = sim->read_transcript();
        return true;
    };
    run_sensor_screen(run);
    ASSERT_FALSE(run.timed_out) << sim->read_transcript();
    EXPECT_TRUE(run.alerts.empty());

    EXPECT_EQ(" COM1 listo (dispositivo conectado)", status);
    EXPECT_EQ(COLOUR_BUTTON_1, dot);

    auto engine_speed = replies_to(transcript, "0C");
    ASSERT_FALSE(engine_speed.empty());
    ASSERT_EQ(2u, engine_speed.back().size());
    EXPECT_EQ(formula_text(1, engine_speed.back()[0] * 256 + engine_speed.back()[1]), rpm_text);
    EXPECT_NE("N/A", rpm_text);

    // Table order, one request at a time: every request is answered before
    // the next one goes out.
    const std::vector<std::string> page = page_commands(0);
    std::vector<std::string> requests = obd_requests(*sim);
    for (size_t i = 0; i < requests.size(); i++)
        ASSERT_EQ(page[i % page.size()], requests[i]) << "request " << i;
    bool answered = true;
    for (const TranscriptLine &l : transcript_lines(sim->read_transcript())) {
        if (l.direction == '<' && !is_at_command(l.text)) {
            EXPECT_TRUE(answered) << "a request before the previous reply: " << l.text;
            answered = false;
        } else if (l.direction == '>') {
            answered = true;
        }
    }
}

// How each kind of error reply is handled: whether the turn passes on, and
// after how many replies of the same row an alert comes.
TEST_F(SensorScreen, ErrorRepliesRetryAndAlertByClass)
{
    struct ErrorCase {
        const char *fault;
        const char *alert; // first line, or null: never an alert
        size_t replies_per_alert;
    } cases[] = {
        {"nodata", nullptr, 0},
        {"businit", nullptr, 0},
        {"buserror", "Bus Error: La trayectoria OBDII en cortocircuito con Vbatt o Tierra.", 1},
        {"busbusy", "OBD Bus Ocupado: no se puede leer el sensor", 4},
        {"dataerror", "Data Error: ha habido una perdida de datos.", 4},
        {"dataerror2", "Data Error: ha habido una perdida de datos.", 4},
        {"unknown", "Serial Link Error: checa la conexión serial", 4},
        {"garbage", "Serial Link Error: checa la conexión serial", 4},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.fault);
        TearDown();
        start({"--fault", c.fault, "--seed", "7"});
        ScreenRun run;
        std::vector<size_t> requests_at_alert;
        std::vector<std::string> row_text_at_alert;
        run.answer = [&](const std::vector<std::string> &) {
            requests_at_alert.push_back(obd_requests(*sim).size());
            row_text_at_alert.push_back(sensor_table[0].value_text);
            return 27;
        };
        run.step = [&] {
            return c.alert ? run.alerts.size() >= 2 : obd_requests(*sim).size() >= 12;
        };
        run_sensor_screen(run);
        ASSERT_FALSE(run.timed_out) << sim->read_transcript();
        std::vector<std::string> requests = obd_requests(*sim);
        if (c.alert == nullptr) {
            EXPECT_TRUE(run.alerts.empty());
            // The next row takes its turn at once.
            for (size_t i = 0; i < requests.size(); i++)
                EXPECT_EQ(page_commands(0)[i % page_commands(0).size()], requests[i]) << i;
            for (int row = 0; row < ROWS_PER_PAGE; row++)
                EXPECT_STREQ("N/A", sensor_table[row].value_text) << row;
            continue;
        }
        ASSERT_EQ(2u, run.alerts.size());
        for (const std::vector<std::string> &texts : run.alerts) {
            ASSERT_FALSE(texts.empty());
            EXPECT_EQ(c.alert, texts[0]);
        }
        // The same row asks again and again.
        EXPECT_EQ((std::vector<size_t>{c.replies_per_alert, 2 * c.replies_per_alert}),
                  requests_at_alert);
        for (const std::string &request : requests)
            EXPECT_EQ(page_commands(0)[0], request);
        EXPECT_EQ("N/A", row_text_at_alert[0]);
    }
}

// Every row of page 1 has shown a value when the interface falls silent; a
// row that times out shows "N/A", the others keep their values.
TEST_F(SensorScreen, SilentInterfaceTimesOutAndIgnoringSilencesUntilReopened)
{
    // On K-line, one row a request: each time-out is one row's.
    start({"--protocol", "legacy"});
    ScreenRun run;
    run.timeout_ms = 60000;
    int phase = 0; // 0 answering, 1 unplugged, 2 after "&Ignorar"
    int time_outs_after_ignore = 0, last_count = 0;
    int responding_at_alert = -1, row_at_alert = -1;
    std::vector<std::string> values_at_alert, values_at_end;
    std::string status_after_ignore;
    auto values = [] {
        std::vector<std::string> texts;
        for (int row = 0; row < ROWS_PER_PAGE; row++)
            texts.push_back(sensor_table[row].value_text);
        return texts;
    };
    run.answer = [&](const std::vector<std::string> &) {
        // The fourth time-out, reported before the turn passes on.
        responding_at_alert = sensor_poll_status().device_responding;
        row_at_alert = sensor_poll_status().row;
        values_at_alert = values();
        last_count = sensor_poll_status().no_response_count;
        phase = 2;
        return 'i';
    };
    run.step = [&] {
        if (phase == 0 && sensor_poll_status().device_responding &&
            obd_requests(*sim).size() > ROWS_PER_PAGE) {
            // Silent from now on: the line stays, nothing answers.
            ::kill(sim->process.pid, SIGSTOP);
            phase = 1;
        }
        if (phase != 2)
            return false;
        status_after_ignore = text_of(SENSOR_PORT_STATUS);
        if (sensor_poll_status().no_response_count != last_count) {
            last_count = sensor_poll_status().no_response_count;
            time_outs_after_ignore++;
        }
        // Four more time-outs bring the count round to 0 again.
        if (time_outs_after_ignore < 4)
            return false;
        values_at_end = values();
        return true;
    };
    run_sensor_screen(run);
    ASSERT_FALSE(run.timed_out);
    ASSERT_EQ(1u, run.alerts.size()) << "silenced after the first";
    EXPECT_EQ((std::vector<std::string>{"El dispositivo no responde.", "Checar que está conectado",
                                        "y que los parámetros del puerto sean correctos", "&OK",
                                        "&Configurar Puerto", "&Ignorar"}),
              run.alerts[0]);
    EXPECT_EQ(0, responding_at_alert);
    EXPECT_EQ(" COM1 listo (no responde dispositivo)", status_after_ignore);
    ASSERT_EQ(size_t(ROWS_PER_PAGE), values_at_alert.size());
    for (int back = 0; back < ROWS_PER_PAGE; back++) {
        const std::string &value = values_at_alert[(row_at_alert + ROWS_PER_PAGE - back) % ROWS_PER_PAGE];
        if (back < 4)
            EXPECT_EQ("N/A", value) << back << " rows before the fourth time-out";
        else
            EXPECT_NE("N/A", value) << back << " rows before the fourth time-out";
    }
    int not_available = 0;
    for (const std::string &value : values_at_end)
        not_available += value == "N/A";
    EXPECT_EQ(8, not_available) << "eight time-outs, eight rows";

    // Opened again: the alert is back after four time-outs.
    ScreenRun again;
    again.timeout_ms = 30000;
    again.answer = [](const std::vector<std::string> &) { return 'o'; };
    again.step = [&] { return !again.alerts.empty(); };
    run_sensor_screen(again);
    ASSERT_FALSE(again.timed_out);
    ASSERT_EQ(1u, again.alerts.size());
    EXPECT_EQ("El dispositivo no responde.", again.alerts[0][0]);
    ::kill(sim->process.pid, SIGCONT);
}

// Row 1 (engine speed) is switched off while the request that asks its PID
// is on the way: on K-line its own, on CAN its group's (row 0's turn). Rows 1
// and 2 (vehicle speed) must never show a value that was not sent for their
// own PID, and a row switched off shows "sin monitorear" until switched on.
TEST_F(SensorScreen, ARowSwitchedOffWhileItsReplyIsAwaitedLeavesItToNobody)
{
    struct OffCase {
        const char *protocol;
        int asking_row; // whose turn it is while row 1's PID is asked
    } cases[] = {{"legacy", 1}, {"can", 0}};
    for (const OffCase &c : cases) {
        SCOPED_TRACE(c.protocol);
        TearDown();
        start({"--protocol", c.protocol, "--latency", "150"});
        std::set<std::string> speeds_shown, rpm_shown;
        std::string off_text;
        int switched_off = 0;
        ScreenRun run;
        run.step = [&] {
            speeds_shown.insert(sensor_table[2].value_text);
            const bool off = sensor_dialog[ROW_VALUES + 3].flags & D_DISABLED;
            if (off && off_text.empty())
                off_text = sensor_table[1].value_text;
            if (off && std::string(sensor_table[1].value_text) != "sin monitorear")
                off_text = sensor_table[1].value_text;
            if (!off)
                rpm_shown.insert(sensor_table[1].value_text);
            const SensorPollStatus poll = sensor_poll_status();
            if (!off && poll.row == c.asking_row && poll.awaiting_reply && !obd_requests(*sim).empty()) {
                broadcast_dialog_message(MSG_TOGGLE_SENSOR, 1);
                switched_off++;
            } else if (off && poll.row != c.asking_row) {
                broadcast_dialog_message(MSG_TOGGLE_SENSOR, 1); // the turn has moved on
            }
            return switched_off >= 3 && !off && poll.row != c.asking_row;
        };
        run_sensor_screen(run);
        ASSERT_FALSE(run.timed_out) << sim->read_transcript();
        EXPECT_TRUE(run.alerts.empty());
        EXPECT_EQ("sin monitorear", off_text);

        const std::string transcript = sim->read_transcript();
        std::set<std::string> speeds_sent, rpm_sent;
        for (const std::vector<int> &data : replies_to(transcript, "0D"))
            speeds_sent.insert(formula_text(2, data.at(0)));
        for (const std::vector<int> &data : replies_to(transcript, "0C"))
            rpm_sent.insert(formula_text(1, data.at(0) * 256 + data.at(1)));
        speeds_shown.erase("N/A");
        rpm_shown.erase("N/A");
        ASSERT_FALSE(speeds_shown.empty());
        for (const std::string &speed : speeds_shown)
            EXPECT_TRUE(speeds_sent.count(speed)) << speed << " was never sent as a vehicle speed";
        for (const std::string &rpm : rpm_shown)
            EXPECT_TRUE(rpm_sent.count(rpm)) << rpm << " was never sent as an engine speed";
        EXPECT_FALSE(rpm_sent.empty()) << "row 1's replies came";
    }
}

// Row 0 ("0111") answered by a scripted interface: each reply goes out once
// the program has dealt with the one before.
TEST_F(SensorScreen, RepliesThatDoNotAnswerTheRequestAreNeverDecodedAsIts)
{
    struct ReplyCase {
        std::vector<std::string> replies;
        const char *row_text;
        const char *alert = nullptr; // its first line
    } cases[] = {
        // A late answer to another row's request, then row 0's own.
        {{"41 0C 1A F8", "41 11 80"}, "50.2%"},
        // Both in one read: what follows the first prompt is not lost.
        {{"41 0C 1A F8\r\r>41 11 80"}, "50.2%"},
        // The ignition is off: said in so many words.
        {{"SEARCHING...\rUNABLE TO CONNECT"}, "N/A", "No se pudo conectar con el vehículo."},
        {{"41 11 80"}, "50.2%"},
        {{"41 11 80\r41 11 FF"}, "50.2%"}, // two modules: the first counts
        // Not an answer to the request at all: nothing to show.
        {{"7F 01 12"}, "N/A"},
        {{"41 0C 1A F8", "41 0D 00"}, "N/A"},
        {{"41"}, "N/A"},
        {{"41 11"}, "N/A"},
        {{""}, "N/A"},
    };
    for (const ReplyCase &c : cases) {
        SCOPED_TRACE(c.replies[0]);
        TearDown();
        PtyPair pty;
        ASSERT_TRUE(pty.ok());
        open_on(pty.slave_path);

        std::string sent;
        size_t replied = 0;
        std::string row_text;
        ScreenRun run;
        size_t prepared = 0;
        run.step = [&] {
            sent += pty.read_until("\r", 2);
            // What the screen asks first: a chip that says its version, a car
            // whose masks tell nothing, a K-line protocol (one PID a request).
            static const std::pair<const char *, const char *> prepare[] = {
                {"ATI\r", "ELM327 v1.5"}, {"0100\r", "NO DATA"}, {"ATDPN\r", "A3"}};
            if (prepared < 3 && sent.find(prepare[prepared].first) != std::string::npos) {
                pty.send(std::string(prepare[prepared++].second) + "\r\r>");
                return false;
            }
            if (sent.find("0111\r") == std::string::npos)
                return false;
            if (replied < c.replies.size()) {
                pty.send(c.replies[replied++] + "\r\r>");
                // The bytes are there before this pass's idle message.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return false;
            }
            if (sent.find("010C\r") == std::string::npos)
                return false;
            row_text = sensor_table[0].value_text;
            return true;
        };
        run_sensor_screen(run);
        ASSERT_FALSE(run.timed_out) << sent;
        if (c.alert == nullptr) {
            EXPECT_TRUE(run.alerts.empty());
        } else {
            ASSERT_EQ(1u, run.alerts.size());
            EXPECT_EQ(c.alert, run.alerts[0][0]);
        }
        EXPECT_EQ(c.row_text, row_text);
        // Row 0 asked once, then the turn passed on.
        EXPECT_EQ(sent.find("0111\r"), sent.rfind("0111\r")) << sent;
    }
}

// A protocol search as long as a K-line car's: the first request waits for
// it, and nothing is sent into it.
TEST_F(SensorScreen, ALongProtocolSearchIsWaitedForAndNotCutOff)
{
    start({"--search-ms", "5000"});
    ScreenRun run;
    run.step = [&] { return obd_requests(*sim).size() >= 3; };
    run_sensor_screen(run);
    ASSERT_FALSE(run.timed_out) << sim->read_transcript();
    EXPECT_TRUE(run.alerts.empty()) << run.alerts[0][0];
    const std::string transcript = sim->read_transcript();
    EXPECT_EQ(std::string::npos, transcript.find("STOPPED")) << transcript;
    std::vector<std::string> requests = obd_requests(*sim);
    EXPECT_EQ(page_commands(0)[0], requests[0]);
    EXPECT_EQ(page_commands(0)[1], requests[1]) << "the first row answered: " << transcript;
    EXPECT_FALSE(replies_to(transcript, "11").empty()) << transcript;
}

// An interface that keeps its headers on after "atz", as clones that store
// their settings do: the chip reset switches them off, and the rows read
// values. Scripted on a pseudo-terminal.
TEST_F(SensorScreen, HeadersKeptOnAfterTheResetAreSwitchedOff)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    open_on(pty.slave_path);

    // The interface, answering from a thread of its own: the chip reset's
    // pop-up has its own loop.
    std::mutex mutex;
    std::string sent;
    std::atomic<bool> stopping{false};
    std::thread interface([&] {
        bool headers = true;
        std::string pending;
        while (!stopping) {
            pending += pty.read_until("\r", 20);
            for (size_t end; (end = pending.find('\r')) != std::string::npos;) {
                std::string command = pending.substr(0, end);
                pending.erase(0, end + 1);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    sent += command + "\n";
                }
                if (command == "atz") {
                    pty.send("\r\rELM327 v1.5\r\r>");
                } else if (command.compare(0, 2, "at") == 0) {
                    if (command == "ath0")
                        headers = false;
                    pty.send("OK\r\r>");
                } else if (command == "0111") {
                    pty.send(std::string(headers ? "7E8 03 " : "") + "41 11 80 \r\r>");
                } else {
                    pty.send(std::string(headers ? "7E8 03 " : "") + "7F 01 12 \r\r>");
                }
            }
        }
    });
    std::string row_text;
    ScreenRun run;
    run.step = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        if (sent.find("\n010C\n") == std::string::npos)
            return false;
        row_text = sensor_table[0].value_text;
        return true;
    };
    run_sensor_screen(run);
    stopping = true;
    interface.join();
    ASSERT_FALSE(run.timed_out) << sent;
    EXPECT_EQ("50.2%", row_text) << sent;
}

// The adapter is unplugged while the screen polls: the port is not ready,
// as the status line and the port alert say; once a device is back at the
// same path, polling goes on without a visit to the options.
TEST_F(SensorScreen, AnUnpluggedAdapterIsAPortNotReadyAndIsUsedAgainWhenBack)
{
    const std::string link = folder.file("adapter");
    sim = std::make_unique<e2e::Simulator>();
    ASSERT_TRUE(sim->start(folder.path, {"--link", link}));
    open_on(link);

    std::unique_ptr<e2e::Simulator> second;
    std::string status_after_ignore;
    int phase = 0; // 0 polling, 1 unplugged, 2 after "&Ignorar", 3 plugged in again
    int passes_after_ignore = 0;
    ScreenRun run;
    run.timeout_ms = 40000;
    run.answer = [&](const std::vector<std::string> &) {
        phase = 2;
        return 'i';
    };
    run.step = [&] {
        if (phase == 0 && sensor_poll_status().device_responding &&
            obd_requests(*sim).size() > ROWS_PER_PAGE) {
            sim->process.kill_now();
            phase = 1;
        } else if (phase == 2) {
            // Once the status line has had its idle message.
            if (++passes_after_ignore < 3)
                return false;
            status_after_ignore = text_of(SENSOR_PORT_STATUS);
            second = std::make_unique<e2e::Simulator>();
            if (!second->start(folder.path, {"--link", link}))
                return true;
            phase = 3;
        } else if (phase == 3) {
            return com_port.status == PORT_READY && obd_requests(*second).size() >= 3 &&
                   sensor_poll_status().device_responding;
        }
        return false;
    };
    run_sensor_screen(run);
    ASSERT_FALSE(run.timed_out) << "phase " << phase;
    ASSERT_EQ(1u, run.alerts.size());
    EXPECT_EQ((std::vector<std::string>{"No esta listo el puerto.",
                                        "Favor de checar que se ha especificado el puerto correcto",
                                        "y que no hay otra aplicación usandolo", "&Configurar Puerto",
                                        "&Ignorar"}),
              run.alerts[0]);
    EXPECT_EQ(" COM1 no puede ser abierto", status_after_ignore);
    ASSERT_TRUE(second);
    EXPECT_EQ(PORT_READY, com_port.status);
}

TEST_F(SensorScreen, OnOffStatesComeFromAndGoToTheOptionsFile)
{
    start({}, "sensor5 = 0\n", false);
    std::string button5, button2_before, all_caption, value5;
    int button5_bg = -1, row5_disabled = 0;
    ScreenRun run;
    int passes = 0;
    run.step = [&] {
        if (++passes == 5) {
            button5 = text_of(ROW_BUTTON + 3 * 5);
            button5_bg = sensor_dialog[ROW_BUTTON + 3 * 5].bg;
            row5_disabled = sensor_dialog[ROW_VALUES + 3 * 5].flags & D_DISABLED;
            value5 = sensor_table[5].value_text;
            button2_before = text_of(ROW_BUTTON + 3 * 2);
            broadcast_dialog_message(MSG_TOGGLE_SENSOR, 2); // as a click on row 2's button does
        }
        if (passes == 10) {
            all_caption = text_of(SENSOR_TOGGLE_ALL);
            return true;
        }
        return false;
    };
    run_sensor_screen(run);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ("OFF", button5);
    EXPECT_EQ(COLOUR_BUTTON_2, button5_bg);
    EXPECT_TRUE(row5_disabled);
    EXPECT_EQ("sin monitorear", value5);
    EXPECT_EQ("ON", button2_before);
    EXPECT_EQ("All OFF", all_caption) << "some rows still on";

    // Written to the file when the screen closes.
    std::string file = read_file(folder.file("quorvane.cfg"));
    for (int row = 0; row < 72; row++) {
        SCOPED_TRACE(row);
        const bool off = row == 2 || row == 5;
        EXPECT_EQ(off ? 0 : -1, get_config_int("sensors", ("sensor" + std::to_string(row)).c_str(), 99));
        EXPECT_NE(std::string::npos,
                  file.find("sensor" + std::to_string(row) + " = " + (off ? "0" : "-1") + "\n"));
    }
}

TEST_F(SensorScreen, ChipResetButtonResetsTheChipAndTheScreenStays)
{
    start({});
    auto resets = [&] {
        auto c = sim->commands();
        return std::count(c.begin(), c.end(), "atz");
    };
    size_t requests_at_press = 0;
    ScreenRun run;
    run.step = [&] {
        if (requests_at_press == 0 && obd_requests(*sim).size() >= 3) {
            requests_at_press = obd_requests(*sim).size();
            press_key(KEY_R, 'r'); // "Chip &Reset"
        }
        // Polling goes on after the second reset, on the same screen.
        return requests_at_press > 0 && resets() == 2 &&
               obd_requests(*sim).size() >= requests_at_press + 5;
    };
    run_sensor_screen(run);
    ASSERT_FALSE(run.timed_out) << sim->read_transcript();
    EXPECT_TRUE(run.alerts.empty());
    EXPECT_EQ(2, resets()) << "one when the screen opened, one for the button";
}

// "Chip &Reset" while a reply is awaited: the chip is stopped cleanly at
// once instead of the window waiting for the reply.
TEST_F(SensorScreen, ChipResetWithAReplyPendingStopsTheRequest)
{
    start({"--latency", "2000"});
    auto resets = [&] {
        auto c = sim->commands();
        return std::count(c.begin(), c.end(), "atz");
    };
    bool pressed = false;
    ScreenRun run;
    run.step = [&] {
        if (!pressed && resets() == 1 && sensor_poll_status().awaiting_reply &&
            !obd_requests(*sim).empty()) {
            press_key(KEY_R, 'r'); // "Chip &Reset"
            pressed = true;
        }
        return pressed && resets() == 2 && !reset_popup_showing;
    };
    run_sensor_screen(run);
    ASSERT_FALSE(run.timed_out) << sim->read_transcript();
    const std::string transcript = sim->read_transcript();
    const size_t stopped = transcript.find("> STOPPED");
    ASSERT_NE(std::string::npos, stopped) << transcript;
    EXPECT_LT(stopped, transcript.rfind("< atz")) << "stopped before the reset: " << transcript;
    EXPECT_TRUE(replies_to(transcript, "11").empty()) << "the reply was not waited for: " << transcript;
}

TEST_F(SensorScreen, StatusLineWithoutAPort)
{
    start({}, "", false);
    std::string status;
    int dot = -1, passes = 0;
    ScreenRun run;
    run.step = [&] {
        if (++passes < 5)
            return false;
        status = text_of(SENSOR_PORT_STATUS);
        dot = getpixel(screen, 180 - 10, 25 + 7);
        return true;
    };
    run_sensor_screen(run);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(" COM1 no puede ser abierto", status);
    EXPECT_EQ(COLOUR_EMPHASIS, dot);
}

TEST_F(SensorScreen, AllOnAllOffFollowsTheRowsOfThePage)
{
    start({}, "", false);
    std::vector<std::string> captions;
    int off_after_all_off = -1;
    int passes = 0;
    ScreenRun run;
    run.step = [&] {
        passes++;
        if (passes == 3) {
            captions.push_back(text_of(SENSOR_TOGGLE_ALL));
            press_key(KEY_E, 'e'); // "All OFF"
        } else if (passes == 8) {
            captions.push_back(text_of(SENSOR_TOGGLE_ALL));
            off_after_all_off = rows_off_count;
            broadcast_dialog_message(MSG_TOGGLE_SENSOR, 4); // one row back on
        } else if (passes == 12) {
            captions.push_back(text_of(SENSOR_TOGGLE_ALL));
            press_key(KEY_E, 'e'); // "All ON"
        } else if (passes == 16) {
            captions.push_back(text_of(SENSOR_TOGGLE_ALL));
            return true;
        }
        return false;
    };
    run_sensor_screen(run);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ((std::vector<std::string>{"All OFF", "All ON", "All ON", "All OFF"}), captions);
    EXPECT_EQ(ROWS_PER_PAGE, off_after_all_off);
    EXPECT_EQ(0, rows_off_count);
    for (int row = 0; row < ROWS_PER_PAGE; row++)
        EXPECT_NE(0, sensor_table[row].enabled) << row;
}

TEST_F(SensorScreen, PageKeysMoveBetweenTheEightPagesAndPollTheNewPage)
{
    start({});
    struct Seen {
        std::string page;
        bool previous_disabled, next_disabled;
    };
    std::vector<Seen> seen;
    auto look = [&] {
        seen.push_back({text_of(SENSOR_PAGE_NUMBER),
                        (sensor_dialog[SENSOR_PREVIOUS_PAGE].flags & D_DISABLED) != 0,
                        (sensor_dialog[SENSOR_NEXT_PAGE].flags & D_DISABLED) != 0});
    };
    size_t requests_before_page_2 = 0;
    int phase = 0, passes = 0;
    ScreenRun run;
    run.step = [&] {
        passes++;
        switch (phase) {
        case 0: // opened, polling page 1
            if (obd_requests(*sim).size() < 3)
                return false;
            look();
            press_key(KEY_PGUP, 0); // nothing before page 1
            passes = 0;
            phase = 1;
            return false;
        case 1:
            if (passes < 5)
                return false;
            look();
            requests_before_page_2 = obd_requests(*sim).size();
            press_key(KEY_PGDN, 0);
            passes = 0;
            phase = 2;
            return false;
        case 2:
            if (passes < 5 || obd_requests(*sim).size() < requests_before_page_2 + 4)
                return false;
            look();
            for (int i = 0; i < 7; i++)
                press_key(KEY_PGDN, 0);
            passes = 0;
            phase = 3;
            return false;
        default:
            if (passes < 40)
                return false;
            look();
            return true;
        }
    };
    run_sensor_screen(run);
    ASSERT_FALSE(run.timed_out) << sim->read_transcript();
    ASSERT_EQ(4u, seen.size());
    EXPECT_EQ("1 of 8", seen[0].page);
    EXPECT_TRUE(seen[0].previous_disabled);
    EXPECT_FALSE(seen[0].next_disabled);
    EXPECT_EQ("1 of 8", seen[1].page);
    EXPECT_EQ("2 of 8", seen[2].page);
    EXPECT_FALSE(seen[2].previous_disabled);
    EXPECT_FALSE(seen[2].next_disabled);
    EXPECT_EQ("8 of 8", seen[3].page);
    EXPECT_FALSE(seen[3].previous_disabled);
    EXPECT_TRUE(seen[3].next_disabled);

    // Page 2 is polled from its first row on, in table order. One request of
    // page 1 may still have been on its way, and on a loaded machine the
    // simulator's transcript can lag the wire by a request more; page 1 going
    // on being polled would show many more.
    std::vector<std::string> requests = obd_requests(*sim);
    size_t first = requests_before_page_2;
    while (first < requests.size() && requests[first] != page_commands(1)[0])
        first++;
    EXPECT_LE(first, requests_before_page_2 + 3);
    ASSERT_GE(requests.size(), first + 4);
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(page_commands(1)[i % page_commands(1).size()], requests[first + i]) << i;
}

// "<name>: <digits>.<two digits>Hz": never "N/A", "inf" or "nan".
bool is_rate_text(const std::string &text, const std::string &name)
{
    const std::string head = name + ": ", tail = "Hz";
    if (text.size() < head.size() + tail.size() + 4 || text.compare(0, head.size(), head) != 0 ||
        text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    std::string number = text.substr(head.size(), text.size() - head.size() - tail.size());
    size_t point = number.find('.');
    return point != std::string::npos && point > 0 && number.size() - point == 3 &&
           number.find_first_not_of("0123456789.") == std::string::npos &&
           number.find('.', point + 1) == std::string::npos;
}

TEST_F(SensorScreen, RateReadoutsShowFiniteRates)
{
    start({});
    std::string instant, average;
    ScreenRun run;
    run.step = [&] {
        instant = text_of(SENSOR_INSTANT_RATE);
        average = text_of(SENSOR_AVERAGE_RATE);
        return obd_requests(*sim).size() >= 3 * ROWS_PER_PAGE;
    };
    run_sensor_screen(run);
    ASSERT_FALSE(run.timed_out);
    EXPECT_TRUE(is_rate_text(instant, "Instantaneo")) << instant;
    EXPECT_TRUE(is_rate_text(average, "Promedio")) << average;
    EXPECT_GT(sensor_average_rate(), 0.0f);
}

// Rate arithmetic on the monotonic clock. No time since the last decoded
// reply leaves the rates as they were instead of dividing by zero, and the
// figures are not bound to a timer's ticks: replies 2 ms apart read 500 Hz.
TEST(RefreshRates, ReciprocalOfTheIntervalAndAnAverageOverTheActiveRows)
{
    start_gui_for_tests();
    rows_on_page = 3;
    rows_off_count = 1;
    sensor_poll_page_changed();
    const Clock::time_point t0 = Clock::now();
    auto at = [t0](int ms) { return t0 + std::chrono::milliseconds(ms); };
    struct Step {
        int event, ms;
        float instant, average;
    } steps[] = {
        {RATE_EVENT_DATA, 0, 0, 0},      // starts the clock
        {RATE_EVENT_DATA, 0, 0, 0},      // no time: nothing to tell
        {RATE_EVENT_DATA, 100, 10, 0},   // first sample of two
        {RATE_EVENT_ERROR, 350, 4, 0},   // second sample; an error keeps the clock
        {RATE_EVENT_DATA, 600, 2, 7},    // renews the average: (10 + 4) / 2
        {RATE_EVENT_DATA, 602, 500, 7},  // faster than a 10 ms tick can tell
        {RATE_EVENT_DATA, 605, 1000.0f / 3, 7},
        {RATE_EVENT_DATA, 606, 1000, (500 + 1000.0f / 3) / 2},
    };
    for (const Step &s : steps) {
        update_refresh_rates(s.event, at(s.ms));
        EXPECT_NEAR(s.instant, sensor_instant_rate(), 0.01) << s.ms;
        EXPECT_NEAR(s.average, sensor_average_rate(), 0.01) << s.ms;
        EXPECT_TRUE(std::isfinite(sensor_instant_rate()) && std::isfinite(sensor_average_rate()));
    }
}

} // namespace

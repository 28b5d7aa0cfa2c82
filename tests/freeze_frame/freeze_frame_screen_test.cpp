// The freeze-frame screen run in-process against obdsim: the requests of a
// read, the code and the values shown, a car without a frame, two units with
// frames, an interface that does not answer, closing during a read, and the
// Page keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "freeze_frame/frame_reader.h"
#include "freeze_frame/freeze_frame_screen.h"
#include "gui_test_support.h"
#include "harness.h"
#include "link/car_link.h"
#include "link/serial_port.h"
#include "settings/options.h"
#include "shell/shell.h"
#include "screen_run.h"
#include "support/temp_folder.h"
#include "trouble_codes/trouble_code_screen.h"

namespace {

using Clock = std::chrono::steady_clock;

const char NO_FRAME_LINE[] = "El veh\xED" "culo no tiene cuadro congelado guardado.";

void bind_options()
{
    load_options_file("quorvane.cfg");
}

bool is_at_command(const std::string &command)
{
    return command.size() >= 2 && (command[0] == 'a' || command[0] == 'A') &&
           (command[1] == 't' || command[1] == 'T');
}

using e2e::reply_lines;

// The data bytes after "42 PP 00" in the reply line of unit `unit` (headers on).
std::vector<int> frame_bytes(const std::vector<std::string> &lines, const std::string &unit)
{
    for (const std::string &line : lines) {
        std::istringstream in(line);
        std::string id, length;
        if (!(in >> id >> length) || id != unit)
            continue;
        std::vector<int> bytes;
        std::string byte;
        for (int n = std::stoi(length, nullptr, 16); n > 0 && in >> byte; n--)
            bytes.push_back(std::stoi(byte, nullptr, 16));
        if (bytes.size() >= 3)
            return std::vector<int>(bytes.begin() + 3, bytes.end());
    }
    return {};
}

struct Row {
    std::string label, value;
};

// What the screen shows on its current page.
std::vector<Row> page_rows()
{
    std::vector<Row> rows;
    const FrameUnit *unit = frame_unit(frame_shown_unit);
    for (int k = 0; k < FRAME_ROWS_PER_PAGE; k++) {
        int row = frame_row_at(frame_page * FRAME_ROWS_PER_PAGE + k);
        if (row < 0 || unit == nullptr)
            break;
        char value[SENSOR_VALUE_TEXT_SIZE];
        format_frame_value(unit->answers[sensor_pid(&sensor_table[row])], &sensor_table[row],
                           value, sizeof value);
        rows.push_back({sensor_table[row].label, value});
    }
    return rows;
}

bool read_ended()
{
    const FrameReaderStatus status = frame_reader_status();
    return status.codes_read && !status.reading;
}

void run_frame_screen(ScreenRun &run)
{
    run_screen(frame_dialog, show_freeze_frame_screen, run);
}

// What the screen showed once its first read had ended.
struct Seen {
    std::string heading, unit_text;
    std::vector<Row> rows; // of the first page
    int row_count = -1;
};

// Runs the screen until its read has ended, looks, and closes it.
Seen look_after_the_read(ScreenRun &run)
{
    Seen seen;
    run.step = [&] {
        if (!read_ended())
            return false;
        seen.heading = frame_heading();
        seen.unit_text = static_cast<const char *>(frame_dialog[FRAME_UNIT_TEXT].dp);
        seen.rows = page_rows();
        seen.row_count = frame_row_count();
        return true;
    };
    run_frame_screen(run);
    return seen;
}

class FreezeFrameScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_gui_for_tests();
        ASSERT_FALSE(folder.path.empty());
        system_of_measurements = MEASURE_METRIC;
        com_port.number = 0;
        e2e::copy_from_build("codes.dat", folder.path);
        std::snprintf(code_defs_file_name, sizeof code_defs_file_name, "codes.dat");
    }
    void TearDown() override
    {
        close_serial_port();
        set_config_data("", 0);
    }

    // Starts obdsim on COM1 and opens the port; the chip's echo goes off as
    // the main menu's chip reset leaves it, unless `echoing`.
    void start(const std::vector<std::string> &obdsim_options, bool echoing = false)
    {
        sim = std::make_unique<e2e::Simulator>();
        ASSERT_TRUE(sim->start(folder.path, obdsim_options));
        write_file(folder.file("quorvane.cfg"),
                   "version = 1.08\n[general]\nsystem_of_measurements = 0\n[comm]\n"
                   "comport_number = 0\ncom1_device = " + sim->tty + "\n");
        bind_options();
        ASSERT_EQ(open_serial_port(), 0);
        if (echoing)
            return;
        ASSERT_EQ(LINK_SENT, link_request("ate0", 0, 1100, LINK_AT_COMMAND));
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        int state = LINK_PENDING;
        while (state == LINK_PENDING && Clock::now() < deadline)
            state = link_poll();
        ASSERT_EQ(LINK_REPLIED, state);
    }

    static void write_file(const std::string &path, const std::string &text)
    {
        std::ofstream(path) << text;
    }

    TempFolder folder;
    std::unique_ptr<e2e::Simulator> sim;
};

TEST_F(FreezeFrameScreen, ShowsTheCodeAndTheFrameAsTheCarAnswered)
{
    start({"--codes", "P0300"});
    ScreenRun run;
    const Seen seen = look_after_the_read(run);
    ASSERT_FALSE(run.timed_out) << sim->read_transcript();
    EXPECT_TRUE(run.alerts.empty());
    const std::string transcript = sim->read_transcript();

    // The code with its definition from codes.dat.
    EXPECT_EQ(0u, seen.heading.find("P0300 Falla de encendido aleatoria")) << seen.heading;
    EXPECT_EQ("7E8 (1 de 1)", seen.unit_text);

    // The engine speed of the frame, as obdsim answered "020C00".
    std::vector<int> rpm = frame_bytes(reply_lines(transcript, "020C00"), "7E8");
    ASSERT_EQ(2u, rpm.size()) << transcript;
    bool shown = false;
    for (const Row &r : seen.rows)
        if (r.label == "Velocidad motor RPM:") {
            EXPECT_EQ(std::to_string((rpm[0] * 256 + rpm[1]) / 4) + " r/min", r.value);
            shown = true;
        }
    EXPECT_TRUE(shown);
    // Every row of the frame has its value.
    for (const Row &r : seen.rows)
        EXPECT_NE("N/A", r.value) << r.label;

    // The rows: the table's sensors whose PID the frame keeps (obdsim's
    // engine keeps every PID it answers live but 01), the first on top.
    ASSERT_EQ(static_cast<size_t>(FRAME_ROWS_PER_PAGE), seen.rows.size());

    // Headers on, the masks, the code, then every supported PID once with the
    // frame number, one at a time, and headers off at the end.
    std::vector<std::string> commands = sim->commands();
    ASSERT_GE(commands.size(), 5u);
    EXPECT_EQ("ate0", commands.front()); // the fixture's
    EXPECT_EQ("ath1", commands[1]);
    EXPECT_EQ("ath0", commands.back());
    std::vector<std::string> requests;
    for (const std::string &c : commands)
        if (!is_at_command(c))
            requests.push_back(c);
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ("020000", requests[0]);
    const auto code_request = std::find(requests.begin(), requests.end(), "020200");
    ASSERT_NE(code_request, requests.end());
    for (auto r = requests.begin(); r != code_request; ++r)
        EXPECT_EQ(0, std::stoi(r->substr(2, 2), nullptr, 16) % 0x20) << *r << " is no mask";
    const std::set<std::string> pids(code_request + 1, requests.end());
    EXPECT_EQ(pids.size(), static_cast<size_t>(requests.end() - code_request - 1)) << "each PID once";
    int rows_of_asked_pids = 0;
    for (const SensorEntry *e = sensor_table; e->formula != nullptr; e++) {
        char asked[8];
        std::snprintf(asked, sizeof asked, "02%02X00", sensor_pid(e));
        rows_of_asked_pids += pids.count(asked) ? 1 : 0;
    }
    EXPECT_EQ(rows_of_asked_pids, seen.row_count);
    for (const std::string &r : requests)
        EXPECT_TRUE(r.size() == 6 && r.compare(0, 2, "02") == 0 && r.compare(4, 2, "00") == 0) << r;
}

// A code that codes.dat does not define: the manufacturer text, as on the
// trouble-code screen.
TEST_F(FreezeFrameScreen, CodeOutsideTheDefinitionsGetsTheManufacturerText)
{
    start({"--codes", "P1ABC"});
    ScreenRun run;
    const Seen seen = look_after_the_read(run);
    ASSERT_FALSE(run.timed_out) << sim->read_transcript();
    EXPECT_EQ(std::string("P1ABC ") + manufacturer_code_text, seen.heading);
}

// A chip that still echoes: the link switches echo and headers off on the
// first reply, and the read puts headers back on and asks again.
TEST_F(FreezeFrameScreen, HeadersSwitchedOffDuringTheReadComeBackOn)
{
    start({"--codes", "P0300"}, true);
    ScreenRun run;
    const Seen seen = look_after_the_read(run);
    ASSERT_FALSE(run.timed_out) << sim->read_transcript();
    EXPECT_TRUE(run.alerts.empty());
    EXPECT_EQ(0u, seen.heading.find("P0300 ")) << seen.heading;
    ASSERT_EQ(static_cast<size_t>(FRAME_ROWS_PER_PAGE), seen.rows.size()) << sim->read_transcript();
    for (const Row &r : seen.rows)
        EXPECT_NE("N/A", r.value) << r.label;
    std::vector<std::string> commands = sim->commands();
    EXPECT_EQ(2, std::count(commands.begin(), commands.end(), "ath1")) << sim->read_transcript();
    EXPECT_EQ("ath0", commands.back());
}

// An ISO 9141-2 car: three header bytes and a checksum around each message.
TEST_F(FreezeFrameScreen, OlderProtocolsUnitsAreToldByTheirAddress)
{
    start({"--protocol", "legacy", "--codes", "P0300"});
    ScreenRun run;
    const Seen seen = look_after_the_read(run);
    ASSERT_FALSE(run.timed_out) << sim->read_transcript();
    EXPECT_TRUE(run.alerts.empty());
    EXPECT_EQ(0u, seen.heading.find("P0300 ")) << seen.heading;
    EXPECT_EQ("10 (1 de 1)", seen.unit_text);
    EXPECT_GT(seen.row_count, FRAME_ROWS_PER_PAGE);
    for (const Row &r : seen.rows)
        EXPECT_NE("N/A", r.value) << r.label;
}

TEST_F(FreezeFrameScreen, CarWithoutCodesHasNoFrame)
{
    start({});
    ScreenRun run;
    const Seen seen = look_after_the_read(run);
    ASSERT_FALSE(run.timed_out);
    EXPECT_TRUE(run.alerts.empty());
    EXPECT_EQ(NO_FRAME_LINE, seen.heading);
    EXPECT_EQ("", seen.unit_text);
    EXPECT_EQ(0, seen.row_count);
    EXPECT_EQ(0, frame_unit_count());
    EXPECT_EQ("ath0", sim->commands().back());
}

TEST_F(FreezeFrameScreen, EachUnitWithAFrameIsReadAndShownInTurn)
{
    start({"--ecus", "3", "--codes", "P0300,7E9:P0700"});
    std::string first_heading, second_heading, second_unit_text;
    std::vector<Row> second_rows;
    int pressed_at = -1;
    ScreenRun run;
    run.step = [&] {
        if (!read_ended())
            return false;
        if (pressed_at < 0) {
            first_heading = frame_heading();
            pressed_at = frame_shown_unit;
            press_key(KEY_U, 'u');
            return false;
        }
        if (frame_shown_unit == pressed_at)
            return false;
        second_heading = frame_heading();
        second_unit_text = static_cast<const char *>(frame_dialog[FRAME_UNIT_TEXT].dp);
        second_rows = page_rows();
        return true;
    };
    run_frame_screen(run);
    ASSERT_FALSE(run.timed_out) << sim->read_transcript();
    EXPECT_TRUE(run.alerts.empty());
    ASSERT_EQ(2, frame_unit_count());
    EXPECT_STREQ("7E8", frame_unit(0)->unit);
    EXPECT_STREQ("P0300", frame_unit(0)->code);
    EXPECT_STREQ("7E9", frame_unit(1)->unit);
    EXPECT_STREQ("P0700", frame_unit(1)->code);
    EXPECT_EQ(0u, first_heading.find("P0300 ")) << first_heading;
    EXPECT_EQ(0u, second_heading.find("P0700 ")) << second_heading;
    EXPECT_EQ("7E9 (2 de 2)", second_unit_text);

    // The transmission keeps the vehicle speed: its own answer, not the engine's.
    std::vector<int> speed = frame_bytes(reply_lines(sim->read_transcript(), "020D00"), "7E9");
    ASSERT_EQ(1u, speed.size());
    bool shown = false;
    for (const Row &r : second_rows)
        if (r.label == "Velocidad Veh\xED" "culo:") {
            EXPECT_EQ(std::to_string(speed[0]) + " km/h", r.value);
            shown = true;
        }
    EXPECT_TRUE(shown);
}

TEST_F(FreezeFrameScreen, SilentInterfaceEndsInTheNoResponseAlert)
{
    start({"--codes", "P0300", "--fault", "silent"});
    ScreenRun run;
    run.answer = [](const std::vector<std::string> &) { return 'o'; };
    run.step = [&] { return !run.alerts.empty() && !frame_reader_status().reading; };
    run_frame_screen(run);
    ASSERT_FALSE(run.timed_out) << sim->read_transcript();
    ASSERT_EQ(1u, run.alerts.size());
    EXPECT_EQ((std::vector<std::string>{"El dispositivo no responde.", "Checar que est\xE1 conectado",
                                        "y que los par\xE1metros del puerto sean correctos", "&OK",
                                        "&Configurar Puerto"}),
              run.alerts[0]);
    EXPECT_EQ(0, frame_unit_count());
    // The chip gets its headers back off before the screen is left.
    EXPECT_EQ("ath0", sim->commands().back());
}

// Error replies: retried within the link's budget, then the sensor screen's
// alert of the class; a bus error at once. The read then ends, headers off.
TEST_F(FreezeFrameScreen, ErrorRepliesRetryThenAlert)
{
    struct Case {
        const char *fault;
        size_t requests; // of "020000" before the alert
        const char *alert;
    } cases[] = {
        {"busbusy", 1 + LINK_RETRIES, "OBD Bus Ocupado: no se puede leer el sensor"},
        {"dataerror", 1 + LINK_RETRIES, "Data Error: ha habido una perdida de datos."},
        {"unknown", 1 + LINK_RETRIES, "Serial Link Error: checa la conexi\xF3n serial"},
        {"buserror", 1, "Bus Error: La trayectoria OBDII en cortocircuito con Vbatt o Tierra."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        start({"--codes", "P0300", "--fault", c.fault});
        ScreenRun run;
        run.step = [&] { return !run.alerts.empty() && !frame_reader_status().reading; };
        run_frame_screen(run);
        ASSERT_FALSE(run.timed_out) << sim->read_transcript();
        ASSERT_EQ(1u, run.alerts.size());
        EXPECT_EQ(c.alert, run.alerts[0].front());
        std::vector<std::string> commands = sim->commands();
        EXPECT_EQ(c.requests, static_cast<size_t>(std::count(commands.begin(), commands.end(), "020000")));
        EXPECT_EQ(0, std::count(commands.begin(), commands.end(), "020200"));
        EXPECT_EQ("ath0", commands.back());
        close_serial_port();
    }
}

TEST_F(FreezeFrameScreen, ClosingDuringAReadPutsHeadersBackOff)
{
    start({"--codes", "P0300", "--latency", "300"});
    ScreenRun run;
    run.step = [&] {
        const FrameReaderStatus status = frame_reader_status();
        return status.request != nullptr && std::string(status.request) == "020200";
    };
    run_frame_screen(run);
    ASSERT_FALSE(run.timed_out);
    EXPECT_TRUE(run.alerts.empty());
    EXPECT_FALSE(frame_reader_status().reading);
    // obdsim writes its transcript after it answers: wait for the line.
    std::vector<std::string> commands;
    e2e::eventually([&] {
        commands = sim->commands();
        return !commands.empty() && commands.back() == "ath0";
    });
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ("ath0", commands.back());
    for (const std::string &c : commands)
        EXPECT_NE("020C00", c);
}

TEST_F(FreezeFrameScreen, PageKeysTurnThePages)
{
    start({"--codes", "P0300"});
    // Page Up on the first page, Page Down to the last page and once more,
    // then Page Up: the keys stop at both ends.
    std::vector<int> pages;
    std::vector<std::string> numbers;
    std::vector<bool> previous_disabled, next_disabled;
    std::vector<int> keys;
    int page_count = 0;
    ScreenRun run;
    run.step = [&] {
        if (!read_ended() || keypressed())
            return false;
        if (keys.empty()) {
            page_count = (frame_row_count() + FRAME_ROWS_PER_PAGE - 1) / FRAME_ROWS_PER_PAGE;
            keys.push_back(KEY_PGUP);
            for (int i = 0; i < page_count; i++)
                keys.push_back(KEY_PGDN);
            keys.push_back(KEY_PGUP);
        }
        pages.push_back(frame_page);
        numbers.push_back(static_cast<const char *>(frame_dialog[FRAME_PAGE_NUMBER].dp));
        previous_disabled.push_back(frame_dialog[FRAME_PREVIOUS_PAGE].flags & D_DISABLED);
        next_disabled.push_back(frame_dialog[FRAME_NEXT_PAGE].flags & D_DISABLED);
        if (pages.size() > keys.size())
            return true;
        press_key(keys[pages.size() - 1], 0);
        return false;
    };
    run_frame_screen(run);
    ASSERT_FALSE(run.timed_out);
    ASSERT_GE(page_count, 2);
    std::vector<int> want_pages = {0, 0};
    for (int p = 1; p < page_count; p++)
        want_pages.push_back(p);
    want_pages.push_back(page_count - 1);
    want_pages.push_back(page_count - 2);
    EXPECT_EQ(want_pages, pages);
    for (size_t i = 0; i < pages.size() && i < want_pages.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(want_pages[i] == 0, previous_disabled[i]);
        EXPECT_EQ(want_pages[i] == page_count - 1, next_disabled[i]);
        EXPECT_EQ(std::to_string(want_pages[i] + 1) + " of " + std::to_string(page_count), numbers[i]);
    }
}

} // namespace

// The three test-result screens run in-process against obdsim: readiness
// with monitors not complete, a service 06 test that fails while its code is
// stored, every service 06 test in its unit (signed pressures too) on both
// CAN screens, pending codes on CAN and K-line, a car without service 06 and
// the oxygen-sensor tests of service 05. Values are checked against the bytes
// obdsim sent, read from its transcript.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gui_test_support.h"
#include "harness.h"
#include "link/car_link.h"
#include "link/serial_port.h"
#include "settings/options.h"
#include "shell/shell.h"
#include "support/temp_folder.h"
#include "test_results/results_screen_run.h"
#include "test_results/result_lines.h"
#include "test_results/result_reader.h"
#include "test_results/test_results_screen.h"
#include "trouble_codes/code_list.h"

namespace {

using Clock = std::chrono::steady_clock;

using results_screen_run::line_of;
using results_screen_run::row;
using results_screen_run::status_text;

using e2e::reply_lines;

// The bytes of a reply without headers, the frames of a CAN message joined:
// "00A", "0: 46 21 ...", "1: 00 00 ..." give 46 21 ... cut at the length.
std::vector<int> reply_bytes(const std::vector<std::string> &lines)
{
    // Bytes gather in reply order across every line; length stays -1 unless a CAN byte-count line
    // is seen, so K-line replies are never cut.
    std::vector<int> bytes;
    int length = -1;
    for (const std::string &line : lines) {
        std::string text = line;
        // A three-character token with no space is the CAN byte count in hex: "00A" sets length to
        // 10. A data byte has only two characters, so byte lines never match here.
        if (text.size() == 3 && text.find(' ') == std::string::npos) {
            length = std::stoi(text, nullptr, 16);
            continue;
        }
        // A CAN frame line starts with its index and a colon ("0: ", "1: "); the index is dropped
        // so only data bytes are parsed. K-line lines have no colon and are read whole.
        const size_t colon = text.find(':');
        if (colon != std::string::npos)
            text = text.substr(colon + 1);
        std::istringstream in(text);
        std::string byte;
        while (in >> byte)
            bytes.push_back(std::stoi(byte, nullptr, 16));
    }
    // The last CAN frame is padded; cutting to the stated count drops the padding. With "00A" and
    // frames of 6 and 7 bytes, 13 bytes are read and the first 10 kept.
    if (length >= 0 && static_cast<int>(bytes.size()) > length)
        bytes.resize(length);
    return bytes;
}

// Fixture for the obdsim tests: SetUp prepares the GUI, the code file and a closed port; start()
// must run before run(), which reads the simulator's transcript; TearDown resets link, port and
// codes whether or not the test got that far.
class TestResultsOnObdsim : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_gui_for_tests();
        ASSERT_FALSE(folder.path.empty());
        system_of_measurements = MEASURE_METRIC;
        // codes.dat is copied into the temp folder and named by its bare file name, so the
        // definitions the pending list shows come from this copy.
        e2e::copy_from_build("codes.dat", folder.path);
        std::snprintf(code_defs_file_name, sizeof code_defs_file_name, "codes.dat");
        position_mouse(0, 0);
        com_port.number = 0;
        // The port starts closed; start() opens it only after the options file has pointed port 0
        // at obdsim's terminal.
        com_port.status = PORT_NOT_OPEN;
    }

    void TearDown() override
    {
        link_reset();
        close_serial_port();
        free_trouble_codes();
        // Empties the configuration data so the next test does not start with the options bound in
        // start().
        set_config_data("", 0);
    }

    // Starts obdsim on COM1, opens the port and turns the chip's echo off as
    // the main menu's chip reset leaves it.
    void start(const std::vector<std::string> &obdsim_options)
    {
        // A fresh simulator per test, started in the temp folder with the case's options; the
        // ASSERT ends the test here if obdsim does not come up.
        sim = std::make_unique<e2e::Simulator>();
        ASSERT_TRUE(sim->start(folder.path, obdsim_options));
        // The options file names obdsim's terminal as port 0's device, so open_serial_port below
        // reaches the simulator.
        std::ofstream(folder.file("quorvane.cfg"))
            << "version = 1.08\n[general]\nsystem_of_measurements = 0\n[comm]\n"
               "comport_number = 0\ncom1_device = " + sim->tty + "\n";
        std::snprintf(options_file_name, FILE_NAME_SIZE, "%s", "quorvane.cfg");
        bind_options_file();
        ASSERT_EQ(open_serial_port(), 0);
        link_reset();
        // The request must be accepted as LINK_SENT before polling; the loop below then drives it
        // to a reply.
        ASSERT_EQ(LINK_SENT, link_request("ate0", 0, 1100, LINK_AT_COMMAND));
        // link_poll runs until the request leaves LINK_PENDING or five seconds pass; any other
        // end, including a request still pending at the deadline, fails the fixture before a
        // screen opens.
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        int state = LINK_PENDING;
        while (state == LINK_PENDING && Clock::now() < deadline)
            state = link_poll();
        ASSERT_EQ(LINK_REPLIED, state);
    }

    // Runs a screen until its read has ended, answering any alert with Enter;
    // then `inspect` runs inside the screen and Escape closes it.
    void run(void (*show)(), std::function<void(DIALOG *)> inspect)
    {
        // On failure obdsim's transcript is printed so the exchange that stalled the screen can be
        // read.
        EXPECT_TRUE(results_screen_run::run_results_screen(show, alerts, inspect)) << sim->read_transcript();
        // Alerts are answered with Enter so the run can finish, but any alert at all fails these
        // tests; the first line of the first one is printed.
        EXPECT_TRUE(alerts.empty()) << alerts.front().front();
    }

    // The transcript holds each request with obdsim's reply; the checks below take their expected
    // numbers from it.
    std::string transcript() const { return sim->read_transcript(); }

    TempFolder folder;
    std::unique_ptr<e2e::Simulator> sim;
    // Each alert shown during run() is appended as its lines of text.
    std::vector<std::vector<std::string>> alerts;
};

// ---- Readiness ---------------------------------------------------------------------------

struct ReadinessCase {
    const char *name;
    std::vector<std::string> options;
    const char *verdict;
    std::vector<std::string> incomplete; // the monitors shown "Incompleto"
};

// Each case starts obdsim with --not-ready naming the monitors it leaves incomplete; verdict is
// the expected status line and incomplete the rows expected to read "Incompleto". With none named
// the status says ready for inspection.
const ReadinessCase readiness_cases[] = {
    {"every_monitor_complete", {}, "Listo para verificaci\xF3n", {}},
    {"catalyst_and_evap_not_complete",
     {"--not-ready", "catalyst,evap"},
     "Falta completar: Catalizador, Sistema EVAP",
     {"Catalizador", "Sistema EVAP"}},
    {"oxygen_heater_and_egr_not_complete",
     {"--not-ready", "o2heater,egr"},
     "Falta completar: Calentador del sensor de ox\xEDgeno, Recirculaci\xF3n de gases (EGR)",
     {"Calentador del sensor de ox\xEDgeno", "Recirculaci\xF3n de gases (EGR)"}},
};

class Readiness : public TestResultsOnObdsim, public ::testing::WithParamInterface<ReadinessCase> {};

TEST_P(Readiness, TheVerdictNamesTheMonitorsNotComplete)
{
    start(GetParam().options);
    // GetParam() is static in WithParamInterface, so the capture-less lambda can still read the
    // case.
    run(show_non_continuous_monitors_screen, [](DIALOG *d) {
        EXPECT_EQ(status_text(d), GetParam().verdict);
        // The rows of unit 1 follow its heading directly; the loop below stops at the first line
        // that is not a row.
        const int unit = line_of("Unidad 1 (encendido por chispa)");
        ASSERT_GE(unit, 0);
        // obdsim's engine supports catalyst, EVAP, oxygen sensor and its
        // heater and EGR; the rest is said to be unsupported.
        const std::vector<std::string> supported = {"Catalizador", "Sistema EVAP", "Sensor de ox\xEDgeno",
                                                    "Calentador del sensor de ox\xEDgeno",
                                                    "Recirculaci\xF3n de gases (EGR)"};
        int rows = 0;
        for (int i = unit + 1; i < result_line_count && result_lines[i].kind == LINE_ROW; ++i, ++rows) {
            const std::vector<std::string> r = row(i);
            ASSERT_EQ(r.size(), 2u);
            const bool is_supported = std::count(supported.begin(), supported.end(), r[0]) > 0;
            const bool incomplete =
                std::count(GetParam().incomplete.begin(), GetParam().incomplete.end(), r[0]) > 0;
            // The state text checks support first: an unsupported monitor reads "No soportado"
            // whatever the case lists, then incomplete, then "Completo".
            EXPECT_EQ(r[1], !is_supported ? "No soportado" : incomplete ? "Incompleto" : "Completo") << r[0];
            // Tones go in another order: incomplete is alert, supported and complete is plain,
            // unsupported is dim.
            EXPECT_EQ(result_lines[i].tone, incomplete ? TONE_ALERT : is_supported ? TONE_PLAIN : TONE_DIM)
                << r[0];
        }
        // The count includes unsupported rows, so all eight monitors must be listed, not only the
        // five obdsim supports.
        EXPECT_EQ(rows, 8) << "the eight monitors of a spark engine";
    });
}

INSTANTIATE_TEST_SUITE_P(Obdsim, Readiness, ::testing::ValuesIn(readiness_cases),
                         [](const ::testing::TestParamInfo<ReadinessCase> &info) { return info.param.name; });

TEST_F(TestResultsOnObdsim, AContinuousMonitorNotCompleteIsIncomplete)
{
    // Only misfire is left not complete; no codes are given, so the status counts none stored or
    // pending.
    start({"--not-ready", "misfire"});
    run(show_continuous_monitors_screen, [](DIALOG *d) {
        EXPECT_EQ(status_text(d), "MIL apagada, 0 c\xF3" "digo(s) guardado(s), 0 pendiente(s)");
        const int unit = line_of("Unidad 1");
        ASSERT_GE(unit, 0);
        // Rows follow the unit heading in a fixed order: misfire, fuel system, components.
        EXPECT_EQ(row(unit + 1), (std::vector<std::string>{"Falla de encendido", "Incompleto"}));
        EXPECT_EQ(result_lines[unit + 1].tone, TONE_ALERT);
        EXPECT_EQ(row(unit + 2), (std::vector<std::string>{"Sistema de combustible", "Completo"}));
        EXPECT_EQ(row(unit + 3), (std::vector<std::string>{"Componentes integrales", "Completo"}));
    });
}

// ---- Service 06 ------------------------------------------------------------------------------

struct CatalystCase {
    const char *name;
    std::vector<std::string> options;
    const char *verdict;
};

// obdsim fails the catalyst's oxygen-storage test while P0420 is stored.
const CatalystCase catalyst_cases[] = {
    {"passing_without_a_code", {}, "Pasa"},
    {"failing_with_P0420_stored", {"--codes", "P0420"}, "Falla"},
};

class CatalystTest : public TestResultsOnObdsim, public ::testing::WithParamInterface<CatalystCase> {};

TEST_P(CatalystTest, ShowsTheValueAndLimitsTheCarSentAndItsVerdict)
{
    start(GetParam().options);
    std::vector<std::string> shown;
    // tone starts at TONE_DIM, which the final check never expects, and shown starts empty, so a
    // lambda that never ran fails both checks.
    LineTone tone = TONE_DIM;
    // The lambda only copies the row and tone out; bytes are compared after the screen closes,
    // when the transcript holds the whole exchange.
    run(show_non_continuous_monitors_screen, [&](DIALOG *) {
        const int catalyst = line_of("Catalizador banco 1");
        ASSERT_GE(catalyst, 0);
        // The line after the monitor heading holds the column titles; the catalyst's test row
        // follows it.
        EXPECT_EQ(row(catalyst + 1),
                  (std::vector<std::string>{"Prueba", "Valor", "M\xEDnimo", "M\xE1ximo", "Resultado"}));
        shown = row(catalyst + 2);
        tone = result_lines[catalyst + 2].tone;
    });
    // "46 21 80 24 VV VV NN NN XX XX": test 80, counts (scaling 24).
    const std::vector<int> bytes = reply_bytes(reply_lines(transcript(), "0621"));
    ASSERT_EQ(bytes.size(), 10u) << transcript();
    // The screen is expected to show plain counts only for scaling 24, so any other scaling stops
    // the test before the string comparison.
    ASSERT_EQ(bytes[3], 0x24);
    // Each number is two bytes, high first: "00 76" gives 118, "02 00" gives 512.
    const int value = bytes[4] * 256 + bytes[5];
    const int minimum = bytes[6] * 256 + bytes[7];
    const int maximum = bytes[8] * 256 + bytes[9];
    // The verdict is recomputed from obdsim's numbers with both limits inclusive.
    const bool passes = minimum <= value && value <= maximum;
    // Checks that obdsim itself sent a passing or failing result as the case expects, so a change
    // in obdsim shows here rather than as a screen fault.
    EXPECT_EQ(passes ? "Pasa" : "Falla", std::string(GetParam().verdict)) << "what obdsim sent";
    // The screen must show the raw value and limits as decimal integers, followed by the case's
    // verdict.
    EXPECT_EQ(shown, (std::vector<std::string>{"Prueba del fabricante 80", std::to_string(value),
                                               std::to_string(minimum), std::to_string(maximum),
                                               GetParam().verdict}));
    // A failing test row is drawn in the alert tone, a passing one plain.
    EXPECT_EQ(tone, passes ? TONE_PLAIN : TONE_ALERT);
}

INSTANTIATE_TEST_SUITE_P(Obdsim, CatalystTest, ::testing::ValuesIn(catalyst_cases),
                         [](const ::testing::TestParamInfo<CatalystCase> &info) { return info.param.name; });

// Every test row a screen shows, in order: the rows under column titles.
// Their values and verdicts, and the column titles, must be drawn whole,
// not cut at the next column or the table's edge.
std::vector<std::vector<std::string>> test_rows()
{
    std::vector<std::vector<std::string>> rows;
    // under_titles is set by a column-titles line and cleared by any other non-row line such as a
    // heading, so the readiness rows, which have no titles above them, are left out.
    bool under_titles = false;
    for (int i = 0; i < result_line_count; ++i) {
        if (result_lines[i].kind == LINE_COLUMNS) {
            under_titles = true;
            // Column 0 is not checked for fit; every later column of the titles must fit.
            for (int c = 1; c < LINE_COLUMN_COUNT; ++c)
                EXPECT_TRUE(result_column_fits(&result_lines[i], c)) << "cut: " << result_lines[i].column[c];
        } else if (result_lines[i].kind != LINE_ROW)
            under_titles = false;
        else if (under_titles) {
            // Rows are kept in screen order so they can be paired one to one with sent_tests.
            rows.push_back(row(i));
            for (int c = 1; c < LINE_COLUMN_COUNT; ++c)
                EXPECT_TRUE(result_column_fits(&result_lines[i], c)) << "cut: " << result_lines[i].column[c];
        }
    }
    return rows;
}

// A value of service 06 in the scalings obdsim uses, written independently
// of the program's table.
std::string scaled(int uasid, int raw)
{
    // text starts empty, so an unknown scaling returns "" after the failure is recorded.
    char text[32] = "";
    switch (uasid) {
    // Each case multiplies the raw count by its unit: raw 100 gives "12.200 mV" under 0x0A and
    // "0.100 V" under 0x0B.
    case 0x0A: std::snprintf(text, sizeof text, "%.3f mV", raw * 0.122); break;
    case 0x0B: std::snprintf(text, sizeof text, "%.3f V", raw * 0.001); break;
    case 0x10: std::snprintf(text, sizeof text, "%d ms", raw); break;
    case 0x24: std::snprintf(text, sizeof text, "%d", raw); break;
    // 0xFE values are signed: raw 0xFFFF is taken as -1 and written "-0.25 Pa", while 0x7FFF gives
    // "8191.75 Pa".
    case 0xFE: std::snprintf(text, sizeof text, "%.2f Pa", static_cast<int16_t>(raw) * 0.25); break;
    default: ADD_FAILURE() << "scaling " << uasid << " not known to the test";
    }
    return text;
}

// The value, minimum, maximum and verdict of every test obdsim sent for the
// monitor IDs the program asked for (the masks left out), in order.
std::vector<std::vector<std::string>> sent_tests(const e2e::Simulator &sim, bool (*wanted)(int mid))
{
    std::vector<std::vector<std::string>> tests;
    // Requests come from commands() in the order sent, and each reply is looked up in the
    // transcript.
    const std::string text = sim.read_transcript();
    for (const std::string &request : sim.commands()) {
        // Only four-character service 06 requests, "06" plus one monitor ID in hex, are read.
        if (request.size() != 4 || request.compare(0, 2, "06") != 0)
            continue;
        const int mid = std::stoi(request.substr(2), nullptr, 16);
        // IDs that are multiples of 0x20 (00, 20, 40...) are skipped as support masks; wanted then
        // drops the IDs the screen being checked does not show.
        if (mid % 0x20 == 0 || !wanted(mid))
            continue;
        const std::vector<int> bytes = reply_bytes(reply_lines(text, request));
        // A reply is 0x46 then nine bytes per test, so its size leaves one over when divided by
        // nine.
        EXPECT_EQ(bytes.size() % 9, 1u) << request << ": 46, then nine bytes a test";
        // k walks the records: bytes[k] is the monitor ID, k+1 the test ID, k+2 the scaling, then
        // value, minimum and maximum as big-endian pairs; a partial record at the end is not read.
        for (size_t k = 1; k + 9 <= bytes.size(); k += 9) {
            const int uasid = bytes[k + 2];
            const int value = bytes[k + 3] << 8 | bytes[k + 4];
            const int minimum = bytes[k + 5] << 8 | bytes[k + 6];
            const int maximum = bytes[k + 7] << 8 | bytes[k + 8];
            // Scalings 0x80 and above are compared as signed 16-bit numbers, the rest unsigned.
            const bool is_signed = uasid >= 0x80;
            auto number = [&](int raw) { return is_signed ? static_cast<int16_t>(raw) : raw; };
            // Signedness matters for the verdict: a raw minimum of 0xFFCE is -50 signed, so a
            // value of 10 passes; read unsigned it would be 65486 and the test would fail.
            const bool passes = number(minimum) <= number(value) && number(value) <= number(maximum);
            // Each test becomes value, minimum, maximum and verdict, the four columns after the
            // test name.
            tests.push_back({scaled(uasid, value), scaled(uasid, minimum), scaled(uasid, maximum),
                             passes ? "Pasa" : "Falla"});
        }
    }
    return tests;
}

struct MonitorScreenCase {
    const char *name;
    void (*show)();
    std::vector<std::string> options;
    bool (*wanted)(int mid);
    int failing; // tests obdsim fails with these codes
};

// wanted picks what each screen shows: the non-continuous screen every monitor ID, the oxygen
// screen only IDs 01 to 10.
const MonitorScreenCase monitor_screen_cases[] = {
    // Every monitor, the oxygen sensors' too. P0420 fails the catalyst, P0442
    // the EVAP 0.040" test (signed pascals).
    {"non_continuous", show_non_continuous_monitors_screen, {"--codes", "P0420,P0442"},
     [](int) { return true; }, 2},
    // P0133 slows both switch times of B1S1.
    {"oxygen_sensors_on_can", show_oxygen_sensors_screen, {"--codes", "P0133"},
     [](int mid) { return mid >= 0x01 && mid <= 0x10; }, 2},
};

class MonitorScreen : public TestResultsOnObdsim, public ::testing::WithParamInterface<MonitorScreenCase> {};

TEST_P(MonitorScreen, EveryTestTheCarSentIsShownInItsUnitWithItsVerdict)
{
    start(GetParam().options);
    std::vector<std::vector<std::string>> shown;
    run(GetParam().show, [&](DIALOG *) { shown = test_rows(); });
    // Computed after run() so the transcript holds every reply the screen received.
    const std::vector<std::vector<std::string>> tests = sent_tests(*sim, GetParam().wanted);
    ASSERT_FALSE(tests.empty()) << transcript();
    // Counts must match: a test the screen drops or adds would shift every later pairing.
    ASSERT_EQ(shown.size(), tests.size());
    int failing = 0;
    for (size_t i = 0; i < tests.size(); ++i) {
        ASSERT_EQ(shown[i].size(), 5u);
        // The test name in column 0 is not compared; the other four columns must equal the text
        // built from obdsim's bytes.
        EXPECT_EQ(std::vector<std::string>(shown[i].begin() + 1, shown[i].end()), tests[i]) << shown[i][0];
        failing += tests[i][3] == "Falla";
    }
    // Failing verdicts are counted from obdsim's bytes, checking that the case's codes made obdsim
    // fail the expected number of tests.
    EXPECT_EQ(failing, GetParam().failing) << "what obdsim sent";
}

INSTANTIATE_TEST_SUITE_P(Obdsim, MonitorScreen, ::testing::ValuesIn(monitor_screen_cases),
                         [](const ::testing::TestParamInfo<MonitorScreenCase> &info) { return info.param.name; });

// ---- Pending codes ---------------------------------------------------------------------------

struct PendingCase {
    const char *name;
    std::vector<std::string> options;
    std::vector<std::string> codes; // as the list shows them, sorted
};

const PendingCase pending_cases[] = {
    // Two units on CAN; the engine's three codes take two frames.
    {"can_two_units",
     {"--ecus", "2", "--pending", "P0171,P0300,P0420,7E9:P0700"},
     {"P0171", "P0300", "P0420", "P0700"}},
    // The K-line layout: three codes a frame, the fourth in a second frame.
    {"kline", {"--protocol", "legacy", "--pending", "P0171,P0300,P0420,P0133"},
     {"P0133", "P0171", "P0300", "P0420"}},
};

class PendingCodes : public TestResultsOnObdsim, public ::testing::WithParamInterface<PendingCase> {};

TEST_P(PendingCodes, EveryPendingCodeIsListedWithItsDefinition)
{
    start(GetParam().options);
    // Pending codes are shown on the continuous monitors screen.
    run(show_continuous_monitors_screen, [](DIALOG *d) {
        const std::string count = std::to_string(GetParam().codes.size());
        EXPECT_EQ(status_text(d), "MIL apagada, 0 c\xF3" "digo(s) guardado(s), " + count + " pendiente(s)");
        int size = 0;
        // Index -1 asks the list getter only for its size, as Allegro list getters do; later calls
        // pass the same size pointer.
        pending_list_getter(-1, &size);
        std::vector<std::string> listed;
        for (int i = 0; i < size; ++i)
            listed.emplace_back(pending_list_getter(i, &size));
        // Sorted before comparing, so only the set of codes is checked, not the screen's order;
        // the case lists are already sorted.
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, GetParam().codes);
        // The definition field must be non-empty, which means codes.dat supplied a text for the
        // selected code.
        const char *definition = static_cast<const char *>(d[RESULTS_PENDING_DEFINITION].dp);
        ASSERT_NE(definition, nullptr);
        EXPECT_STRNE(definition, "") << "the first code's definition from codes.dat";
    });
}

INSTANTIATE_TEST_SUITE_P(Obdsim, PendingCodes, ::testing::ValuesIn(pending_cases),
                         [](const ::testing::TestParamInfo<PendingCase> &info) { return info.param.name; });

// ---- A car without service 06 -------------------------------------------------------------------

// obdsim answers service 06 on CAN only: its K-line car has none.
TEST_F(TestResultsOnObdsim, AKLineCarWithoutServiceSixSaysSo)
{
    start({"--protocol", "legacy", "--not-ready", "evap"});
    run(show_non_continuous_monitors_screen, [](DIALOG *d) {
        // The readiness verdict still comes from service 01 even though service 06 is absent.
        EXPECT_EQ(status_text(d), "Falta completar: Sistema EVAP") << "the readiness is still shown";
        EXPECT_GE(line_of("El veh\xED" "culo no informa resultados de pruebas a bordo (modo 6)."), 0);
        // No column titles means no test table was drawn.
        EXPECT_LT(line_of("Prueba"), 0) << "no test shown";
        // No line may carry the heading used for older-layout service 06 tests either.
        for (int i = 0; i < result_line_count; ++i)
            EXPECT_EQ(std::string(result_lines[i].column[0]).find("Pruebas del modo 6"), std::string::npos);
    });
    const std::vector<std::string> sent = sim->commands();
    // The mask request is sent once and is the last command: with no reply the read neither
    // retries nor asks for any monitor.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "0600"), 1);
    EXPECT_EQ(sent.back(), "0600") << "nothing asked after the masks went unanswered";
}

// ---- Service 05 -----------------------------------------------------------------------------------

TEST_F(TestResultsOnObdsim, OxygenSensorTestsOfServiceFiveOnKLineWithTheirLimits)
{
    // A stored P0133 (slow response of B1S1) makes its switch times fail.
    start({"--protocol", "legacy", "--codes", "P0133"});
    // One list of rows per sensor, filled inside the screen and checked after it closes.
    std::vector<std::vector<std::string>> shown[2];
    std::string status;
    run(show_oxygen_sensors_screen, [&](DIALOG *d) {
        status = status_text(d);
        const char *sensors[2] = {"Sensor de ox\xEDgeno B1S1", "Sensor de ox\xEDgeno B1S2"};
        for (int s = 0; s < 2; ++s) {
            const int heading = line_of(sensors[s]);
            ASSERT_GE(heading, 0) << sensors[s];
            // Starts two lines under the heading, skipping the column titles, and stops at the
            // first line that is not a row.
            for (int i = heading + 2; i < result_line_count && result_lines[i].kind == LINE_ROW; ++i)
                shown[s].push_back(row(i));
        }
    });
    const std::string text = transcript();
    int failing = 0;
    for (int s = 0; s < 2; ++s) {
        ASSERT_EQ(shown[s].size(), 10u) << "test IDs 01 to 0A of sensor " << s + 1;
        for (int tid = 1; tid <= 10; ++tid) {
            char request[8];
            // Uppercase hex matches the requests as obdsim's transcript records them: test 5 of
            // sensor 2 is "050502".
            std::snprintf(request, sizeof request, "05%02X%02X", tid, s + 1);
            // "45 TT SS VV NN XX"
            const std::vector<int> bytes = reply_bytes(reply_lines(text, request));
            ASSERT_EQ(bytes.size(), 6u) << request << "\n" << text;
            // Each number is a single byte; with the layout above, bytes[3] is the value, bytes[4]
            // the minimum and bytes[5] the maximum, both limits inclusive.
            const bool passes = bytes[4] <= bytes[3] && bytes[3] <= bytes[5];
            failing += !passes;
            const std::vector<std::string> &r = shown[s][tid - 1];
            ASSERT_EQ(r.size(), 5u) << request;
            EXPECT_EQ(r[4], passes ? "Pasa" : "Falla") << request;
            // Volts in 5 mV (test IDs 01 to 04, 07, 08), switch times in 4 ms.
            char value[3][16];
            // Test IDs 09 and 0A get no expected text, so only their verdict is compared.
            for (int k = 0; k < 3; ++k) {
                if (tid <= 4 || tid == 7 || tid == 8)
                    std::snprintf(value[k], sizeof value[k], "%.3f V", bytes[3 + k] * 0.005);
                else if (tid == 5 || tid == 6)
                    std::snprintf(value[k], sizeof value[k], "%.3f s", bytes[3 + k] * 0.004);
                else
                    value[k][0] = '\0';
            }
            if (value[0][0]) {
                EXPECT_EQ(r[1], value[0]) << request;
                EXPECT_EQ(r[2], value[1]) << request;
                EXPECT_EQ(r[3], value[2]) << request;
            }
        }
    }
    // At least one test must fail, proving obdsim's P0133 reached the screen.
    EXPECT_GT(failing, 0) << "P0133 fails a test of B1S1";
    // Twenty tests, ten for each of two sensors; passes and fails are both derived from obdsim's
    // bytes.
    EXPECT_EQ(status, std::to_string(20) + " prueba(s): " + std::to_string(20 - failing) + " pasa(n), " +
                          std::to_string(failing) + " falla(n)");
}

} // namespace

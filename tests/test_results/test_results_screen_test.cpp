// The three test-result screens run in-process against a scripted interface
// and car: readiness with monitors not complete, pending codes on CAN and
// K-line, service 06 passing and failing, a car without service 06, the
// older K-line layout, service 05, paging, and the alerts of a read that
// cannot be made.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gui_test_support.h"
#include "harness.h"
#include "link/car_link.h"
#include "link/serial_port.h"
#include "support/scripted_car.h"
#include "test_results/result_cars.h"
#include "shell/shell.h"
#include "support/temp_folder.h"
#include "test_results/results_screen_run.h"
#include "test_results/result_reader.h"
#include "test_results/test_results_screen.h"
#include "trouble_codes/code_list.h"

namespace {

using results_screen_run::line_of;
using results_screen_run::row;
using results_screen_run::status_text;

// Fixture for scripted cars: connect() turns a script of command-to-reply pairs into the serial
// device, so each test controls every reply and can check the exact commands the screen sent.
class TestResultsScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_gui_for_tests();
        ASSERT_FALSE(folder.path.empty());
        // Points the configuration at a file in this test's temp folder.
        set_config_file((folder.path + "/quorvane.cfg").c_str());
        e2e::copy_from_build("codes.dat", folder.path);
        std::snprintf(code_defs_file_name, sizeof code_defs_file_name, "codes.dat");
        position_mouse(0, 0);
        com_port.number = 0;
        // The port stays closed until connect() opens it on the scripted car's device.
        com_port.status = PORT_NOT_OPEN;
    }

    void TearDown() override
    {
        link_reset();
        close_serial_port();
        free_trouble_codes();
    }

    void connect(ScriptedCar::Script script)
    {
        car = std::make_unique<ScriptedCar>(std::move(script));
        // The scripted car must be up before its device path is handed to port 0.
        ASSERT_TRUE(car->ok());
        set_serial_device(0, car->device().c_str());
        ASSERT_EQ(open_serial_port(), 0);
        // Clears link state before the screen makes its first request.
        link_reset();
    }

    // Runs a screen until its read has ended, answering every alert with
    // `answer` (Enter by default); then `inspect` runs inside the screen,
    // once what it shows has been drawn, and Escape closes it.
    void run(void (*show)(), std::function<void(DIALOG *)> inspect = nullptr, int answer = KEY_ENTER)
    {
        // answer lets a test reply to an alert with something other than Enter, as the port test
        // does with KEY_I.
        EXPECT_TRUE(results_screen_run::run_results_screen(show, alerts, inspect, answer));
    }

    // The commands the screen sent.
    std::vector<std::string> commands() const { return car->commands(); }

    // Saves what the screen shows for review.
    static void screenshot(const std::string &name)
    {
        // Called inside an inspect lambda, while the screen is drawn; the BMP is written with the
        // current palette, converted to PNG with ImageMagick's convert and then removed.
        PALETTE palette;
        get_palette(palette);
        const std::string bmp = e2e::screenshot_dir() + "/" + name + ".bmp";
        save_bitmap(bmp.c_str(), screen, palette);
        e2e::run("", "convert '" + bmp + "' '" + e2e::screenshot_dir() + "/" + name + ".png' && rm -f '" + bmp + "'");
    }

    TempFolder folder;
    std::unique_ptr<ScriptedCar> car;
    std::vector<std::vector<std::string>> alerts;
};

// ---- Monitoreo Continuo ------------------------------------------------------------

TEST_F(TestResultsScreen, ContinuousMonitorsOfEveryUnitAndThePendingCodesOnCan)
{
    // can_car() supplies the default replies; a test overrides only the commands it cares about.
    ScriptedCar::Script script = can_car();
    script["0101"] = "41 01 81 17 65 05 \r41 01 00 04 00 00 "; // misfire not complete
    connect(script);
    run(show_continuous_monitors_screen, [](DIALOG *d) {
        // One stored and three pending codes, with the MIL on, all come from the scripted replies.
        EXPECT_EQ(status_text(d), "MIL encendida, 1 c\xF3" "digo(s) guardado(s), 3 pendiente(s)");
        const int unit1 = line_of("Unidad 1");
        const int unit2 = line_of("Unidad 2");
        ASSERT_GE(unit1, 0);
        ASSERT_GT(unit2, unit1);
        // Unit 1's rows run misfire, fuel system, components, then the MIL and the stored-code
        // count.
        EXPECT_EQ(row(unit1 + 1), (std::vector<std::string>{"Falla de encendido", "Incompleto"}));
        EXPECT_EQ(result_lines[unit1 + 1].tone, TONE_ALERT);
        EXPECT_EQ(row(unit1 + 2), (std::vector<std::string>{"Sistema de combustible", "Completo"}));
        EXPECT_EQ(row(unit1 + 4), (std::vector<std::string>{"Luz MIL", "Encendida"}));
        EXPECT_EQ(row(unit1 + 5), (std::vector<std::string>{"C\xF3" "digos guardados", "1"}));
        // The second unit supports the components only: the rest is said, not zero.
        EXPECT_EQ(row(unit2 + 1), (std::vector<std::string>{"Falla de encendido", "No soportado"}));
        EXPECT_EQ(result_lines[unit2 + 1].tone, TONE_DIM);
        EXPECT_EQ(row(unit2 + 3), (std::vector<std::string>{"Componentes integrales", "Completo"}));

        // Index -1 only fills size; the three codes then come in the order the car sent them.
        int size = 0;
        pending_list_getter(-1, &size);
        ASSERT_EQ(size, 3);
        EXPECT_STREQ(pending_list_getter(0, &size), "P0171");
        EXPECT_STREQ(pending_list_getter(1, &size), "P0300");
        EXPECT_STREQ(pending_list_getter(2, &size), "P0420");
        const char *definition = static_cast<const char *>(d[RESULTS_PENDING_DEFINITION].dp);
        ASSERT_NE(definition, nullptr);
        EXPECT_STRNE(definition, "") << "the definition of P0171 from codes.dat";
        screenshot("test_results_continuous_in_process");
    });
    // This screen sends only the readiness request and the pending-codes request "07".
    EXPECT_EQ(commands(), (std::vector<std::string>{"0101", "07"}));
    EXPECT_TRUE(alerts.empty());
}

TEST_F(TestResultsScreen, PendingCodesInTheKLineLayout)
{
    connect(kline_car());
    run(show_continuous_monitors_screen, [](DIALOG *d) {
        EXPECT_EQ(status_text(d), "MIL apagada, 0 c\xF3" "digo(s) guardado(s), 1 pendiente(s)");
        int size = 0;
        pending_list_getter(-1, &size);
        ASSERT_EQ(size, 1);
        EXPECT_STREQ(pending_list_getter(0, &size), "P0133");
    });
}

TEST_F(TestResultsScreen, NoPendingCodesListsNone)
{
    ScriptedCar::Script script = can_car();
    // A reply of "47 00" carries no codes.
    script["07"] = "47 00 ";
    connect(script);
    run(show_continuous_monitors_screen, [](DIALOG *d) {
        EXPECT_EQ(status_text(d), "MIL encendida, 1 c\xF3" "digo(s) guardado(s), 0 pendiente(s)");
        // size starts at -1 so a getter that never sets it fails the check.
        int size = -1;
        pending_list_getter(-1, &size);
        EXPECT_EQ(size, 0);
        // With no code selected the definition field is an empty string, not null.
        EXPECT_STREQ(static_cast<const char *>(d[RESULTS_PENDING_DEFINITION].dp), "");
    });
}

// ---- Monitoreo No Continuo -------------------------------------------------------------

struct Mode06Case {
    const char *name;
    // The reply to "0621" in CAN layout: "00A" gives ten bytes; "00 76" is 118 and "02 00" is 512,
    // against limits "00 00" (0) and "01 2C" (300).
    const char *catalyst_answer;
    const char *value;
    const char *verdict;
    LineTone tone;
};

// A stored P0420 makes the catalyst's test fail: the car then reports 512.
const Mode06Case mode06_cases[] = {
    {"passing", "00A\r0: 46 21 80 24 00 76 \r1: 00 00 01 2C 00 00 00 ", "118", "Pasa", TONE_PLAIN},
    {"failing", "00A\r0: 46 21 80 24 02 00 \r1: 00 00 01 2C 00 00 00 ", "512", "Falla", TONE_ALERT},
};

class NonContinuousScreen : public TestResultsScreen, public ::testing::WithParamInterface<Mode06Case> {};

TEST_P(NonContinuousScreen, VerdictMonitorsAndTheTestsOfEveryMonitorOnCan)
{
    ScriptedCar::Script script = can_car();
    // Only the catalyst's reply differs between the cases.
    script["0621"] = GetParam().catalyst_answer;
    connect(script);
    run(show_non_continuous_monitors_screen, [](DIALOG *d) {
        EXPECT_EQ(status_text(d), "Falta completar: Catalizador, Sistema EVAP");
        const int unit1 = line_of("Unidad 1 (encendido por chispa)");
        ASSERT_GE(unit1, 0);
        EXPECT_EQ(row(unit1 + 1), (std::vector<std::string>{"Catalizador", "Incompleto"}));
        EXPECT_EQ(row(unit1 + 2), (std::vector<std::string>{"Catalizador calentado", "No soportado"}));
        EXPECT_EQ(row(unit1 + 6), (std::vector<std::string>{"Sensor de ox\xEDgeno", "Completo"}));
        // The transmission has none of these monitors: one line says so.
        const int unit2 = line_of("Unidad 2 (encendido por chispa)");
        // Unit 2's heading comes right after unit 1's heading and its eight monitor rows.
        ASSERT_EQ(unit2, unit1 + 9);
        // A row with one cell stands for the whole unit instead of eight "No soportado" rows.
        EXPECT_EQ(row(unit2 + 1), std::vector<std::string>{"No informa monitores no continuos"});
        EXPECT_EQ(result_lines[unit2 + 1].tone, TONE_DIM);

        const int catalyst = line_of("Catalizador banco 1");
        ASSERT_GE(catalyst, 0);
        EXPECT_EQ(row(catalyst + 1),
                  (std::vector<std::string>{"Prueba", "Valor", "M\xEDnimo", "M\xE1ximo", "Resultado"}));
        EXPECT_EQ(row(catalyst + 2), (std::vector<std::string>{"Prueba del fabricante 80", GetParam().value, "0",
                                                               "300", GetParam().verdict}));
        EXPECT_EQ(result_lines[catalyst + 2].tone, GetParam().tone);

        const int evap = line_of("Sistema EVAP (fuga 0.040\")");
        ASSERT_GE(evap, 0);
        // Signed pascals: -125.00 as the minimum and 8191.75, which is 32767 × 0.25, as the
        // maximum.
        EXPECT_EQ(row(evap + 2), (std::vector<std::string>{"Prueba del fabricante 80", "-50.00 Pa", "-125.00 Pa",
                                                           "8191.75 Pa", "Pasa"}));
        EXPECT_GE(line_of("Sensor de ox\xEDgeno B1S1"), 0);
        // One screenshot is enough, taken in the failing case.
        if (std::string(GetParam().name) == "failing")
            screenshot("test_results_non_continuous_in_process");
    });
    // Readiness, then "atdpn", then the masks 0600 and 0620, then each monitor ID that is read,
    // from low to high.
    EXPECT_EQ(commands(), (std::vector<std::string>{"0101", "atdpn", "0600", "0620", "0601", "0602", "0621",
                                                    "063b"}));
}

INSTANTIATE_TEST_SUITE_P(Catalyst, NonContinuousScreen, ::testing::ValuesIn(mode06_cases),
                         [](const ::testing::TestParamInfo<Mode06Case> &info) { return info.param.name; });

TEST_F(TestResultsScreen, EveryMonitorCompleteIsReadyForInspection)
{
    ScriptedCar::Script script = can_car();
    // No monitor left incomplete makes the status say ready for inspection.
    script["0101"] = "41 01 00 07 65 00 ";
    connect(script);
    run(show_non_continuous_monitors_screen,
        [](DIALOG *d) { EXPECT_EQ(status_text(d), "Listo para verificaci\xF3n"); });
}

TEST_F(TestResultsScreen, ServiceSixInTheOlderKLineLayout)
{
    ScriptedCar::Script script = kline_car();
    // Older-layout replies: the mask, then a test ID, a component byte, a value and one limit per
    // reply.
    script["0600"] = "46 00 C0 00 00 00 ";
    script["0601"] = "46 01 01 00 40 00 80 ";
    script["0602"] = "46 02 81 00 10 00 20 ";
    connect(script);
    run(show_non_continuous_monitors_screen, [](DIALOG *) {
        const int heading = line_of("Pruebas del modo 6 (sin escala normalizada)");
        ASSERT_GE(heading, 0);
        // Component byte 01 is shown as component 01 with a maximum: 64 under 128 passes.
        EXPECT_EQ(row(heading + 2),
                  (std::vector<std::string>{"Prueba 01, componente 01", "64", "m\xE1x. 128", "", "Pasa"}));
        // Component byte 81 is also shown as component 01, but with a minimum: 16 below 32 fails.
        EXPECT_EQ(row(heading + 3),
                  (std::vector<std::string>{"Prueba 02, componente 01", "16", "m\xEDn. 32", "", "Falla"}));
    });
    // In this layout only mask 0600 is asked, not 0620, before the two tests.
    EXPECT_EQ(commands(), (std::vector<std::string>{"0101", "atdpn", "0600", "0601", "0602"}));
}

// ---- Sensores de Oxigeno ---------------------------------------------------------------

TEST_F(TestResultsScreen, OxygenSensorTestsOfServiceFiveOnKLine)
{
    connect(kline_car());
    run(show_oxygen_sensors_screen, [](DIALOG *d) {
        // The ten service 05 tests of the single sensor, one failing.
        EXPECT_EQ(status_text(d), "10 prueba(s): 9 pasa(n), 1 falla(n)");
        const int sensor = line_of("Sensor de ox\xEDgeno B1S1");
        ASSERT_GE(sensor, 0);
        EXPECT_EQ(row(sensor + 2), (std::vector<std::string>{"Voltaje umbral de rico a pobre", "0.080 V",
                                                             "0.000 V", "1.200 V", "Pasa"}));
        // 0.272 s is over the 0.152 s maximum, so this row fails and is the one counted in the
        // status.
        EXPECT_EQ(row(sensor + 6), (std::vector<std::string>{"Tiempo de cambio de rico a pobre", "0.272 s",
                                                             "0.000 s", "0.152 s", "Falla"}));
        EXPECT_EQ(row(sensor + 11)[0], "Per\xEDodo del sensor");
        // Heading, titles and ten rows make twelve lines, and they end the results.
        EXPECT_EQ(result_line_count, sensor + 12) << "ten tests of one sensor";
        screenshot("test_results_oxygen_in_process");
    });
    // Readiness, "atdpn", the TID 00 request for sensor 01, the ten tests of sensor 01, then TID
    // 00 for sensors 02 to 08.
    std::vector<std::string> expected = {"0101", "atdpn", "050001"};
    for (int tid = 1; tid <= 10; ++tid) {
        char command[8];
        // Lowercase hex, as the scripted car records the screen's commands.
        std::snprintf(command, sizeof command, "05%02x01", tid);
        expected.emplace_back(command);
    }
    for (int sensor = 2; sensor <= 8; ++sensor) {
        char command[8];
        std::snprintf(command, sizeof command, "0500%02x", sensor);
        expected.emplace_back(command);
    }
    EXPECT_EQ(commands(), expected);
}

TEST_F(TestResultsScreen, OxygenSensorMonitorsOfServiceSixOnCan)
{
    connect(can_car());
    run(show_oxygen_sensors_screen, [](DIALOG *) {
        const int sensor = line_of("Sensor de ox\xEDgeno B1S1");
        ASSERT_GE(sensor, 0);
        EXPECT_EQ(row(sensor + 3), (std::vector<std::string>{"Tiempo de cambio de rico a pobre", "72 ms", "0 ms",
                                                             "150 ms", "Pasa"}));
        EXPECT_GE(line_of("Sensor de ox\xEDgeno B1S2"), 0);
        // The oxygen screen shows no catalyst table.
        EXPECT_LT(line_of("Catalizador banco 1"), 0) << "only the oxygen sensors";
    });
    // Only the masks 00 and 20 and monitor IDs 01 and 02 are asked; no catalyst or EVAP ID is
    // read.
    EXPECT_EQ(commands(), (std::vector<std::string>{"0101", "atdpn", "0600", "0620", "0601", "0602"}));
}

// ---- What the car does not report is said, not shown as zeros ----------------------------

struct UnsupportedCase {
    const char *name;
    bool kline;
    std::vector<std::string> unanswered; // commands the car answers with NO DATA
    void (*show)();
    const char *note;
    std::vector<std::string> commands;   // the read asks no further
};

const char *const no_monitors = "El veh\xED" "culo no informa el estado de sus monitores.";
const char *const no_service_6 = "El veh\xED" "culo no informa resultados de pruebas a bordo (modo 6).";

// Each case lists the commands up to the unanswered one; the read must stop there and show its
// note, with no alert.
const UnsupportedCase unsupported_cases[] = {
    {"can_car_without_service_6", false, {"0600"}, show_non_continuous_monitors_screen, no_service_6,
     {"0101", "atdpn", "0600"}},
    {"kline_car_without_service_6", true, {}, show_non_continuous_monitors_screen, no_service_6,
     {"0101", "atdpn", "0600"}},
    {"no_readiness", false, {"0101", "07"}, show_continuous_monitors_screen, no_monitors, {"0101", "07"}},
    {"no_oxygen_sensor_tests", true, {"050001"}, show_oxygen_sensors_screen,
     "El veh\xED" "culo no informa pruebas de los sensores de ox\xEDgeno (modo 5).",
     {"0101", "atdpn", "050001", "050002", "050003", "050004", "050005", "050006", "050007", "050008"}},
};

class Unsupported : public TestResultsScreen, public ::testing::WithParamInterface<UnsupportedCase> {};

TEST_P(Unsupported, TheScreenSaysWhatTheCarDoesNotReport)
{
    ScriptedCar::Script script = GetParam().kline ? kline_car() : can_car();
    // An erased command gets NO DATA from the scripted car, per unanswered's comment.
    for (const std::string &command : GetParam().unanswered)
        script.erase(command);
    connect(script);
    run(GetParam().show, [](DIALOG *) {
        EXPECT_GE(line_of(GetParam().note), 0);
        EXPECT_LT(line_of("Prueba"), 0) << "no test shown";
    });
    // The exact list proves the read asked nothing after the request that went unanswered.
    EXPECT_EQ(commands(), GetParam().commands);
    EXPECT_TRUE(alerts.empty());
}

INSTANTIATE_TEST_SUITE_P(Cars, Unsupported, ::testing::ValuesIn(unsupported_cases),
                         [](const ::testing::TestParamInfo<UnsupportedCase> &info) { return info.param.name; });

// ---- Pages ---------------------------------------------------------------------------------

TEST_F(TestResultsScreen, PageDownShowsTheRestOfTheResults)
{
    connect(can_car());
    run(show_non_continuous_monitors_screen, [](DIALOG *d) {
        // can_car's results must need more than one page for the paging below to be tested.
        ASSERT_GT(result_page_count(), 1);
        // Each monitor's heading stands with its column titles and first test.
        const int rows = result_rows_per_page();
        for (int i = 0; i < result_line_count; ++i) {
            if (result_lines[i].kind == LINE_HEADING) {
                // A heading at line i sits at position i % rows of its page and needs three lines
                // (heading, titles, first test): with 20 rows, a heading at 37 is at 17 and 17 + 3
                // fits, one at 38 would not.
                EXPECT_LE(i % rows + 3, rows) << result_lines[i].column[0] << " ends page " << i / rows + 1;
            }
        }
        // The first page of two is shown, with "previous" disabled.
        EXPECT_STREQ(static_cast<const char *>(d[RESULTS_PAGE_NUMBER].dp), "P\xE1gina 1 de 2");
        EXPECT_TRUE(d[RESULTS_PREVIOUS_PAGE].flags & D_DISABLED);
        // The keyboard object pages as the sensor screen's does.
        EXPECT_EQ(result_keyboard_proc(MSG_XCHAR, &d[RESULTS_KEYBOARD], KEY_PGDN << 8), D_USED_CHAR);
        // result_page counts from zero, so 1 is the second page.
        EXPECT_EQ(result_page, 1);
        EXPECT_STREQ(static_cast<const char *>(d[RESULTS_PAGE_NUMBER].dp), "P\xE1gina 2 de 2");
        EXPECT_TRUE(d[RESULTS_NEXT_PAGE].flags & D_DISABLED);
        EXPECT_FALSE(d[RESULTS_PREVIOUS_PAGE].flags & D_DISABLED);
        result_keyboard_proc(MSG_XCHAR, &d[RESULTS_KEYBOARD], KEY_PGDN << 8);
        // A second Page Down leaves the page at the last one.
        EXPECT_EQ(result_page, 1) << "no page after the last";
    });
}

// ---- Reads that cannot be made -----------------------------------------------------------------

TEST_F(TestResultsScreen, ACarThatDoesNotAnswerIsADeviceThatDoesNotRespond)
{
    ScriptedCar::Script script = can_car();
    // A null reply makes the scripted car give no answer at all.
    script["0101"] = nullptr;
    connect(script);
    run(show_non_continuous_monitors_screen, [](DIALOG *d) {
        // After the failed read the read button is enabled again.
        EXPECT_FALSE(d[RESULTS_READ].flags & D_DISABLED) << "\"&Leer\" is back on";
    });
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0][0], "Dispositivo no responde.");
}

TEST_F(TestResultsScreen, IgnitionOffHasItsOwnAlert)
{
    ScriptedCar::Script script = can_car();
    // The chip's reply when it cannot reach a car gets its own alert, not the one for a device
    // that does not respond.
    script["0101"] = "SEARCHING...\rUNABLE TO CONNECT";
    connect(script);
    run(show_continuous_monitors_screen);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0][0], "No se pudo conectar con el veh\xED" "culo.");
}

TEST_F(TestResultsScreen, APortThatIsNotOpenAsksAboutThePort)
{
    // A device path that does not exist, so the port cannot be opened.
    set_serial_device(0, (folder.path + "/no-such-device").c_str());
    com_port.status = PORT_IGNORED; // the screen asks again
    // The port alert is answered with KEY_I, and the status stays PORT_IGNORED afterwards.
    run(show_oxygen_sensors_screen, nullptr, KEY_I);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0][0], "El puerto no esta listo.");
    EXPECT_EQ(com_port.status, PORT_IGNORED);
}

} // namespace

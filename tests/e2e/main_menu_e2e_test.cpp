// The main menu through the real program: port watch and chip reset, exit,
// descriptions, options saved from the dialog, and the test-results pop-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>

#include "harness.h"
#include "palette.h"

using e2e::App;
using e2e::Simulator;

namespace {

// Centres of the menu's buttons, in window coordinates.
constexpr int button_x = 408 + 103;
constexpr int trouble_codes_y = 25 + 28;
constexpr int sensor_data_y = 87 + 28;
constexpr int test_results_y = 211 + 28;
constexpr int options_y = 273 + 28;
constexpr int about_y = 335 + 28;

// The description panel.
constexpr int panel_x = 115, panel_y = 283, panel_w = 260, panel_h = 147;

void pause_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string config_for(const std::string &device, int units = 0)
{
    return "version = 1.08\n[general]\nsystem_of_measurements = " + std::to_string(units) +
           "\ndisplay_mode = 1\n[comm]\ncomport_number = 0\ncom1_device = " + device +
           "\ncom2_device = " + device + "\n";
}

// Starts the simulator and the program talking to it, and waits for the
// automatic chip reset to finish.
void start_with_vehicle(App &app, Simulator &sim, int units = 0)
{
    ASSERT_TRUE(app.prepare(""));
    ASSERT_TRUE(sim.start(app.dir, {}));
    std::ofstream(app.dir + "/quorvane.cfg") << config_for(sim.tty, units);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(e2e::wait_for_chip_reset(app, sim)) << sim.read_transcript();
}

size_t count_of(const std::vector<std::string> &items, const std::string &item)
{
    return static_cast<size_t>(std::count(items.begin(), items.end(), item));
}

TEST(MainMenu, ResetsTheChipOncePerRun)
{
    App app;
    Simulator sim;
    start_with_vehicle(app, sim);
    std::string menu = app.screenshot("main_menu");
    EXPECT_EQ(App::pixel(menu, 5, 5), e2e::palette_rgb(1)) << "screen background";
    const std::string logo = App::pixel(menu, 25 + 29, 25 + 215);
    EXPECT_NE(logo, e2e::palette_rgb(1)) << "the logo strip";

    // Other screens and back: no second reset. On the way, pictures for
    // review: the lamps of the trouble-code screen, the turned logo of the
    // about screen.
    struct Visit {
        int y;
        const char *shot;
        int x, probe_y; // a point of the screen's picture
    } visits[] = {{trouble_codes_y, "trouble_code_lamps", 56 + 25, 390 + 15},
                  {about_y, "about_logo", 105 + 215, 25 + 29}};
    for (const Visit &v : visits) {
        app.click(button_x, v.y);
        // The other screen has no logo strip.
        EXPECT_TRUE(app.wait_for_pixel_change(25 + 29, 25 + 215, logo));
        std::string shot = app.screenshot(v.shot);
        EXPECT_NE(App::pixel(shot, v.x, v.probe_y), e2e::palette_rgb(1)) << v.shot;
        app.key("m");
        EXPECT_TRUE(app.wait_for_pixel(25 + 29, 25 + 215, logo));
        pause_ms(1000); // the chance for a second chip reset, which must not come
    }
    EXPECT_EQ(count_of(sim.commands(), "atz"), 1u) << sim.read_transcript();

    app.key("Escape");
    ASSERT_TRUE(app.wait_exit());
    EXPECT_EQ(app.process.exit_status, 0);
}

// A click or a tap that comes right after the pointer reached the button,
// on a menu that has been quiet for a while or that has just come back from a
// screen: every one opens the screen.
TEST(MainMenu, EveryClickAndTapOpensItsScreen)
{
    App app;
    Simulator sim;
    start_with_vehicle(app, sim);
    const std::string logo = App::pixel(app.screenshot("main_menu_before_clicks"), 25 + 29, 25 + 215);

    int opened = 0;
    const int presses = 24;
    for (int i = 0; i < presses; i++) {
        const bool tap = i % 2 == 0;
        const bool after_quiet = (i / 2) % 2 == 0;
        // From somewhere else on the menu, so that the press follows a motion.
        app.move(200, 200);
        if (after_quiet)
            pause_ms(600); // what this test is about: the menu waits longer once quiet for 250 ms
        app.press_at(button_x, trouble_codes_y, tap ? 0 : 150);
        // The trouble-code screen has no logo strip.
        if (app.wait_for_pixel_change(25 + 29, 25 + 215, logo, 8000)) {
            opened++;
        } else {
            ADD_FAILURE() << (tap ? "tap " : "held click ") << i << (after_quiet ? " after quiet" : " just after coming back")
                          << " opened nothing";
            continue;
        }
        app.key("m");
        ASSERT_TRUE(app.wait_for_pixel(25 + 29, 25 + 215, logo)) << "back on the menu";
    }
    EXPECT_EQ(opened, presses);

    app.key("Escape");
    ASSERT_TRUE(app.wait_exit());
}

TEST(MainMenu, PortAlertComesBackUntilIgnored)
{
    App app;
    ASSERT_TRUE(app.prepare(config_for("/dev/quorvane-missing")));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(e2e::wait_for_port_alert(app));
    std::string with_alert = app.screenshot("port_alert");
    app.key("i");
    // The menu's button shows again where the alert's box stood.
    ASSERT_TRUE(app.wait_for_pixel_change(505, 195, e2e::palette_rgb(1))) << "the alert closed";
    std::string after = app.dir + "/after.png";
    std::string later = app.dir + "/later.png";
    app.capture(after);
    pause_ms(1500); // the chance for the alert to come back, which it must not
    app.capture(later);

    // The alert sits in the middle of the screen.
    EXPECT_GT(e2e::differing_pixels(with_alert, after, 160, 190, 320, 100), 100);
    EXPECT_EQ(e2e::differing_pixels(after, later, 160, 190, 320, 100), 0) << "ignored for good";

    app.key("Escape");
    ASSERT_TRUE(app.wait_exit());
}

TEST(MainMenu, ExitAsksFirstEscapeDoesNot)
{
    {
        App app;
        Simulator sim;
        start_with_vehicle(app, sim);
        ASSERT_TRUE(app.wait_for_region_change(160, 190, 320, 100, [&] { app.key("x"); }));
        app.screenshot("exit_question");
        app.key("n");
        EXPECT_FALSE(app.wait_exit(1500)) << "No keeps the menu";
        ASSERT_TRUE(app.wait_for_region_change(160, 190, 320, 100, [&] { app.key("x"); }));
        app.key("s");
        ASSERT_TRUE(app.wait_exit());
        EXPECT_EQ(app.process.exit_status, 0);
        std::string log = app.log();
        EXPECT_NE(log.find("\nMain Menu Closed"), std::string::npos);
        EXPECT_EQ(log.substr(log.size() - 28), "\nShutting Down Allegro... OK");
    }
    {
        App app;
        Simulator sim;
        start_with_vehicle(app, sim);
        app.key("Escape");
        ASSERT_TRUE(app.wait_exit());
        EXPECT_EQ(app.process.exit_status, 0);
    }
}

TEST(MainMenu, DescriptionPanelFollowsTheMouseAndResetsAfterASubScreen)
{
    App app;
    Simulator sim;
    start_with_vehicle(app, sim);
    std::string shots = app.dir + "/";
    auto shoot = [&](const std::string &name) {
        std::string path = shots + name + ".png";
        app.capture(path);
        return path;
    };
    auto panel_diff = [&](const std::string &a, const std::string &b) {
        return e2e::differing_pixels(a, b, panel_x, panel_y, panel_w, panel_h);
    };

    app.move(10, 470);
    pause_ms(500); // the chance for a move off the buttons to change the panel, which it must not
    std::string initial = shoot("initial");
    ASSERT_TRUE(app.wait_for_region_change(panel_x, panel_y, panel_w, panel_h,
                                           [&] { app.move(button_x, sensor_data_y); }));
    std::string sensors = shoot("sensors");
    ASSERT_TRUE(app.wait_for_region_change(panel_x, panel_y, panel_w, panel_h,
                                           [&] { app.move(button_x, options_y); }));
    std::string options = shoot("options");
    EXPECT_GT(panel_diff(initial, sensors), 50);
    EXPECT_GT(panel_diff(sensors, options), 50);

    app.move(10, 470);
    pause_ms(500); // the chance for leaving the button to change the panel, which it must not
    EXPECT_EQ(panel_diff(options, shoot("left")), 0) << "leaving a button keeps its text";

    const std::string logo = App::pixel(initial, 25 + 29, 25 + 215);
    app.click(button_x, trouble_codes_y);
    ASSERT_TRUE(app.wait_for_pixel_change(25 + 29, 25 + 215, logo)) << "the trouble-code screen";
    app.key("m");
    ASSERT_TRUE(app.wait_for_pixel(25 + 29, 25 + 215, logo)) << "back on the menu";
    app.move(10, 470);
    pause_ms(500); // the chance for a move off the buttons to change the panel, which it must not
    EXPECT_EQ(panel_diff(initial, shoot("back")), 0) << "the default text is back";

    app.key("Escape");
    ASSERT_TRUE(app.wait_exit());
}

TEST(MainMenu, OptionsChosenWithTheMouseAreSaved)
{
    App app;
    Simulator sim;
    start_with_vehicle(app, sim, 0);
    app.click(button_x, options_y);
    // The options dialog, 231x376, centred.
    const int x0 = (640 - 231) / 2, y0 = (480 - 376) / 2;
    ASSERT_TRUE(app.wait_for_pixel(x0 + 6, y0 + 6, e2e::palette_rgb(126))) << "title bar";
    std::string dialog = app.screenshot("options_dialog");
    EXPECT_EQ(App::pixel(dialog, x0 + 6, y0 + 6), e2e::palette_rgb(126)) << "title bar";
    EXPECT_EQ(App::pixel(dialog, x0 + 200, y0 + 300), e2e::palette_rgb(55)) << "dialog body";

    // Each click moves the selection of its group.
    EXPECT_TRUE(app.wait_for_region_change(x0 + 40, y0 + 112, 100, 40,
                                           [&] { app.click(x0 + 48 + 5, y0 + 136 + 5); })); // COM2
    EXPECT_TRUE(app.wait_for_region_change(x0 + 40, y0 + 60, 100, 30,
                                           [&] { app.click(x0 + 48 + 5, y0 + 72 + 5); })); // US
    app.screenshot("options_dialog_chosen");
    app.key("s");
    ASSERT_TRUE(e2e::eventually([&] {
        std::string cfg = app.file("quorvane.cfg");
        return cfg.find("comport_number = 1") != std::string::npos &&
               cfg.find("system_of_measurements = 1") != std::string::npos;
    })) << app.file("quorvane.cfg");

    app.key("Escape");
    ASSERT_TRUE(app.wait_exit());
}

// The pop-up's items open their screens (test_results_e2e_test.cpp);
// "&Cerrar" closes it.
TEST(MainMenu, TestResultsPopUpOpensAndCloses)
{
    App app;
    Simulator sim;
    start_with_vehicle(app, sim);
    app.click(button_x, test_results_y);
    const int x0 = (640 - 248) / 2, y0 = (480 - 248) / 2;
    ASSERT_TRUE(app.wait_for_pixel(x0 + 6, y0 + 6, e2e::palette_rgb(126))) << "title bar";
    app.screenshot("test_results");

    app.key("c");
    EXPECT_TRUE(app.wait_for_pixel_change(x0 + 6, y0 + 6, e2e::palette_rgb(126))) << "closed";

    app.key("Escape");
    ASSERT_TRUE(app.wait_exit());
}

} // namespace

// The sensor screen through the real program: live values and rate readouts,
// rows switched off with the mouse and saved, Page Down, the no-response
// alert. Screenshots of each are kept for review.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "harness.h"
#include "palette.h"

using e2e::App;
using e2e::Simulator;

namespace {

// The main menu's "Datos de sensores" button.
constexpr int sensor_button_x = 408 + 103, sensor_button_y = 87 + 28;

// The sensor screen, in window coordinates.
constexpr int status_dot_x = 180 - 10, status_dot_y = 25 + 7;
constexpr int rates_x = 160, rates_y = 51, rates_w = 325, rates_h = 20;
constexpr int values_x = 95 + 253, values_w = 251; // the value column of the rows
constexpr int page_number_x = 300 - 36, page_number_y = 440, page_number_w = 72, page_number_h = 18;

constexpr int alert_probe_x = 135, alert_probe_y = 213; // inside row 3's frame, left of its label

int row_y(int k) { return 94 + 36 * k; }
int toggle_x() { return 45 + 22; }
int toggle_y(int k) { return 91 + 36 * k + 12; }

// The program on COM1 = obdsim (with `options`), on the sensor screen.
void open_sensor_screen(App &app, Simulator &sim, const std::vector<std::string> &options)
{
    ASSERT_TRUE(app.prepare(""));
    ASSERT_TRUE(sim.start(app.dir, options));
    std::ofstream(app.dir + "/quorvane.cfg")
        << "version = 1.08\n[general]\nsystem_of_measurements = 0\ndisplay_mode = 1\n[comm]\n"
           "comport_number = 0\ncom1_device = " << sim.tty << "\n";
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(e2e::wait_for_chip_reset(app, sim)) << sim.read_transcript();
    app.click(sensor_button_x, sensor_button_y);
    // The sensor screen's header panel replaces the menu's pictures.
    ASSERT_TRUE(app.wait_for_pixel(300, 22, e2e::palette_rgb(55)));
}

TEST(SensorScreenE2E, LiveValuesRowsSwitchedOffAndPaging)
{
    App app;
    Simulator sim;
    open_sensor_screen(app, sim, {});

    EXPECT_TRUE(app.wait_for_pixel(status_dot_x, status_dot_y, e2e::palette_rgb(99)))
        << "the interface answers";
    EXPECT_TRUE(app.wait_for_region_change(rates_x, rates_y, rates_w, rates_h))
        << "the rate readouts follow the replies";
    EXPECT_TRUE(app.wait_for_region_change(values_x, row_y(1), values_w, 24))
        << "engine speed changes";
    app.screenshot("sensor_screen_page1");

    // Rows 3 and 5 off with the mouse: their buttons turn to the "OFF" colour.
    for (int k : {3, 5}) {
        app.click(toggle_x(), toggle_y(k));
        EXPECT_TRUE(app.wait_for_pixel(toggle_x() - 18, toggle_y(k), e2e::palette_rgb(54))) << k;
    }
    app.screenshot("sensor_screen_rows_off");

    EXPECT_TRUE(app.wait_for_region_change(page_number_x, page_number_y, page_number_w, page_number_h,
                                           [&] { app.key("Next"); }))
        << "page 2";
    ASSERT_TRUE(e2e::eventually([&] {
        for (const std::string &c : sim.commands())
            if (c.compare(0, 4, "0106") == 0) // alone or with the page's other PIDs
                return true;
        return false;
    })) << "page 2 is polled";
    app.screenshot("sensor_screen_page2");
    EXPECT_TRUE(app.wait_for_region_change(page_number_x, page_number_y, page_number_w, page_number_h,
                                           [&] { app.key("Prior"); }))
        << "page 1 again";

    app.key("m"); // back to the menu: the states are written
    EXPECT_TRUE(e2e::eventually([&] {
        std::string cfg = app.file("quorvane.cfg");
        return cfg.find("sensor3 = 0\n") != std::string::npos &&
               cfg.find("sensor5 = 0\n") != std::string::npos &&
               cfg.find("sensor4 = -1\n") != std::string::npos;
    })) << app.file("quorvane.cfg");
    app.key("Escape");
    ASSERT_TRUE(app.wait_exit());
}

TEST(SensorScreenE2E, SilentInterfaceBringsTheNoResponseAlert)
{
    App app;
    Simulator sim;
    open_sensor_screen(app, sim, {"--fault", "silent"});
    EXPECT_TRUE(app.wait_for_pixel(status_dot_x, status_dot_y, e2e::palette_rgb(54)));
    EXPECT_TRUE(app.wait_for_pixel(alert_probe_x, alert_probe_y, e2e::palette_rgb(55)));
    // Four time-outs of 3.4 s, then the alert over the middle of the screen:
    // its box (background colour 1) covers row 3's frame (colour 55), which
    // the chip-reset pop-up (colour 55) does not change.
    ASSERT_TRUE(app.wait_for_pixel(alert_probe_x, alert_probe_y, e2e::palette_rgb(1), 30000));
    app.screenshot("sensor_screen_no_response");
    // The alert is open (it empties the key buffer as it opens): "&Ignorar"
    // closes it and row 3's frame shows again.
    app.key("i");
    EXPECT_TRUE(app.wait_for_pixel(alert_probe_x, alert_probe_y, e2e::palette_rgb(55))) << "the alert closed";
    app.key("m");
    EXPECT_TRUE(app.wait_for_pixel_change(300, 22, e2e::palette_rgb(55))) << "the menu's pictures";
    app.key("Escape");
    ASSERT_TRUE(app.wait_exit());
}

} // namespace

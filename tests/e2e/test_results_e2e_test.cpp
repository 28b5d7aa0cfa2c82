// The test-result screens through the real program: each opened from the
// "Resultados de Prueba" pop-up of the main menu, read from a scripted car,
// and kept as a screenshot for review.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "harness.h"
#include "palette.h"
#include "test_results/result_cars.h"

using e2e::App;

namespace {

// "&Leer": its caption is drawn in the disabled colour while a read runs.
constexpr int read_x = 25, read_y = 420, read_w = 110, read_h = 40;

// Pixels of palette colour `index` in a rectangle of a screenshot.
int pixels_of_colour(const std::string &png, int index, int x, int y, int w, int h)
{
    const std::string area = std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                             std::to_string(y);
    const std::string colour = "rgb(" + e2e::palette_rgb(index) + ")";
    const std::string out = e2e::run("", "convert '" + png + "' -crop " + area + " +repage -fill black +opaque '" +
                                             colour + "' -fill white -opaque '" + colour +
                                             "' -format '%[fx:int(mean*w*h+0.5)]' info:");
    try {
        return std::stoi(out);
    } catch (...) {
        return -1;
    }
}

bool sent(const ScriptedCar &car, const std::string &command)
{
    const std::vector<std::string> commands = car.commands();
    return std::find(commands.begin(), commands.end(), command) != commands.end();
}

struct ScreenCase {
    const char *key;          // the pop-up item's shortcut
    const char *last_request; // what the car is asked last
    const char *screenshot;
};

const ScreenCase screens[] = {
    {"t", "07", "test_results_continuous"},
    {"n", "063b", "test_results_non_continuous"},
    {"o", "0602", "test_results_oxygen"},
};

TEST(TestResults, TheThreeScreensFromTheMenuReadTheCar)
{
    ScriptedCar car(can_car());
    ASSERT_TRUE(car.ok());
    App app;
    ASSERT_TRUE(app.prepare(""));
    std::ofstream(app.dir + "/quorvane.cfg")
        << "version = 1.08\n[general]\nsystem_of_measurements = 0\ndisplay_mode = 1\n[comm]\n"
           "comport_number = 0\ncom1_device = " << car.device() << "\n";
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(e2e::eventually([&] { return sent(car, "atz"); }, 20000));

    for (const ScreenCase &screen : screens) {
        SCOPED_TRACE(screen.screenshot);
        // The menu is back when its background shows at the left edge.
        ASSERT_TRUE(app.wait_for_pixel(5, 470, e2e::palette_rgb(1)));
        // The pointer is on the button once the panel shows its description.
        // Onto the freeze-frame button and back, until the panel changes:
        // while the chip-reset pop-up is still up the menu does not follow
        // the pointer.
        ASSERT_TRUE(e2e::eventually([&] {
            app.move(408 + 103, 149 + 28);
            return app.wait_for_region_change(115, 283, 260, 147, [&] { app.move(408 + 103, 211 + 28); }, 2000);
        }, 30000));
        const int popup_x = (640 - 248) / 2, popup_y = (480 - 248) / 2;
        ASSERT_TRUE(e2e::eventually([&] {
            app.click(408 + 103, 211 + 28);
            return app.wait_for_pixel(popup_x + 6, popup_y + 6, e2e::palette_rgb(126), 2000);
        })) << "the pop-up; the window as it was: " << app.screenshot("test_results_no_popup");
        app.key(screen.key);
        ASSERT_TRUE(e2e::eventually([&] { return sent(car, screen.last_request); }, 20000));
        app.move(620, 470); // out of the picture
        std::string shot;
        ASSERT_TRUE(e2e::eventually([&] {
            shot = app.screenshot(screen.screenshot);
            return pixels_of_colour(shot, 50, read_x + 4, read_y + 4, read_w - 8, read_h - 8) == 0;
        })) << "\"&Leer\" is back on once the read has ended";
        EXPECT_EQ(App::pixel(shot, 29, 100), e2e::palette_rgb(126)) << "the first heading of the table";
        app.key("Escape");
    }
    ASSERT_TRUE(app.wait_for_pixel(5, 470, e2e::palette_rgb(1)));
    app.key("Escape");
    ASSERT_TRUE(app.wait_exit());
    EXPECT_EQ(app.process.exit_status, 0);
}

}  // namespace

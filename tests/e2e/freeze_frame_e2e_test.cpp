// The freeze-frame screen through the real program: opened from the main
// menu's "Cuadro congelado" button, it reads the simulated car's frame and
// shows it; a car without codes shows no rows. Screenshots of both are kept
// for review.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "harness.h"
#include "palette.h"

using e2e::App;
using e2e::Simulator;

namespace {

// The "Cuadro congelado" button of the main menu, the heading and the first
// two rows of the screen, in window coordinates.
constexpr int button_x = 408 + 103, button_y = 149 + 28;
constexpr int heading_x = 40, heading_y = 84, heading_w = 560, heading_h = 42;
constexpr int rows_x = 40, rows_y = 130, rows_w = 560, rows_h = 59;

bool sent(const Simulator &sim, const std::string &command)
{
    std::vector<std::string> commands = sim.commands();
    return std::find(commands.begin(), commands.end(), command) != commands.end();
}

// Opens the screen on a car with `codes` and waits until the read has ended
// (headers off again) and the window has stopped changing; returns the
// screenshot's path.
std::string frame_screenshot(const std::string &codes, const std::string &name, std::string *transcript)
{
    App app;
    Simulator sim;
    EXPECT_TRUE(app.prepare(""));
    std::vector<std::string> options;
    if (!codes.empty())
        options = {"--codes", codes};
    EXPECT_TRUE(sim.start(app.dir, options));
    std::ofstream(app.dir + "/quorvane.cfg")
        << "version = 1.08\n[general]\nsystem_of_measurements = 0\ndisplay_mode = 1\n[comm]\n"
           "comport_number = 0\ncom1_device = " << sim.tty << "\n";
    EXPECT_TRUE(app.start());
    // The automatic chip reset ends with "ath0"; its pop-up then closes.
    EXPECT_TRUE(e2e::eventually([&] { return sent(sim, "ath0"); }, 20000));
    // A click the pop-up still took misses the button: click again while
    // nothing has been asked of the car since.
    EXPECT_TRUE(e2e::eventually([&] {
        if (sim.commands().back() == "ath0")
            app.click(button_x, button_y);
        return e2e::eventually([&] { return sent(sim, "ath1"); }, 3000);
    }, 20000)) << sim.read_transcript();
    app.move(630, 470); // out of the picture
    EXPECT_TRUE(e2e::eventually([&] { return sent(sim, "020200") && sent(sim, "ath0"); }, 20000))
        << sim.read_transcript();
    // The window shows what the read found once two pictures in a row agree.
    std::string previous = app.dir + "/previous.png", current = app.dir + "/current.png";
    app.capture(previous);
    EXPECT_TRUE(e2e::eventually([&] {
        app.capture(current);
        const bool still = e2e::differing_pixels(previous, current, 0, 0, 640, 480) == 0;
        std::swap(previous, current);
        return still;
    }));
    *transcript = sim.read_transcript();
    std::string path = app.screenshot(name);
    app.key("m");
    return path;
}

TEST(FreezeFrame, ShowsTheStoredFrameAndNoRowsWithoutOne)
{
    std::string frame_transcript, empty_transcript;
    const std::string frame = frame_screenshot("P0300", "freeze_frame", &frame_transcript);
    const std::string empty = frame_screenshot("", "freeze_frame_none", &empty_transcript);

    EXPECT_NE(frame_transcript.find("< 020C00"), std::string::npos) << frame_transcript;
    EXPECT_EQ(empty_transcript.find("< 020C00"), std::string::npos) << empty_transcript;

    for (const std::string &shot : {frame, empty}) {
        SCOPED_TRACE(shot);
        EXPECT_EQ(App::pixel(shot, 5, 470), e2e::palette_rgb(1)) << "screen background";
        EXPECT_EQ(App::pixel(shot, 45, 25), e2e::palette_rgb(55)) << "header panel";
        EXPECT_EQ(App::pixel(shot, rows_x + 3, rows_y + 3), e2e::palette_rgb(55)) << "first row";
    }
    EXPECT_GT(e2e::differing_pixels(frame, empty, heading_x, heading_y, heading_w, heading_h), 100)
        << "the code and its definition, or the no-frame line";
    EXPECT_GT(e2e::differing_pixels(frame, empty, rows_x, rows_y, rows_w, rows_h), 100)
        << "rows with values, or empty rows";
}

} // namespace

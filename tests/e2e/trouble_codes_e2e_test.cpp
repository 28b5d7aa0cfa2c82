// The trouble-code screen through the real program: opened from the main
// menu, it reads the simulated car's codes, shows the lamp and the selected
// code's texts, and clears them after the confirmation.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "harness.h"
#include "palette.h"

using e2e::App;
using e2e::Simulator;

namespace {

std::string screenshot_dir_path(const std::string &name)
{
    return e2e::screenshot_dir() + "/" + name + ".png";
}

size_t count_of(const std::vector<std::string> &items, const std::string &item)
{
    return static_cast<size_t>(std::count(items.begin(), items.end(), item));
}

// The lamp picture, the definition box and the list, in window coordinates.
constexpr int lamp_x = 56, lamp_y = 390, lamp_w = 50, lamp_h = 30;
constexpr int definition_x = 152, definition_y = 49, definition_w = 463, definition_h = 100;
constexpr int list_x = 25, list_y = 96, list_w = 112, list_h = 208;

TEST(TroubleCodes, ReadsTheCarsCodesWithTheirTextsAndClearsThem)
{
    App app;
    Simulator sim;
    ASSERT_TRUE(app.prepare(""));
    ASSERT_TRUE(sim.start(app.dir, {"--codes", "P0125,P0300,P0420,U0101"}));
    std::ofstream(app.dir + "/quorvane.cfg")
        << "version = 1.08\n[general]\nsystem_of_measurements = 0\ndisplay_mode = 1\n[comm]\n"
           "comport_number = 0\ncom1_device = " << sim.tty << "\n";
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(e2e::wait_for_chip_reset(app, sim)) << sim.read_transcript();

    app.click(408 + 103, 25 + 28);
    ASSERT_TRUE(e2e::eventually([&] { return count_of(sim.commands(), "03") == 1; }))
        << sim.read_transcript();
    // The codes are listed with the first one selected: its row's bar.
    ASSERT_TRUE(app.wait_for_pixel(list_x + 95, list_y + 8, e2e::palette_rgb(0))) << "the list";
    std::string first = app.dir + "/first.png";
    app.capture(first);
    // The second code of the list, P0300.
    app.click(list_x + 30, list_y + 22);
    app.move(300, 470); // out of the picture
    std::string read = screenshot_dir_path("trouble_codes");
    EXPECT_TRUE(e2e::eventually([&] {
        app.capture(read);
        return e2e::differing_pixels(first, read, definition_x, definition_y, definition_w, definition_h) > 100 &&
               e2e::differing_pixels(first, read, list_x, list_y, list_w, list_h) > 20;
    })) << "P0300 selected";
    EXPECT_EQ(App::pixel(read, 5, 470), e2e::palette_rgb(1)) << "screen background";
    EXPECT_GT(e2e::differing_pixels(first, read, definition_x, definition_y, definition_w, definition_h), 100)
        << "another code, another definition";
    EXPECT_GT(e2e::differing_pixels(first, read, list_x, list_y, list_w, list_h), 20)
        << "the selection moved";

    app.key("b");
    const int x0 = (640 - 327) / 2, y0 = (480 - 248) / 2;
    EXPECT_TRUE(app.wait_for_pixel(x0 + 6, y0 + 6, e2e::palette_rgb(126))) << "the question";
    std::string question = app.screenshot("trouble_codes_clear");
    EXPECT_EQ(App::pixel(question, x0 + 6, y0 + 6), e2e::palette_rgb(126)) << "title bar";
    app.key("s");
    ASSERT_TRUE(e2e::eventually([&] { return count_of(sim.commands(), "04") == 1; }))
        << sim.read_transcript();
    // The clear is over (and "&Leer" on again) once the list and the
    // definition are empty.
    std::string emptied = app.dir + "/emptied.png";
    ASSERT_TRUE(e2e::eventually([&] {
        app.capture(emptied);
        return e2e::differing_pixels(read, emptied, definition_x, definition_y, definition_w, definition_h) > 100;
    })) << sim.read_transcript();
    app.key("l");
    ASSERT_TRUE(e2e::eventually([&] { return count_of(sim.commands(), "0101") == 2; }))
        << sim.read_transcript();
    std::string cleared = screenshot_dir_path("trouble_codes_cleared");
    EXPECT_TRUE(e2e::eventually([&] {
        app.capture(cleared);
        return e2e::differing_pixels(read, cleared, lamp_x, lamp_y, lamp_w, lamp_h) > 100;
    })) << "the lamp read again";
    EXPECT_GT(e2e::differing_pixels(read, cleared, lamp_x, lamp_y, lamp_w, lamp_h), 100)
        << "the lamp went out";
    EXPECT_GT(e2e::differing_pixels(read, cleared, definition_x, definition_y, definition_w, definition_h), 100)
        << "no code, no definition";
    EXPECT_EQ(count_of(sim.commands(), "03"), 1u) << "no codes left to ask for";

    app.key("m");
    EXPECT_TRUE(app.wait_for_pixel_change(list_x + 95, list_y + 8, e2e::palette_rgb(55))) << "the menu";
    app.key("Escape");
    ASSERT_TRUE(app.wait_exit());
    EXPECT_EQ(app.process.exit_status, 0);
}

}  // namespace

// The about screen through the real program: opened from the main menu, the
// computer report for this machine, the credits pop-up, and the ways back.
#include <gtest/gtest.h>

#include <allegro.h>
#include <sys/utsname.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"
#include "palette.h"
#include "shell/resources.h"
#include "support/cpuinfo.h"

using e2e::App;

namespace {

// The main menu's "Acerca de" button and a point of its logo column.
constexpr int about_button_x = 408 + 103, about_button_y = 335 + 28;
constexpr int menu_logo_x = 25 + 29, menu_logo_y = 25 + 215;
// A point of the "&Computadora" button.
constexpr int computer_x = 448 + 8, computer_y = 144 + 40;
// The credits pop-up, centred.
constexpr int credits_w = 608, credits_h = 266;
constexpr int credits_x = (640 - credits_w) / 2, credits_y = (480 - credits_h) / 2;

// Starts the program without an interface and lets the port alert go.
void start_without_port(App &app)
{
    ASSERT_TRUE(app.prepare("version = 1.08\n[general]\nsystem_of_measurements = 0\n"
                            "display_mode = 1\n[comm]\ncomport_number = 0\n"
                            "com1_device = /dev/quorvane-missing\n"));
    ASSERT_TRUE(app.start());
    // The alert's light body over the dark picture of the menu.
    ASSERT_TRUE(app.wait_for_pixel(250, 195, e2e::palette_rgb(COLOUR_BACKGROUND)));
    app.key("i");
    ASSERT_TRUE(app.wait_for_pixel_change(250, 195, e2e::palette_rgb(COLOUR_BACKGROUND)));
}

void open_about_screen(App &app)
{
    app.click(about_button_x, about_button_y);
    ASSERT_TRUE(app.wait_for_pixel(computer_x, computer_y, e2e::palette_rgb(COLOUR_BUTTON_1)));
    // Away from the buttons, so that none has the focus; the pointer has
    // gone once the screen's background shows where it was.
    app.move(10, 470);
    ASSERT_TRUE(app.wait_for_pixel(about_button_x + 1, about_button_y + 3,
                                   e2e::palette_rgb(COLOUR_BACKGROUND)));
}

std::string capture(App &app, const std::string &name)
{
    const std::string path = app.dir + "/" + name + ".png";
    app.capture(path);
    return path;
}

// A screenshot as rows of RGB triples.
struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    // Reads `png` through a converted copy at `ppm`.
    bool load(const std::string &png, const std::string &ppm)
    {
        e2e::run("", "convert '" + png + "' -depth 8 'ppm:" + ppm + "'");
        std::ifstream in(ppm, std::ios::binary);
        std::string magic;
        int max = 0;
        in >> magic >> w >> h >> max;
        in.get();
        rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return magic == "P6" && max == 255 && rgb.size() == static_cast<size_t>(w) * h * 3;
    }
    bool is(int x, int y, const int colour[3]) const
    {
        const unsigned char *p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
        return p[0] == colour[0] && p[1] == colour[1] && p[2] == colour[2];
    }
};

// Whether `text`, drawn in the program's GUI font in colour `ink`, appears
// anywhere in the picture: every pixel of the glyphs in that colour and none
// of the pixels between them.
bool shows_text(const Picture &shot, FONT *gui_font, const std::string &text, int ink)
{
    int colour[3];
    std::sscanf(e2e::palette_rgb(ink).c_str(), "%d,%d,%d", &colour[0], &colour[1], &colour[2]);
    const int w = text_length(gui_font, text.c_str()), h = text_height(gui_font);
    BITMAP *glyphs = create_bitmap_ex(8, w, h);
    clear_to_color(glyphs, 0);
    textout_ex(glyphs, gui_font, text.c_str(), 0, 0, 1, -1);
    bool found = false;
    for (int y = 0; y + h <= shot.h && !found; y++) {
        for (int x = 0; x + w <= shot.w && !found; x++) {
            bool same = true;
            for (int gy = 0; gy < h && same; gy++)
                for (int gx = 0; gx < w && same; gx++)
                    same = (getpixel(glyphs, gx, gy) != 0) == shot.is(x + gx, y + gy, colour);
            found = same;
        }
    }
    destroy_bitmap(glyphs);
    return found;
}

TEST(AboutFromMenu, OpensFromTheMenuTheSameEveryTimeAndLeavesByButtonOrEscape)
{
    App app;
    start_without_port(app);
    open_about_screen(app);
    const std::string first = app.screenshot("about_screen");
    EXPECT_EQ(App::pixel(first, 5, 5), e2e::palette_rgb(COLOUR_BACKGROUND)) << "background";
    EXPECT_NE(App::pixel(first, 105 + 29, 25 + 29), e2e::palette_rgb(COLOUR_BACKGROUND)) << "logo";
    EXPECT_EQ(App::pixel(first, 444, 308), e2e::palette_rgb(COLOUR_BODY)) << "box behind the buttons";
    EXPECT_EQ(App::pixel(first, 456, 240), e2e::palette_rgb(COLOUR_BUTTON_2)) << "C&reditos";
    EXPECT_EQ(App::pixel(first, 456, 296), e2e::palette_rgb(COLOUR_BUTTON_3)) << "&Menu Principal";

    // Back with "&Menu Principal", then again, then back with Escape.
    for (const char *leave : {"m", "Escape"}) {
        app.key(leave);
        EXPECT_TRUE(app.wait_for_pixel_change(menu_logo_x, menu_logo_y,
                                              e2e::palette_rgb(COLOUR_BACKGROUND)))
            << leave << " returns to the main menu";
        if (std::string(leave) == "m") {
            open_about_screen(app);
            EXPECT_EQ(e2e::differing_pixels(first, capture(app, "again"), 0, 0, 640, 480), 0)
                << "the second opening shows the same screen";
        }
    }
    app.key("Escape");
    ASSERT_TRUE(app.wait_exit());
    EXPECT_EQ(app.process.exit_status, 0);
}

TEST(AboutFromMenu, ComputerButtonReportsThisMachine)
{
    App app;
    start_without_port(app);
    open_about_screen(app);
    const std::string before = capture(app, "before");
    app.key("c");
    ASSERT_TRUE(e2e::eventually([&] {
        return e2e::differing_pixels(before, capture(app, "report"), 160, 200, 320, 80) > 100;
    }));
    const std::string report = app.screenshot("about_computer_report");

    // The lines as this machine's kernel describes it, in the program's font.
    ASSERT_NE(e2e::palette_rgb(0), ""); // Allegro is set up for the font below
    DATAFILE *data = load_datafile((e2e::build_dir() + "/quorvane.dat").c_str());
    ASSERT_NE(data, nullptr);
    FONT *gui_font = static_cast<FONT *>(data[RES_GUI_FONT].dat);
    Picture shot;
    ASSERT_TRUE(shot.load(report, app.dir + "/report.ppm"));
    utsname uts;
    ASSERT_EQ(uname(&uts), 0);
    int version = -1, revision = -1;
    ASSERT_EQ(std::sscanf(uts.release, "%d.%d", &version, &revision), 2);
    std::vector<std::string> expected = {
        "Tienes una computadora ",
        "corriendo Linux version " + std::to_string(version) + "." + std::to_string(revision)};
    if (!cpuinfo("vendor_id").empty())
        expected.push_back(" (" + cpuinfo("cpu family") + ":" + cpuinfo("model") + "),");
    for (const std::string &text : expected)
        EXPECT_TRUE(shows_text(shot, gui_font, text, COLOUR_TEXT)) << text;
    unload_datafile(data);

    app.key("Return");
    EXPECT_TRUE(e2e::eventually([&] {
        return e2e::differing_pixels(before, capture(app, "after"), 0, 0, 640, 480) == 0;
    })) << "the about screen is back as it was";
    app.key("Escape");
    EXPECT_TRUE(app.wait_for_pixel_change(menu_logo_x, menu_logo_y,
                                          e2e::palette_rgb(COLOUR_BACKGROUND)));
    app.key("Escape");
    ASSERT_TRUE(app.wait_exit());
}

TEST(AboutFromMenu, CreditsPopUpCentredTwiceAndClosedToAnUnchangedScreen)
{
    App app;
    start_without_port(app);
    open_about_screen(app);
    const std::string before = capture(app, "before");

    std::string first_popup;
    for (int time = 1; time <= 2; time++) {
        app.key("r");
        ASSERT_TRUE(app.wait_for_pixel(credits_x + 6, credits_y + 6,
                                       e2e::palette_rgb(COLOUR_TITLE_BAR)))
            << "pop-up number " << time;
        const std::string popup = time == 1 ? app.screenshot("credits_popup")
                                            : capture(app, "credits_again");
        // Centred: the title bar reaches both ends, the screen shows beyond them.
        EXPECT_EQ(App::pixel(popup, credits_x + credits_w - 6, credits_y + 6),
                  e2e::palette_rgb(COLOUR_TITLE_BAR));
        EXPECT_EQ(App::pixel(popup, credits_x - 2, credits_y + 6),
                  e2e::palette_rgb(COLOUR_BACKGROUND));
        EXPECT_EQ(App::pixel(popup, credits_x + 100, credits_y + credits_h - 6),
                  e2e::palette_rgb(COLOUR_BODY));
        if (time == 1)
            first_popup = popup;
        else
            EXPECT_EQ(e2e::differing_pixels(first_popup, popup, 0, 0, 640, 480), 0);

        app.key("c");
        EXPECT_TRUE(e2e::eventually([&] {
            return e2e::differing_pixels(before, capture(app, "after"), 0, 0, 640, 480) == 0;
        })) << "&Close returns to the about screen as it was, time " << time;
    }
    app.key("m");
    EXPECT_TRUE(app.wait_for_pixel_change(menu_logo_x, menu_logo_y,
                                          e2e::palette_rgb(COLOUR_BACKGROUND)));
    app.key("Escape");
    ASSERT_TRUE(app.wait_exit());
}

} // namespace

// The windowed-first choice of the graphics mode, with the driver replaced.
#include "settings/graphics_mode.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "settings/options.h"
#include "shell/shell.h"
#include "support/temp_folder.h"

namespace {

// A stand-in driver: which modes work, and the calls it saw.
bool windowed_works;
bool fullscreen_works;
// Cards asked for, in call order; both tests share it, so each clears it before a run.
std::vector<int> calls;

// Stands in for set_gfx_mode. Every request must be 640x480 with no virtual screen. It answers 0
// or -1 from the two flags above. On failure it writes the reason into allegro_error, which the
// expected logs show after "Trying ... Graphics Mode... ".
int fake_set_gfx_mode(int card, int w, int h, int v_w, int v_h)
{
    calls.push_back(card);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(v_w, 0);
    EXPECT_EQ(v_h, 0);
    // Any card other than the windowed one counts as full screen.
    bool works = card == GFX_AUTODETECT_WINDOWED ? windowed_works : fullscreen_works;
    if (!works)
        std::snprintf(allegro_error, ALLEGRO_ERROR_SIZE, "%s",
                      card == GFX_AUTODETECT_WINDOWED ? "no window" : "no full screen");
    return works ? 0 : -1;
}

// One row per combination of wish and driver answers: flags is display_mode expected afterwards,
// calls the expected card sequence and log the exact log.txt text.
struct Case {
    const char *what;
    bool windowed_wanted;
    bool windowed_works;
    bool fullscreen_works;
    int result;
    int flags;
    std::vector<int> calls;
    std::string log;
};

TEST(GraphicsMode, WindowedFirstWithFallbacks)
{
    const int W = GFX_AUTODETECT_WINDOWED, F = GFX_AUTODETECT_FULLSCREEN;
    // Third row traced: windowed works, full screen fails, so windowed is set again (W, F, W) and
    // ends active; the log still holds only the two trial lines, so the re-set is not logged.
    const Case cases[] = {
        {"windowed wanted and available: full screen never tried", true, true, true, 0,
         DISPLAY_WINDOWED_ACTIVE | DISPLAY_WINDOWED_OK | DISPLAY_FULLSCREEN_OK, {W},
         "\nTrying Windowed Graphics Mode... OK"},
        {"full screen wanted and available", false, true, true, 0,
         DISPLAY_WINDOWED_OK | DISPLAY_FULLSCREEN_OK, {W, F},
         "\nTrying Windowed Graphics Mode... OK\nTrying Full Screen Graphics Mode... OK"},
        {"full screen wanted but missing: back to windowed", false, true, false, 0,
         DISPLAY_WINDOWED_OK | DISPLAY_WINDOWED_ACTIVE, {W, F, W},
         "\nTrying Windowed Graphics Mode... OK\nTrying Full Screen Graphics Mode... no full screen"},
        {"windowed wanted but failing: full screen tried", true, false, true, 0,
         DISPLAY_FULLSCREEN_OK, {W, F},
         "\nTrying Windowed Graphics Mode... no window\nTrying Full Screen Graphics Mode... OK"},
        {"neither mode", true, false, false, -1, 0, {W, F},
         "\nTrying Windowed Graphics Mode... no window\nTrying Full Screen Graphics Mode... no full screen"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh working folder per case, so the relative log.txt starts absent and holds only
        // this run.
        TempFolder folder;
        std::snprintf(log_file_name, sizeof log_file_name, "%s", "log.txt");
        // Only the wish bit is set; every other flag starts clear, so the expected flags come from
        // the choice alone.
        display_mode = c.windowed_wanted ? DISPLAY_WINDOWED_ACTIVE : 0;
        windowed_works = c.windowed_works;
        fullscreen_works = c.fullscreen_works;
        calls.clear();

        EXPECT_EQ(choose_graphics_mode(fake_set_gfx_mode), c.result);
        EXPECT_EQ(display_mode, c.flags);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(read_file("log.txt"), c.log);
    }
}

// Windowed works once; after full screen failed, setting it again fails too.
int windowed_only_once(int card, int, int, int, int)
{
    calls.push_back(card);
    // The push comes before the count, so the first windowed call sees a count of 1 and works, and
    // any later windowed call fails.
    const bool works = card == GFX_AUTODETECT_WINDOWED &&
                       std::count(calls.begin(), calls.end(), GFX_AUTODETECT_WINDOWED) == 1;
    if (!works)
        std::snprintf(allegro_error, ALLEGRO_ERROR_SIZE, "%s", "no mode");
    return works ? 0 : -1;
}

TEST(GraphicsMode, AFailedWindowedReSetAfterAFailedFullScreenLeavesNoMode)
{
    TempFolder folder;
    std::snprintf(log_file_name, sizeof log_file_name, "%s", "log.txt");
    display_mode = 0;
    calls.clear();

    EXPECT_EQ(choose_graphics_mode(windowed_only_once), -1) << "start-up ends in the fatal report";
    EXPECT_EQ(calls, (std::vector<int>{GFX_AUTODETECT_WINDOWED, GFX_AUTODETECT_FULLSCREEN,
                                       GFX_AUTODETECT_WINDOWED}));
    // No OK or active flag is expected to survive, though windowed worked at first.
    EXPECT_EQ(display_mode, 0);
}

} // namespace

// The main menu sleeps between passes once nothing happens; whatever the
// user or the system does must wake it. The waits below are long so that a
// wake-up that never comes fails the test instead of slipping through.
#include "shell/idle_wake.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>

#include "shell/mouse_taps.h"
#include "shell/termination.h"

namespace {

constexpr int long_wait_ms = 5000;

class IdleWake : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_tap_latch();
        install_idle_wake();
        while (wait_for_wake(0)) {
        }
    }
    void TearDown() override
    {
        mouse_callback = nullptr;
        keyboard_lowlevel_callback = nullptr;
        termination_requested = 0;
        signal(SIGTERM, SIG_DFL);
    }
};

TEST_F(IdleWake, NothingHappeningMeansNoWakeUp)
{
    EXPECT_FALSE(wait_for_wake(20));
}

TEST_F(IdleWake, EveryKindOfEventWakesTheLoopOnce)
{
    struct Case {
        const char *what;
        std::function<void()> happen;
    } cases[] = {
        {"the pointer moves", [] { mouse_callback(MOUSE_FLAG_MOVE); }},
        {"a tap", [] { mouse_callback(MOUSE_FLAG_LEFT_DOWN); mouse_callback(MOUSE_FLAG_LEFT_UP); }},
        {"the wheel turns", [] { mouse_callback(MOUSE_FLAG_MOVE_Z); }},
        {"a key", [] { keyboard_lowlevel_callback(KEY_TAB); }},
        {"SIGTERM", [] { install_termination_handlers(); raise(SIGTERM); }},
        {"a wake-up from elsewhere", [] { wake_dialog_loop(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.happen();
        EXPECT_TRUE(wait_for_wake(long_wait_ms));
        EXPECT_FALSE(wait_for_wake(0)) << "the wake-ups were all taken";
        dialog_mouse_b(); // takes a latched press
        termination_requested = 0;
    }
}

TEST_F(IdleWake, TheTapLatchStillSeesPressesThroughTheChain)
{
    ASSERT_EQ(mouse_b, 0);
    mouse_callback(MOUSE_FLAG_LEFT_DOWN);
    mouse_callback(MOUSE_FLAG_LEFT_UP);
    EXPECT_EQ(dialog_mouse_b() & 1, 1) << "the tap is a click";
    EXPECT_TRUE(wait_for_wake(long_wait_ms));
}

TEST_F(IdleWake, InstallingTwiceDoesNotChainTheWakeToItself)
{
    install_idle_wake();
    mouse_callback(MOUSE_FLAG_LEFT_DOWN); // would recurse for ever if chained to itself
    EXPECT_TRUE(wait_for_wake(long_wait_ms));
    EXPECT_EQ(dialog_mouse_b() & 1, 1);
}

TEST_F(IdleWake, ManyWakeUpsNeverBlockTheWriter)
{
    // Far more than a pipe holds: a flood of pointer moves while the loop is
    // busy elsewhere must not stall Allegro's input thread.
    for (int i = 0; i < 200000; i++)
        mouse_callback(MOUSE_FLAG_MOVE);
    EXPECT_TRUE(wait_for_wake(long_wait_ms));
    EXPECT_FALSE(wait_for_wake(0));
}

} // namespace

// Latching of mouse presses, so that a tap is a click.
#include "shell/mouse_taps.h"

#include <pthread.h>

#include <atomic>
#include <chrono>

#include <allegro.h>
#include <allegro/internal/aintern.h>

namespace {

using Clock = std::chrono::steady_clock;

// Reported at least this long, and to at least this many questions.
constexpr std::chrono::milliseconds tap_hold(50);
constexpr int tap_questions = 2;

// Buttons pressed since the dialog loop last took them (the callback's side).
std::atomic<int> latched{0};
// Buttons of a taken press still being reported.
std::atomic<int> reported{0};
// The dialog thread's own bookkeeping of the report.
int questions_left = 0;
Clock::time_point report_until;

pthread_t dialog_thread;
bool dialog_thread_known = false;

} // namespace

void latch_mouse_presses(int flags)
{
    int buttons = 0;
    if (flags & MOUSE_FLAG_LEFT_DOWN)
        buttons |= 1;
    if (flags & MOUSE_FLAG_RIGHT_DOWN)
        buttons |= 2;
    if (flags & MOUSE_FLAG_MIDDLE_DOWN)
        buttons |= 4;
    if (buttons != 0)
        latched.fetch_or(buttons);
}
END_OF_FUNCTION(latch_mouse_presses)

void install_tap_latch()
{
    dialog_thread = pthread_self();
    dialog_thread_known = true;
    latched = 0;
    reported = 0;
    mouse_callback = latch_mouse_presses;
}

int dialog_mouse_x()
{
    return _mouse_x;
}

int dialog_mouse_y()
{
    return _mouse_y;
}

bool on_dialog_thread()
{
    return dialog_thread_known && pthread_equal(pthread_self(), dialog_thread);
}

int dialog_mouse_b()
{
    int buttons = mouse_b;
    // Allegro's double-click check asks from its timer thread: it sees a tap
    // but never takes it.
    if (!on_dialog_thread())
        return buttons | latched.load() | reported.load();

    if (int fresh = latched.exchange(0)) {
        reported.fetch_or(fresh);
        questions_left = tap_questions;
        report_until = Clock::now() + tap_hold;
    }
    if (int held = reported.load()) {
        if (questions_left > 0 || Clock::now() < report_until) {
            if (questions_left > 0)
                questions_left--;
            return buttons | held;
        }
        reported = 0;
    }
    return buttons;
}

// The dialog loop's idle wait, and waking it: a self-pipe written by the
// input callbacks and the signal handlers.
#include "shell/idle_wake.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

#include "link/serial_port.h"
#include "shell/mouse_taps.h"
#include "shell/termination.h"

namespace {

int wake_pipe[2] = {-1, -1};
void (*chained_mouse_callback)(int flags) = nullptr;

void wake_on_mouse(int flags)
{
    if (chained_mouse_callback != nullptr)
        chained_mouse_callback(flags);
    wake_dialog_loop();
}
END_OF_FUNCTION(wake_on_mouse)

void wake_on_key(int scancode)
{
    (void)scancode;
    wake_dialog_loop();
}
END_OF_FUNCTION(wake_on_key)

} // namespace

void install_idle_wake()
{
    if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        wake_pipe[0] = wake_pipe[1] = -1;
    if (mouse_callback != wake_on_mouse) {
        chained_mouse_callback = mouse_callback;
        mouse_callback = wake_on_mouse;
    }
    keyboard_lowlevel_callback = wake_on_key;
}

void wake_dialog_loop()
{
    const int fd = wake_pipe[1];
    if (fd >= 0) {
        const char byte = 1;
        // A full pipe already holds a wake-up.
        ssize_t written = write(fd, &byte, 1);
        (void)written;
    }
}

bool wait_for_wake(int milliseconds)
{
    pollfd p = {wake_pipe[0], POLLIN, 0};
    const bool woken = poll(&p, wake_pipe[0] >= 0 ? 1 : 0, milliseconds) > 0 && (p.revents & POLLIN);
    if (woken) {
        char bytes[256];
        while (read(wake_pipe[0], bytes, sizeof bytes) > 0) {
        }
    }
    return woken;
}

int (*idle_work_due)() = nullptr;

// The longest one pass of a dialog loop waits when it has nothing to do.
static const int idle_wait_ms = 10;

// The quiet dialog alone, once nothing has happened for a while, waits longer:
// it has nothing to do until the user acts or a signal comes, and either
// wakes it at once.
static const int quiet_wait_ms = 100;
static const std::chrono::milliseconds quiet_after(250);
static std::chrono::steady_clock::time_point last_activity;
static DIALOG *quiet_dialog = nullptr;

void set_quiet_dialog(DIALOG *dialog)
{
    quiet_dialog = dialog;
}

// The quiet dialog's wait: short while the user is at work or the menu has just
// come back from another dialog, long once quiet.
static void wait_on_quiet_dialog(int buttons, bool just_came_back)
{
    const auto now = std::chrono::steady_clock::now();
    if (buttons || just_came_back)
        last_activity = now;
    const bool quiet = now - last_activity >= quiet_after;
    if (wait_for_wake(quiet ? quiet_wait_ms : idle_wait_ms))
        last_activity = std::chrono::steady_clock::now();
}

// Allegro's dialog loop asks for the mouse buttons once per pass of every
// dialog (alerts and pop-ups included): the one place to wait. No wait when
// the screen has a request to send; while an exchange awaits its reply,
// bytes arriving end the wait at once. A held button (a click being
// followed, a tap included) always waits, so that following it never spins.
// Allegro's double-click check asks from its timer thread: that question
// never waits, or every timer of the program would run late.
static int waiting_mouse_b()
{
    const int buttons = dialog_mouse_b();
    if (!on_dialog_thread())
        return buttons;
    close_dialogs_on_termination();
    if (!buttons && idle_work_due != nullptr && idle_work_due())
        return buttons;
    static DIALOG *last_waiting_dialog = nullptr;
    const bool dialog_changed = active_dialog != last_waiting_dialog;
    last_waiting_dialog = active_dialog;
    if (reply_timer_running)
        wait_for_serial_input(idle_wait_ms);
    else if (quiet_dialog != nullptr && active_dialog == quiet_dialog)
        wait_on_quiet_dialog(buttons, dialog_changed);
    else
        poll(nullptr, 0, idle_wait_ms);
    return buttons;
}

void install_idle_wait()
{
    install_tap_latch();
    install_idle_wake();
    gui_mouse_b = waiting_mouse_b;
    gui_mouse_x = dialog_mouse_x;
    gui_mouse_y = dialog_mouse_y;
}

// Waking a sleeping dialog loop: a self-pipe written by the input callbacks
// and the signal handlers.
#include "shell/idle_wake.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <allegro.h>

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

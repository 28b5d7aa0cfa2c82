// The chip-reset pop-up and the speed search of the automatic reset.
#include "shell/chip_reset.h"

#include <chrono>
#include <cstdio>

#include "link/exchange.h"
#include "link/serial_port.h"
#include "shell/shell.h"
#include "shell/widgets.h"

static int reset_command_sent = 0;

// The speed search of the automatic chip reset. Many interfaces are set to
// another speed than the one configured, and their owners cannot know it:
// when "atz" gets no prompt, the other speeds are tried in this order, each
// with one "atz" and the reset's own time-out.
static constexpr int searched_speeds[] = {38400, 115200, 57600, 230400, 19200, 9600};
static int searching_speed = 0;  // -1 while the automatic reset searches
static int next_searched = 0;    // index into searched_speeds
static int speed_tried = 0;      // bit/s of the last "atz"
static int prompt_came_back = 0; // -1 when the last reset got its prompt
// Allegro's timer thread charges a routine installed while it sleeps with the
// whole time since it last woke, so the reset's time-out can run out after a
// few milliseconds. A search that moved on then would miss the speed that was
// about to answer: while searching, the clock decides as well.
static std::chrono::steady_clock::time_point reset_deadline;

// Sets the open port to the next speed still to try. Returns false when none
// is left (or the port has no speed, as a TCP connection): the port then runs
// at its configured speed again.
static bool try_next_speed()
{
    while (next_searched < static_cast<int>(sizeof searched_speeds / sizeof searched_speeds[0])) {
        int speed = searched_speeds[next_searched++];
        if (speed != serial_speed() && set_open_port_speed(speed) == 0) {
            speed_tried = speed;
            return true;
        }
    }
    set_open_port_speed(serial_speed());
    speed_tried = serial_speed();
    return false;
}

int reset_chip_proc(int msg, DIALOG *d, int c)
{
    (void)d;
    (void)c;
    char scratch[RECEIVE_BUFFER_SIZE];

    if (msg == MSG_START) {
        reset_command_sent = 0;
    } else if (msg == MSG_IDLE && !reset_command_sent) {
        // An earlier command still awaits its reply: let it finish first.
        if (reply_timer_running) {
            while (interface_receive(scratch, sizeof scratch) != RECEIVED_PROMPT && !reply_timed_out)
                wait_for_serial_input(1);
        }
        interface_send("atz");
        start_reply_timer(1100);
        reset_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1100);
        reset_command_sent = -1;
    } else if (msg == MSG_IDLE) {
        const bool timed_out =
            reply_timed_out && (!searching_speed || std::chrono::steady_clock::now() >= reset_deadline);
        if (timed_out || interface_receive(scratch, sizeof scratch) == RECEIVED_PROMPT) {
            stop_reply_timer();
            prompt_came_back = timed_out ? 0 : -1;
            if (timed_out && searching_speed && try_next_speed()) {
                reset_command_sent = 0; // "atz" again at the next speed
                return D_O_K;
            }
            return D_CLOSE;
        }
    }
    return D_O_K;
}

DIALOG reset_chip_dialog[] = {
    // proc            x    y   w    h   fg bg  key flags d1 d2 dp
    {d_shadow_box_proc, 0,   0,  300, 64, 0, 55, 0,  0,    0, 0, nullptr, nullptr, nullptr},
    {caption_proc,      150, 24, 138, 16, 0, -1, 0,  0,    0, 0, (void *)"Reiniciando interface...", nullptr, nullptr},
    {reset_chip_proc,   0,   0,  0,   0,  0, 0,  0,  0,    0, 0, nullptr, nullptr, nullptr},
    {nullptr,           0,   0,  0,   0,  0, 0,  0,  0,    0, 0, nullptr, nullptr, nullptr},
};

void reset_interface_chip()
{
    centre_dialog(reset_chip_dialog);
    popup_dialog(reset_chip_dialog, -1);
}

void reset_chip_finding_speed()
{
    searching_speed = -1;
    next_searched = 0;
    speed_tried = serial_speed();
    prompt_came_back = 0;
    reset_interface_chip();
    searching_speed = 0;

    // The speed that answered holds for the rest of the run.
    if (prompt_came_back && speed_tried != serial_speed()) {
        keep_serial_speed(speed_tried);
        char line[64];
        std::snprintf(line, sizeof line, "\nInterface found at %d bit/s", speed_tried);
        append_log(line);
    }
}

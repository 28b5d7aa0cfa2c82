// The chip-reset pop-up and the speed search of the automatic reset.
#include "shell/chip_reset.h"

#include <cstdio>

#include "link/car_link.h"
#include "link/serial_port.h"
#include "shell/shell.h"
#include "shell/widgets.h"

// The steps of a reset, each one request through the link.
enum ResetStep {
    RESET_WAITING_FOR_CHIP, // a request of the screen is still in flight: stop it first
    RESET_ATZ,
    RESET_ECHO_OFF,
    RESET_HEADERS_OFF
};
static int reset_step = RESET_WAITING_FOR_CHIP;
static bool reset_request_sent = false;

// The speed search of the automatic chip reset. Many interfaces are set to
// another speed than the one configured, and their owners cannot know it:
// when "atz" gets no prompt, the other speeds are tried in this order, each
// with one "atz" and the reset's own time-out.
static constexpr int searched_speeds[] = {38400, 115200, 57600, 230400, 19200, 9600};
static int searching_speed = 0;  // -1 while the automatic reset searches
static int next_searched = 0;    // index into searched_speeds
static int speed_tried = 0;      // bit/s of the last "atz"
static int prompt_came_back = 0; // -1 when the last reset got its prompt

// The time a chip takes to answer "atz" (about 0.9 s), with some to spare.
static const int reset_wait_ms = 1100;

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

// The command of each step. After "atz" the chip echoes and, a clone that
// keeps its settings, may still print headers: both go off, as the decoders
// expect. AT commands need neither the echo recovery nor a stop.
static const char *const step_commands[] = {nullptr, "atz", "ate0", "ath0"};

// One idle step of the reset; D_CLOSE when it is over. Nothing here waits:
// every state returns to the dialog loop at once.
static int reset_idle_step()
{
    if (!reset_request_sent) {
        if (reset_step == RESET_WAITING_FOR_CHIP) {
            // A reply still awaited is not wanted any more: the chip is
            // stopped cleanly, and "atz" goes out once it has its prompt.
            if (link_busy()) {
                link_stop();
                link_poll();
                return D_O_K;
            }
            reset_step = RESET_ATZ;
        }
        int sent = link_request(step_commands[reset_step], 0, reset_wait_ms, LINK_AT_COMMAND);
        if (sent == LINK_NO_PORT)
            return D_CLOSE;
        if (sent == LINK_BUSY) {
            link_poll();
            return D_O_K;
        }
        reset_request_sent = true;
        return D_O_K;
    }

    int state = link_poll();
    if (state == LINK_PENDING)
        return D_O_K;
    if (state == LINK_PORT_LOST || state == LINK_IDLE)
        return D_CLOSE;
    reset_request_sent = false;
    if (reset_step == RESET_ATZ) {
        prompt_came_back = state == LINK_REPLIED ? -1 : 0;
        if (state == LINK_TIMED_OUT)
            return searching_speed && try_next_speed() ? D_O_K : D_CLOSE; // "atz" again at the next speed
    }
    if (reset_step == RESET_HEADERS_OFF)
        return D_CLOSE;
    reset_step++;
    return D_O_K;
}

int reset_chip_proc(int msg, DIALOG *d, int c)
{
    (void)d;
    (void)c;
    if (msg == MSG_START) {
        reset_step = RESET_WAITING_FOR_CHIP;
        reset_request_sent = false;
    } else if (msg == MSG_IDLE) {
        return reset_idle_step();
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

// The link to the car: one request in flight, its deadline on the monotonic
// clock, the echo recovery, the clean stop after a time-out and the watch
// over a port whose device went away.
#include "link/car_link.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include <allegro.h>

#include "link/serial_port.h"

namespace {

using Clock = std::chrono::steady_clock;

enum Phase {
    PHASE_IDLE,        // the chip has given its prompt for everything sent
    PHASE_AWAIT,       // a request awaits its reply
    PHASE_ECHO_OFF,    // "ate0" after an echoed reply, awaiting its prompt
    PHASE_HEADERS_OFF, // then "ath0"
    PHASE_STOPPING     // a lone carriage return after a time-out, awaiting the prompt
};

Phase phase = PHASE_IDLE;
Clock::time_point deadline;
bool search_wait_given = false; // "SEARCHING..." has had its fresh wait
bool wanted = false;            // the engine still wants the reply
int request_flags = 0;
int request_timeout_ms = 0;
int port_generation = -1;       // of the port the state belongs to

char collected[LINK_REPLY_SIZE];
std::size_t collected_length = 0;
bool collected_overflow = false;
LinkReply reply;

bool lost = false;               // the port's device hung up or vanished
bool lost_unreported = false;    // link_poll has not said so yet
Clock::time_point next_watch;

void arm(int milliseconds)
{
    deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    // Only so that the dialog loop's idle wait watches the port meanwhile.
    start_reply_timer(milliseconds);
}

// Moves the deadline to `milliseconds` from now unless it is later already.
void extend(int milliseconds)
{
    if (Clock::now() + std::chrono::milliseconds(milliseconds) > deadline)
        arm(milliseconds);
}

void go_idle()
{
    phase = PHASE_IDLE;
    stop_reply_timer();
}

bool time_is_up()
{
    return Clock::now() >= deadline;
}

void forget_collected()
{
    collected[0] = '\0';
    collected_length = 0;
    collected_overflow = false;
}

// Reads what has come, up to and including a prompt, into `collected`, or
// drops it when `keep` is false; the bytes after a prompt stay queued. NUL
// and 0xFF bytes are dropped. True when the prompt came.
bool read_to_prompt(bool keep = true)
{
    if (com_port.status != PORT_READY)
        return false;
    for (;;) {
        int byte = comm_port_test(port_handle);
        if (byte == -1)
            return false;
        if (byte == '>')
            return true;
        if (byte == 0 || byte == 0xFF || !keep)
            continue;
        if (collected_length + 1 < sizeof collected) {
            collected[collected_length++] = static_cast<char>(byte);
            collected[collected_length] = '\0';
        } else {
            collected_overflow = true;
        }
    }
}

// Closes a port whose device has gone. True when it had.
bool check_hang_up()
{
    if (com_port.status != PORT_READY || !comm_port_hung_up(port_handle))
        return false;
    close_serial_port();
    lost = true;
    lost_unreported = true;
    next_watch = Clock::now();
    go_idle();
    return true;
}

bool send_line(const char *text)
{
    if (com_port.status != PORT_READY)
        return false;
    if (comm_port_string_send(port_handle, text) != 0) {
        check_hang_up();
        return false;
    }
    return true;
}

// The state belongs to the port it was built on: one closed or opened again
// since starts afresh.
void follow_the_port()
{
    int generation = com_port.status == PORT_READY ? serial_port_generation() : -1;
    if (generation == port_generation)
        return;
    port_generation = generation;
    if (generation >= 0)
        lost = false;
    wanted = false;
    go_idle();
}

void start_stop()
{
    forget_collected();
    if (!send_line("")) { // the lone carriage return
        go_idle();
        return;
    }
    phase = PHASE_STOPPING;
    arm(LINK_STOP_WAIT_MS);
}

// Hands the reply over, or drops it when no longer wanted.
int hand_over()
{
    go_idle();
    if (!wanted)
        return LINK_IDLE;
    wanted = false;
    std::memcpy(reply.text, collected, collected_length + 1);
    reply.overflow = collected_overflow ? -1 : 0;
    reply.reply_class = classify_reply(reply.command, reply.text);
    if (reply.overflow)
        reply.reply_class = REPLY_OTHER;
    return LINK_REPLIED;
}

int poll_await()
{
    const std::size_t before = collected_length;
    bool prompt = read_to_prompt();
    if (check_hang_up())
        return LINK_PORT_LOST;
    if (!prompt) {
        // A long answer that keeps coming (hundreds of codes at a low
        // speed) is alive: its wait starts again with every piece, until
        // it overflows.
        if (collected_length > before && !collected_overflow)
            extend(request_timeout_ms);
        if (!search_wait_given && (std::strstr(collected, "SEARCHING") != nullptr ||
                                   std::strstr(collected, "BUS INIT:") != nullptr)) {
            search_wait_given = true;
            arm(LINK_SEARCH_WAIT_MS);
        }
        if (!time_is_up())
            return LINK_PENDING;
        const bool report = wanted;
        wanted = false;
        if (request_flags & LINK_AT_COMMAND) {
            comm_port_flush_input(port_handle);
            go_idle();
        } else {
            start_stop();
        }
        return report ? LINK_TIMED_OUT : LINK_PENDING;
    }
    if (!(request_flags & LINK_AT_COMMAND) && reply_echoes(reply.command, collected) &&
        send_line("ate0")) {
        phase = PHASE_ECHO_OFF;
        arm(LINK_ECHO_OFF_WAIT_MS);
        return LINK_PENDING;
    }
    return hand_over();
}

// One step of waiting for the prompt that ends a setting or a stop:
// LINK_PENDING while neither it nor the deadline has come, LINK_PORT_LOST,
// or LINK_IDLE when the wait is over (*prompt tells how).
int prompt_step(bool *prompt)
{
    // The answer to a setting or a stop is dropped: the reply being recovered
    // waits in `collected`.
    *prompt = read_to_prompt(false);
    if (check_hang_up())
        return LINK_PORT_LOST;
    return !*prompt && !time_is_up() ? LINK_PENDING : LINK_IDLE;
}

int poll_setting()
{
    bool prompt = false;
    const int state = prompt_step(&prompt);
    if (state != LINK_IDLE)
        return state;
    if (prompt && phase == PHASE_ECHO_OFF && send_line("ath0")) {
        phase = PHASE_HEADERS_OFF;
        arm(LINK_ECHO_OFF_WAIT_MS);
        return LINK_PENDING;
    }
    return hand_over();
}

int poll_stopping()
{
    bool prompt = false;
    const int state = prompt_step(&prompt);
    if (state != LINK_IDLE)
        return state;
    if (!prompt)
        comm_port_flush_input(port_handle); // a chip that never answered
    go_idle();
    return LINK_IDLE;
}

} // namespace

int link_request(const char *command, int answers, int timeout_ms, int flags)
{
    follow_the_port();
    if (com_port.status != PORT_READY)
        return LINK_NO_PORT;
    if (phase != PHASE_IDLE)
        return LINK_BUSY;
    char line[sizeof reply.command];
    if (answers >= 1 && answers <= 15)
        std::snprintf(line, sizeof line, "%s%X", command, answers);
    else
        std::snprintf(line, sizeof line, "%s", command);
    forget_collected();
    std::snprintf(reply.command, sizeof reply.command, "%s", line);
    // What is still queued answers nothing that is asked now (a chip that
    // spoke after its stop): the new reply starts clean.
    comm_port_flush_input(port_handle);
    if (!send_line(line))
        return LINK_NO_PORT;
    phase = PHASE_AWAIT;
    wanted = true;
    request_flags = flags;
    request_timeout_ms = timeout_ms;
    search_wait_given = false;
    arm(timeout_ms);
    return LINK_SENT;
}

int link_await_again(int timeout_ms)
{
    follow_the_port();
    if (com_port.status != PORT_READY || phase != PHASE_IDLE)
        return LINK_BUSY;
    forget_collected();
    phase = PHASE_AWAIT;
    wanted = true;
    request_timeout_ms = timeout_ms;
    search_wait_given = false;
    arm(timeout_ms);
    return LINK_SENT;
}

int link_poll()
{
    follow_the_port();
    if (lost_unreported) {
        lost_unreported = false;
        return LINK_PORT_LOST;
    }
    int state = LINK_IDLE;
    switch (phase) {
    case PHASE_AWAIT:
        state = poll_await();
        break;
    case PHASE_ECHO_OFF:
    case PHASE_HEADERS_OFF:
        state = poll_setting();
        break;
    case PHASE_STOPPING:
        state = poll_stopping();
        break;
    default:
        break;
    }
    if (state == LINK_PORT_LOST)
        lost_unreported = false;
    return state;
}

const LinkReply *link_reply()
{
    return &reply;
}

bool link_ready()
{
    follow_the_port();
    return com_port.status == PORT_READY && phase == PHASE_IDLE;
}

bool link_busy()
{
    follow_the_port();
    return phase != PHASE_IDLE;
}

void link_stop()
{
    follow_the_port();
    wanted = false;
    if (phase != PHASE_AWAIT)
        return;
    // A reply that has come whole needs no stop: a carriage return to a chip
    // at rest would repeat the request.
    if (read_to_prompt()) {
        forget_collected();
        go_idle();
    } else if (!check_hang_up()) {
        start_stop();
    }
}

void link_abandon()
{
    wanted = false;
    // Whoever polls next reads the rest; until then the idle wait need not
    // watch the port for it.
    stop_reply_timer();
}

void link_reset()
{
    wanted = false;
    forget_collected();
    go_idle();
}

int link_watch_port()
{
    follow_the_port();
    if (!lost || com_port.status == PORT_READY || Clock::now() < next_watch)
        return 0;
    next_watch = Clock::now() + std::chrono::milliseconds(LINK_WATCH_PERIOD_MS);
    const int status = com_port.status;
    if (!serial_device_present(com_port.number) || open_serial_port() != 0) {
        com_port.status = status; // still gone: as the user left it
        return 0;
    }
    follow_the_port();
    return 1;
}

int link_port_lost()
{
    return lost ? -1 : 0;
}

void port_not_ready_alerts(const char *const lines[3], const char *configure_button,
                           void (*configure)())
{
    while (com_port.status == PORT_NOT_OPEN) {
        int choice = alert(lines[0], lines[1], lines[2], configure_button, "&Ignorar", 'c', 'i');
        if (choice == 1 && configure != nullptr)
            configure();
        else
            com_port.status = PORT_IGNORED;
    }
}

void unable_to_connect_alert()
{
    alert("No se pudo conectar con el vehículo.",
          "Verifique que el encendido del vehículo esté en ON",
          "y que la interface esté bien conectada al conector OBDII.", "OK", nullptr, 0, 0);
}

int spend_retry(int *retries_left)
{
    if (*retries_left > 0) {
        --*retries_left;
        return -1;
    }
    *retries_left = LINK_RETRIES;
    return 0;
}

// car_link.h - the one way the program talks to the car: requests to the
// interface chip and their replies, one at a time, on one clock.
//
// Principles
//   * One request in flight. A request goes out only once the chip has given
//     its prompt '>' for everything sent before: link_request refuses
//     (LINK_BUSY) while it has not, and the engine asks again on a later idle
//     message. Nothing here waits: every step is taken by link_poll, which the
//     engines call on the dialog loop's idle message.
//   * One clock. Each wait has one deadline on the monotonic clock
//     (std::chrono::steady_clock, CLOCK_MONOTONIC). Allegro's reply timer is
//     armed only so that the dialog loop's idle wait watches the port
//     (reply_timer_running); whether the time is up is the clock's word alone,
//     since that timer can fire early.
//   * "SEARCHING..." or "BUS INIT:" in a reply starts a fresh wait of
//     LINK_SEARCH_WAIT_MS, as long as a real protocol search can take
//     (3 to 6 s on K-line cars and slow clones), once per request.
//   * The chip is never cut off. After a time-out, or when an engine gives a
//     reply up (link_stop), the link sends a lone carriage return, which
//     stops a chip at work, and waits at most LINK_STOP_WAIT_MS for its
//     prompt before the next request may go out.
//   * Bytes that follow a prompt stay queued: within an exchange they begin
//     the next reply (link_await_again). A new request starts on a clean
//     line: what is still queued then answers nothing that is asked.
//   * Echo. A reply whose whole first line is the command was echoed: before
//     the reply is handed over, "ate0" and then "ath0" are sent (each waiting
//     for its prompt, at most LINK_ECHO_OFF_WAIT_MS), so that echo and headers
//     are off, as the decoders expect, for the rest of the session.
//   * Replies are bounded by LINK_REPLY_SIZE, room for what eight units with
//     127 codes each can send in any layout; a longer one is cut, read to its
//     prompt and classed REPLY_OTHER.
//   * A device that hangs up or vanishes (POLLHUP, EIO, ENXIO) is a port that
//     is not ready: the port is closed (com_port.status PORT_NOT_OPEN),
//     link_poll says LINK_PORT_LOST once, and link_watch_port opens it again
//     when the device is back (a serial device; a `tcp:` box is opened again
//     from the options, as an open may take the whole connect wait).
#pragma once

#include <cstddef>

#include "link/exchange.h"

enum {
    // Room for a reply: eight units with 127 codes each, headers, spaces and
    // line ends included, plus the echo and the progress lines.
    LINK_REPLY_SIZE = 16384,
    LINK_SEARCH_WAIT_MS = 10000,
    LINK_STOP_WAIT_MS = 1000,
    LINK_ECHO_OFF_WAIT_MS = 1100,
    // How often a lost port is looked for.
    LINK_WATCH_PERIOD_MS = 500,
    // Replies that may fail in a row before an engine alerts.
    LINK_RETRIES = 3
};

// link_request
enum { LINK_SENT = 0, LINK_BUSY = 1, LINK_NO_PORT = 2 };

// link_poll
enum {
    LINK_IDLE = 0,      // nothing in flight: a request may go out
    LINK_PENDING = 1,   // the request awaits its reply (or the chip its prompt)
    LINK_REPLIED = 2,   // the reply has come: link_reply() holds it
    LINK_TIMED_OUT = 3, // no prompt before the deadline; the chip is being stopped
    LINK_PORT_LOST = 4  // the device hung up or vanished; the port is closed
};

// Flags of link_request.
enum {
    // An AT command: its echo is the chip's setting, not to be recovered
    // from, and after a time-out the chip is not stopped ("atz" restarts it
    // anyway, and one at the wrong speed hears nothing).
    LINK_AT_COMMAND = 1
};

struct LinkReply {
    int reply_class;                // REPLY_ class of the whole reply
    int overflow;                   // non-zero when the reply was cut
    char command[24];               // the request it answers
    char text[LINK_REPLY_SIZE];     // normalised: blanks gone, lines as single TABs
};

// Sends `command` (followed by the response-count digit `answers` when it is
// 1..15: the chip returns after that many answers) with a reply deadline of
// `timeout_ms`. LINK_SENT, LINK_BUSY while the chip has not given its prompt
// for the last request, LINK_NO_PORT when the port is not ready.
int link_request(const char *command, int answers, int timeout_ms, int flags = 0);

// The reply handed over was not this request's (a late answer to an earlier
// one): goes on waiting, `timeout_ms` afresh, for the request's own reply
// without sending anything. LINK_SENT, or LINK_BUSY when something else is
// in flight.
int link_await_again(int timeout_ms);

// One idle step: reads what has come and moves the exchange on. Returns the
// LINK_ state; LINK_REPLIED, LINK_TIMED_OUT and LINK_PORT_LOST are said once
// each, to the step that finds them.
int link_poll();

// The last reply handed over by link_poll (LINK_REPLIED).
const LinkReply *link_reply();

// True while nothing is in flight and the port is ready.
bool link_ready();
// True while a request awaits its reply or the chip is being stopped.
bool link_busy();

// The awaited reply is no longer wanted: the chip is stopped (lone carriage
// return, then its prompt, bounded) and what it sent is dropped.
void link_stop();
// The awaited reply is no longer wanted, but the chip is let finish: its
// reply is read and dropped when its prompt comes (or the deadline stops it).
void link_abandon();

// Forgets everything in flight without a word to the chip: for a port just
// closed or opened again.
void link_reset();

// Called on idle messages while the port is not ready: when the port was lost
// (not merely never opened) and its device is back, opens it again. Returns
// non-zero when it did.
int link_watch_port();
// Non-zero while the port is lost and watched for.
int link_port_lost();

// The port-not-ready alert loop of the screens: while the port is not open,
// asks with `lines` (three lines) and the buttons `configure_button` / "&Ignorar"
// what to do; "Configurar" runs `configure` (the options dialog, which may open
// the port), "&Ignorar" sets PORT_IGNORED.
void port_not_ready_alerts(const char *const lines[3], const char *configure_button,
                           void (*configure)());

// The alert for "UNABLE TO CONNECT": the interface found no car to talk to,
// most often because the ignition is off.
void unable_to_connect_alert();

// The retry budget of an engine: non-zero (and one retry spent) while retries
// are left; zero when they are spent, the budget then full again for the next
// series (the caller alerts).
int spend_retry(int *retries_left);

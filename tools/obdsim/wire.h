// wire.h - obdsim's side of the serial line: the clock, the stop signals,
// the pseudo-terminal or TCP client, the pace of bytes both ways and the
// transcript.
//
// One thread. SIGINT, SIGTERM and SIGHUP are blocked except while waiting,
// so every wait ends at once when one comes (stop_requested is set then).
#pragma once

#include <csignal>
#include <functional>
#include <string>

extern volatile sig_atomic_t stop_requested;

double now();     // the monotonic clock, in seconds
double elapsed(); // seconds since start_clock()
void start_clock();
void install_signal_handlers();

// Waits for fd (or only for time when fd < 0) until the deadline, or forever
// when deadline < 0. Returns the poll result; 0 also after a stop signal.
int wait_for(int fd, short events, double deadline);

// Sleeps until the deadline; false when a stop signal came first.
bool sleep_until(double deadline);

struct Wire {
    int fd = -1;             // the pty master or the connected client; -1 while none
    int slave = -1;          // kept open so that the pty never hangs up
    int listener = -1;       // the listening socket with --tcp
    std::string name;        // what is printed: the pty path or tcp:127.0.0.1:PORT
    long baud = 9600;
    double free_at = 0;      // when the last byte written so far has arrived
    double rx_free_at = 0;   // when the last byte received so far has arrived
};

double byte_time(const Wire &w); // seconds a byte takes on the line, 0 unpaced

enum SendResult { SENT, INTERRUPTED, ENDED };

// Waits until the deadline and tells whether something stopped an answer.
typedef std::function<bool(double deadline)> Interrupted;

// Sends bytes at the wire's speed: byte i of a burst arrives (i + 1) byte
// times after the line became free (and not before not_before), on an
// absolute schedule so that late wake-ups do not add up. When interrupted()
// says so before a byte is due, the rest is not sent; *sent tells how far
// it went. Bytes nobody drains for a while are dropped, as a line loses them.
SendResult send_paced(Wire &w, const std::string &bytes, const Interrupted &interrupted, size_t *sent = nullptr,
                      double not_before = 0);

// Sends bytes that nothing stops.
SendResult send(Wire &w, const std::string &bytes, double not_before = 0);

bool open_terminal(Wire &w);
bool open_listener(Wire &w, long port);
bool accept_client(Wire &w); // with --tcp: waits for the next client; false after a stop signal
void drop_client(Wire &w);
void close_wire(Wire &w);

// The speed the client set on the terminal, 0 when unknown.
long client_speed(const Wire &w);

bool make_link(const char *link, const std::string &target);
void remove_link(const char *link, const std::string &target);

// What a UART reading at read_baud makes of bytes sent at sent_baud (8N1,
// idle high): it waits for a falling edge, samples the middle of each of its
// own bit times, and delivers a character whose stop bit is low as 0x00, as
// the Linux terminal layer does with a framing error.
std::string misread(const std::string &sent, long sent_baud, long read_baud);

// The transcript: "12.345 < 010C" for a received command, "12.400 > 41 0C
// 1A F8" for a reply line, escaped; nothing until open_transcript().
bool open_transcript(const char *path);
void close_transcript();
void record(char direction, const std::string &text);

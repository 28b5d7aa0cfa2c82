// wire.cpp - clock, signals, terminal or TCP client, pacing and transcript.
#include "wire.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

// Set only by on_stop_signal; the write, wait, accept and pacing loops below check it, so a stop
// signal ends each of them.
volatile sig_atomic_t stop_requested = 0;

namespace {

// install_signal_handlers fills this with the mask in force before it blocked the stop signals,
// minus those signals. ppoll applies it only for the wait, so a stop signal is taken there and
// never in the middle of a write.
sigset_t waiting_mask; // the mask while waiting: SIGINT and SIGTERM let through
// Monotonic seconds at start_clock(); elapsed() and the transcript stamps count from here.
double start_time = 0;
FILE *transcript = nullptr;

void on_stop_signal(int) { stop_requested = 1; }

// Writes all bytes or drops them when nobody drains the terminal for a while,
// as a serial line would lose them.
void write_all(Wire &w, const char *data, size_t n)
{
    // With a listener the fd is a socket. MSG_NOSIGNAL makes a vanished client give EPIPE instead
    // of a signal. Otherwise the fd is the pty master and a plain write is used. The loop ends
    // once drop_client has set fd to -1.
    while (n > 0 && !stop_requested && w.fd >= 0) {
        ssize_t r = w.listener >= 0 ? ::send(w.fd, data, n, MSG_NOSIGNAL) : write(w.fd, data, n);
        if (r > 0) {
            data += r;
            n -= (size_t)r;
        } else if (r < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else if (r < 0 && errno == EAGAIN && wait_for(w.fd, POLLOUT, now() + 0.2) <= 0) {
            return;
        }
    }
}

// The speed of a termios setting in bit/s, 0 when unknown.
long termios_speed(speed_t s)
{
    static const struct {
        speed_t code;
        long baud;
    } speeds[] = {{B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
                  {B200, 200},       {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
                  {B2400, 2400},     {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
                  {B57600, 57600},   {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B500000, 500000},
                  {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000}, {B2000000, 2000000}};
    // A linear search; a speed code missing from the table gives 0.
    for (const auto &e : speeds)
        if (e.code == s)
            return e.baud;
    return 0;
}

} // namespace

double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

void start_clock() { start_time = now(); }
double elapsed() { return now() - start_time; }

int wait_for(int fd, short events, double deadline)
{
    pollfd p = {fd, events, 0};
    timespec ts, *timeout = nullptr;
    // The absolute deadline becomes a relative timeout, clamped at zero so a deadline already past
    // only polls. For example, 1.25 s left gives tv_sec 1 and tv_nsec 250000000.
    if (deadline >= 0) {
        double left = std::max(0.0, deadline - now());
        ts.tv_sec = (time_t)left;
        ts.tv_nsec = (long)((left - (double)ts.tv_sec) * 1e9);
        timeout = &ts;
    }
    // With fd < 0 no descriptor is polled, so this is a pure sleep that still ends when a stop
    // signal is let through by waiting_mask.
    int r = ppoll(fd >= 0 ? &p : nullptr, fd >= 0 ? 1 : 0, timeout, &waiting_mask);
    // An error (EINTR from a stop signal) and a stop both return 0, the same as a timeout; callers
    // tell them apart by stop_requested.
    return r < 0 || stop_requested ? 0 : r;
}

bool sleep_until(double deadline)
{
    // Repeats in case ppoll returns while the clock is still short of the deadline.
    while (!stop_requested && now() < deadline)
        wait_for(-1, 0, deadline);
    return !stop_requested;
}

void install_signal_handlers()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
    // The old mask is saved into waiting_mask, and the three stop signals are then removed from
    // it. This must run before wait_for is used.
    sigprocmask(SIG_BLOCK, &blocked, &waiting_mask);
    sigdelset(&waiting_mask, SIGINT);
    sigdelset(&waiting_mask, SIGTERM);
    sigdelset(&waiting_mask, SIGHUP);
}

// Ten bits a byte (start, eight data, stop): at 9600 baud that is about 1.04 ms. A baud of 0 means
// unpaced.
double byte_time(const Wire &w) { return w.baud ? 10.0 / (double)w.baud : 0; }

SendResult send_paced(Wire &w, const std::string &bytes, const Interrupted &interrupted, size_t *sent_out,
                      double not_before)
{
    size_t sent = 0;
    SendResult result = SENT;
    // Unpaced: the only wait is for not_before, through interrupted; then everything is written at
    // once.
    if (w.baud == 0) {
        if (not_before > now() && interrupted(not_before))
            result = INTERRUPTED;
        else {
            write_all(w, bytes.data(), bytes.size());
            sent = bytes.size();
        }
    } else {
        double bt = byte_time(w);
        // A burst that follows the last one closely keeps its schedule, so
        // that the lines of one answer go out back to back.
        double begin = now() - w.free_at < 0.005 ? w.free_at : now();
        // Byte i arrives at begin + (i+1)·bt, so moving begin back by one byte time makes byte 0
        // arrive exactly at not_before.
        begin = std::max(begin, not_before - bt);
        while (sent < bytes.size() && !stop_requested) {
            // The count due comes from the absolute time, so a late wake-up writes several bytes
            // together instead of drifting. Example: with bt 1.04 ms, 3.5 ms after begin gives
            // floor(3.36) = 3 bytes due.
            size_t due = std::min(bytes.size(), (size_t)std::max(0.0, std::floor((now() - begin) / bt)));
            if (due > sent) {
                write_all(w, bytes.data() + sent, due - sent);
                sent = due;
            } else if (interrupted(begin + (double)(sent + 1) * bt)) {
                result = INTERRUPTED;
                break;
            }
        }
        // Kept even after an interruption, so a burst starting within 5 ms continues from the last
        // byte actually sent.
        w.free_at = begin + (double)sent * bt;
    }
    if (sent_out)
        *sent_out = sent;
    // A stop signal overrides SENT and INTERRUPTED.
    return stop_requested ? ENDED : result;
}

SendResult send(Wire &w, const std::string &bytes, double not_before)
{
    // The lambda returns true only when a stop signal cut the sleep short, and then the result is
    // ENDED anyway.
    return send_paced(w, bytes, [](double deadline) { return !sleep_until(deadline); }, nullptr, not_before);
}

bool open_terminal(Wire &w)
{
    w.fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (w.fd < 0 || grantpt(w.fd) != 0 || unlockpt(w.fd) != 0) {
        perror("obdsim: pseudo-terminal");
        return false;
    }
    const char *name = ptsname(w.fd);
    if (!name) {
        perror("obdsim: ptsname");
        return false;
    }
    w.name = name;
    // Holding the slave open means the master sees no hangup when a client closes its side.
    w.slave = open(name, O_RDWR | O_NOCTTY);
    termios tio;
    if (w.slave < 0 || tcgetattr(w.slave, &tio) != 0) {
        perror("obdsim: terminal settings");
        return false;
    }
    // Raw both ways for a client that sets nothing itself: no echo by the
    // line discipline, no CR/LF translation.
    cfmakeraw(&tio);
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tio.c_cflag |= CLOCAL | CREAD;
    // A read on the slave returns as soon as one byte is there, with no timer.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    tcsetattr(w.slave, TCSANOW, &tio);
    // A non-blocking master lets write_all see EAGAIN instead of hanging on a full terminal.
    fcntl(w.fd, F_SETFL, fcntl(w.fd, F_GETFL) | O_NONBLOCK);
    return true;
}

bool open_listener(Wire &w, long port)
{
    // Bound to loopback only. Port 0 lets the kernel choose, and getsockname then reads the real
    // port for the printed name.
    w.listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (w.listener < 0 || setsockopt(w.listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(w.listener, (sockaddr *)&a, sizeof a) != 0 || listen(w.listener, 1) != 0 ||
        getsockname(w.listener, (sockaddr *)&a, &len) != 0) {
        fprintf(stderr, "obdsim: cannot listen on 127.0.0.1:%ld: %s\n", port, strerror(errno));
        return false;
    }
    w.name = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    return true;
}

bool accept_client(Wire &w)
{
    while (w.fd < 0 && !stop_requested) {
        if (wait_for(w.listener, POLLIN, -1) <= 0)
            continue;
        // A failed accept leaves fd at -1 and the loop waits again. TCP_NODELAY sends short reply
        // lines without waiting to coalesce them.
        w.fd = accept4(w.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        int on = 1;
        if (w.fd >= 0)
            setsockopt(w.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return !stop_requested;
}

void drop_client(Wire &w)
{
    close(w.fd);
    w.fd = -1;
    // What the client sent and what it was sent cost the next one nothing.
    w.free_at = w.rx_free_at = 0;
}

void close_wire(Wire &w)
{
    // Each descriptor is closed and then reset to -1, so a second call closes nothing.
    for (int fd : {w.slave, w.fd, w.listener})
        if (fd >= 0)
            close(fd);
    w.slave = w.fd = w.listener = -1;
}

long client_speed(const Wire &w)
{
    termios tio;
    // The client's settings land on the slave. With TCP there is no slave, so the answer is 0.
    if (w.slave < 0 || tcgetattr(w.slave, &tio) != 0)
        return 0;
    return termios_speed(cfgetospeed(&tio));
}

bool make_link(const char *link, const std::string &target)
{
    struct stat st;
    // Only a symbolic link is removed; any other file at that path stays, and symlink then fails.
    if (lstat(link, &st) == 0 && S_ISLNK(st.st_mode))
        unlink(link); // left behind by a run that was killed
    if (symlink(target.c_str(), link) != 0) {
        fprintf(stderr, "obdsim: cannot make link %s: %s\n", link, strerror(errno));
        return false;
    }
    return true;
}

void remove_link(const char *link, const std::string &target)
{
    char buf[512];
    // readlink does not terminate the string, hence the one byte kept free. The link is removed
    // only while it still points at this run's target.
    ssize_t n = readlink(link, buf, sizeof buf - 1);
    if (n < 0)
        return;
    buf[n] = '\0';
    if (target == buf)
        unlink(link);
}

std::string misread(const std::string &sent, long sent_baud, long read_baud)
{
    std::vector<bool> bits;
    for (unsigned char c : sent) {
        bits.push_back(false);
        for (int i = 0; i < 8; i++)
            bits.push_back(c >> i & 1);
        bits.push_back(true);
    }
    // Each byte becomes start 0, eight data bits least significant first, and stop 1. Twenty idle
    // highs follow so that late samples past the last byte read high.
    bits.insert(bits.end(), 20, true);
    // Example: sent at 38400 and read at 9600, one read bit spans 4 sent bits.
    double bit = (double)sent_baud / (double)read_baud; // a read bit in sent bits
    auto level = [&](double t) { return (size_t)t >= bits.size() || bits[(size_t)t]; };
    std::string got;
    size_t i = 0;
    for (;;) {
        while (i < bits.size() && !bits[i])
            i++;
        while (i < bits.size() && bits[i])
            i++;
        if (i >= bits.size())
            return got;
        double start = (double)i;
        unsigned char c = 0;
        for (int k = 0; k < 8; k++)
            c |= (unsigned char)(level(start + bit * (1.5 + k)) << k);
        // A low stop bit is a framing error and delivers 0x00 instead of the byte.
        got += level(start + bit * 9.5) ? (char)c : '\0';
        // The next falling edge is searched for from the stop-bit sample onward.
        i = (size_t)(start + bit * 9.5);
    }
}

bool open_transcript(const char *path)
{
    transcript = fopen(path, "w");
    if (!transcript)
        fprintf(stderr, "obdsim: cannot write %s: %s\n", path, strerror(errno));
    return transcript != nullptr;
}

void close_transcript()
{
    if (transcript)
        fclose(transcript);
    transcript = nullptr;
}

void record(char direction, const std::string &text)
{
    if (!transcript)
        return;
    std::string line;
    char hex[8];
    // Each byte is escaped so a record stays on one line: backslash is doubled, CR and LF become
    // \r and \n, and other non-printing bytes become \xHH, such as \x01.
    for (unsigned char c : text) {
        if (c == '\\')
            line += "\\\\";
        else if (c == '\r')
            line += "\\r";
        else if (c == '\n')
            line += "\\n";
        else if (c >= 0x20 && c < 0x7F)
            line += (char)c;
        else {
            snprintf(hex, sizeof hex, "\\x%02X", c);
            line += hex;
        }
    }
    fprintf(transcript, "%.3f %c %s\n", elapsed(), direction, line.c_str());
    // Flushed after every line, so the transcript is complete up to the last record even if the
    // process is killed.
    fflush(transcript);
}

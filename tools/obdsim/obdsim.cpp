// obdsim.cpp - a simulated ELM327 v1.5 interface chip with a car behind it,
// served on a pseudo-terminal (or a loopback TCP port) so that the diagnostic
// program, another OBD-II client or a test can open it like a serial port.
//
// The chip: commands end with a carriage return; letters are case-insensitive;
// blanks and control characters inside a command are ignored. With echo on
// (after start and after "atz") the received command line comes back first.
// Every answer is its lines, each ended by a carriage return (and a line feed
// after "atl1"), then one more carriage return and the prompt '>'. AT
// commands come from one table; OBD requests go to the car, and its answers
// are framed as the car's protocol puts them on the bus and as the chip
// prints them (headers, spaces, CAN auto-formatting).
//
// One thread: read the terminal, act on each complete line once its bytes
// would have arrived at the wire's speed, write the answer paced the same
// way, repeat. A byte that arrives while an OBD answer is under way stops it
// ("STOPPED"). SIGINT and SIGTERM are blocked except while waiting, so every
// wait ends at once when one comes.
#include "vehicle.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

const char BANNER[] = "ELM327 v1.5";
const char DEVICE_DESCRIPTION[] = "OBDII to RS232 Interpreter";
constexpr double RESET_SECONDS = 0.3; // "atz": well under the program's 1.1 s wait
constexpr size_t MAX_COMMAND = 64;     // characters of a command line; longer gives "?"
constexpr size_t MAX_REQUEST = 7;      // data bytes of an OBD request (one CAN frame)

// ---- Options --------------------------------------------------------------

enum FaultKind { FAULT_TEXT, FAULT_DATA_ERROR_LINE, FAULT_SILENT, FAULT_GARBAGE };

struct FaultName {
    const char *name;
    FaultKind kind;
    const char *text; // the status line, for FAULT_TEXT and FAULT_DATA_ERROR_LINE
};

const FaultName fault_names[] = {
    {"busbusy", FAULT_TEXT, "BUS BUSY"},
    {"dataerror", FAULT_TEXT, "DATA ERROR"},
    {"dataerror2", FAULT_DATA_ERROR_LINE, "<DATA ERROR"},
    {"buserror", FAULT_TEXT, "BUS ERROR"},
    {"businit", FAULT_TEXT, "BUS INIT: ...ERROR"},
    {"nodata", FAULT_TEXT, "NO DATA"},
    {"unknown", FAULT_TEXT, "?"},
    {"silent", FAULT_SILENT, nullptr},
    {"garbage", FAULT_GARBAGE, nullptr},
};

struct Fault {
    const FaultName *what;
    unsigned long every; // applies to OBD requests number every, 2*every, ...; 1 = all
};

struct Options {
    std::vector<UnitCode> codes, pending;
    const char *codes_text = "", *pending_text = "";
    int mil = -1; // -1: on when codes are given
    int ecus = 1;
    bool can = true;
    long baud = 9600;
    bool strict_baud = false;
    long latency_ms = 0;
    long search_ms = 0;
    std::string sp = "0"; // the protocol the chip keeps at power-on, as "atsp" sets it
    long tcp_port = -1; // -1: a pseudo-terminal
    std::string vin;
    std::vector<Fault> faults;
    const char *transcript = nullptr;
    const char *link = nullptr;
    unsigned long seed = 0;
    bool seed_given = false;
};

const char USAGE[] =
    "Usage: obdsim [OPTION]...\n"
    "A simulated ELM327 v1.5 interface with a car behind it, on a pseudo-terminal.\n"
    "Prints the terminal's path (or, with --tcp, \"tcp:127.0.0.1:PORT\") as its\n"
    "first line on standard output once it serves, then answers AT commands and\n"
    "OBD requests until SIGINT or SIGTERM, or until its parent process ends.\n"
    "\n"
    "The car:\n"
    "  --protocol can|legacy  the car's bus: can = ISO 15765-4 CAN 11 bit 500 kbit/s\n"
    "                       (protocol 6, response IDs 7E8...), legacy = ISO 9141-2\n"
    "                       (protocol 3, headers 48 6B xx, checksum); default can\n"
    "  --ecus N             control units, 1-8: 7E8 the engine answers everything,\n"
    "                       7E9 the transmission answers 0100, 0101, 010D, 011C and\n"
    "                       its own codes, calibration ID and name, further units\n"
    "                       answer 0100 only; default 1\n"
    "  --codes LIST         stored trouble codes, comma-separated, each optionally\n"
    "                       prefixed by the unit storing it (7E8: or 7E9:, default\n"
    "                       7E8), e.g. P0300,7E9:P0700 (letter P/C/B/U, digit 0-3,\n"
    "                       three hex digits; at most 127 a unit); default none.\n"
    "                       While the MIL is on at start they are permanent codes\n"
    "                       too (mode 0A), which \"04\" does not clear. The first\n"
    "                       code of a unit has a freeze frame (mode 02).\n"
    "  --pending LIST       pending trouble codes (mode 07), as --codes\n"
    "  --mil on|off         malfunction indicator lamp; default on when codes\n"
    "                       are given, off otherwise\n"
    "  --vin TEXT           vehicle identification number, 17 letters and digits\n"
    "                       (mode 09 PID 02); default 1QV4B2EC7PF000117\n"
    "  --latency MS         vehicle response time before each answer to an OBD\n"
    "                       request, in milliseconds; default 0\n"
    "\n"
    "The interface:\n"
    "  --search-ms MS       time of the protocol search that follows \"SEARCHING...\"\n"
    "                       on the first OBD request after a reset while the\n"
    "                       protocol is automatic; default 0\n"
    "  --sp N               the protocol the chip keeps from its last session, as\n"
    "                       \"atsp N\" sets it: 0 automatic (a search after each\n"
    "                       reset), 1-C fixed (6 = CAN 11/500, 3 = ISO 9141-2, no\n"
    "                       search), A1-AC automatic trying N first; default 0\n"
    "  --baud B             the wire's speed both ways, 10 bits per byte: a request\n"
    "                       is acted on once its bytes would have arrived, and the\n"
    "                       answer leaves at that pace; 0 = unpaced; default 9600\n"
    "  --strict-baud        behave like an adapter fixed at --baud B: while the\n"
    "                       speed its client set on the terminal differs from B,\n"
    "                       answer every command with the bytes a UART at the\n"
    "                       client's speed makes of the answer, and no prompt\n"
    "  --tcp PORT           listen on 127.0.0.1:PORT (0: any free port) instead of\n"
    "                       opening a pseudo-terminal, as a Wi-Fi adapter does; one\n"
    "                       client at a time, the chip keeps its settings between\n"
    "  --link PATH          also make PATH a symbolic link to the terminal\n"
    "                       (a stale link there is replaced; removed on exit)\n"
    "  --fault KIND[:EVERY] answer every EVERY-th OBD request (all when EVERY is\n"
    "                       left out) with a fault; may be repeated, the first\n"
    "                       that applies wins. KIND is one of:\n"
    "                         busbusy     \"BUS BUSY\"\n"
    "                         dataerror   \"DATA ERROR\"\n"
    "                         dataerror2  \"<DATA ERROR\" as a line among the data lines\n"
    "                         buserror    \"BUS ERROR\"\n"
    "                         businit     \"BUS INIT: ...ERROR\"\n"
    "                         nodata      \"NO DATA\"\n"
    "                         unknown     \"?\"\n"
    "                         silent      nothing at all: no echo, no prompt\n"
    "                         garbage     random bytes (0x00 and 0xFF among\n"
    "                                     them), then the prompt\n"
    "                       AT commands are not OBD requests and never fail.\n"
    "  --transcript FILE    write every received command (\"12.345 < 010C\")\n"
    "                       and every reply line (\"12.400 > 7E8 04 41 0C 1A F8 00 00 00\")\n"
    "                       with seconds since start, as sent (an answer cut by\n"
    "                       \"STOPPED\" as far as it went); the echo is not\n"
    "                       written; bytes outside 0x20-0x7E and the backslash\n"
    "                       are escaped as \\r, \\n, \\\\ and \\xHH\n"
    "  --seed N             seed of the random bytes of the garbage fault;\n"
    "                       default taken from the clock\n"
    "  --help               show this text and exit\n"
    "\n"
    "AT commands: Z, WS, D, I, @1, RV, DP, DPN, E0/1, H0/1, S0/1, L0/1, CAF0/1,\n"
    "M0/1, AL, NL, PC, AT0/1/2, ST hh, SP h, SP Ah, TP h, TP Ah; others answer\n"
    "\"?\". A bare carriage return repeats the last command; a hex digit after\n"
    "an OBD request (\"010C1\") is the number of answers to wait for.\n"
    "\n"
    "Values follow a car that idles for 20 s and then drives a 60 s city cycle\n"
    "over and over, warming up from 20 degrees C. \"04\" clears the stored and\n"
    "pending codes, the freeze frame and the MIL. Exit status: 0 after a signal,\n"
    "1 when the terminal or port cannot be set up, 2 for a wrong option.\n";

[[noreturn]] void usage_error(const char *what, const char *value)
{
    fprintf(stderr, "obdsim: %s: '%s' (see --help)\n", what, value ? value : "");
    exit(2);
}

bool parse_number(const char *text, long low, long high, long *out)
{
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno || end == text || *end || v < low || v > high)
        return false;
    *out = v;
    return true;
}

// Comma-separated codes, each "CODE" or "7E9:CODE"; an empty list means none.
void parse_codes(const char *list, std::vector<UnitCode> *out)
{
    std::string all(list);
    for (size_t start = 0; !all.empty() && start <= all.size();) {
        size_t comma = std::min(all.find(',', start), all.size());
        std::string one = all.substr(start, comma - start);
        UnitCode c = {0, 0};
        size_t colon = one.find(':');
        if (colon != std::string::npos) {
            char *end = nullptr;
            unsigned long id = strtoul(one.c_str(), &end, 16);
            if (colon != 3 || end != one.c_str() + 3 || id < 0x7E8 || id >= 0x7E8 + UNITS_WITH_CODES) {
                fprintf(stderr, "obdsim: unit '%s' in '%s' stores no codes: 7E8 or 7E9 (see --help)\n",
                        one.substr(0, colon).c_str(), list);
                exit(2);
            }
            c.unit = (int)(id - 0x7E8);
            one.erase(0, colon + 1);
        }
        if (!parse_trouble_code(one.c_str(), &c.code)) {
            fprintf(stderr, "obdsim: malformed trouble code '%s' in '%s' (see --help)\n", one.c_str(), list);
            exit(2);
        }
        out->push_back(c);
        start = comma + 1;
    }
    for (int unit = 0; unit < UNITS_WITH_CODES; unit++)
        if (std::count_if(out->begin(), out->end(), [unit](const UnitCode &c) { return c.unit == unit; }) > MAX_STORED_CODES)
            usage_error("too many trouble codes", list);
}

void parse_fault(const char *text, Options *o)
{
    std::string kind(text);
    unsigned long every = 1;
    size_t colon = kind.find(':');
    if (colon != std::string::npos) {
        long n;
        if (!parse_number(kind.c_str() + colon + 1, 1, 1000000, &n))
            usage_error("bad fault interval", text);
        every = (unsigned long)n;
        kind.resize(colon);
    }
    for (const FaultName &f : fault_names)
        if (kind == f.name) {
            o->faults.push_back({&f, every});
            return;
        }
    usage_error("unknown fault kind", text);
}

bool valid_vin(const std::string &vin)
{
    return vin.size() == VIN_LENGTH &&
           std::all_of(vin.begin(), vin.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
}

Options parse_options(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; i++) {
        std::string name = argv[i];
        const char *value = nullptr;
        size_t eq = name.find('=');
        if (name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = argv[i] + eq + 1;
            name.resize(eq);
        }
        if (name == "--help") {
            fputs(USAGE, stdout);
            exit(0);
        }
        if (name == "--strict-baud" && !value) {
            o.strict_baud = true;
            continue;
        }
        if (!value) {
            if (i + 1 >= argc)
                usage_error("missing value or unknown option", argv[i]);
            value = argv[++i];
        }
        long n;
        if (name == "--link") {
            o.link = value;
        } else if (name == "--codes") {
            parse_codes(value, &o.codes);
            o.codes_text = value;
        } else if (name == "--pending") {
            parse_codes(value, &o.pending);
            o.pending_text = value;
        } else if (name == "--mil") {
            if (strcmp(value, "on") && strcmp(value, "off"))
                usage_error("--mil takes on or off", value);
            o.mil = strcmp(value, "on") == 0;
        } else if (name == "--ecus") {
            if (!parse_number(value, 1, MAX_ECUS, &n))
                usage_error("--ecus takes 1 to 8", value);
            o.ecus = (int)n;
        } else if (name == "--protocol") {
            if (strcmp(value, "can") && strcmp(value, "legacy"))
                usage_error("--protocol takes can or legacy", value);
            o.can = strcmp(value, "can") == 0;
        } else if (name == "--baud") {
            if (!parse_number(value, 0, 10000000, &o.baud))
                usage_error("bad baud rate", value);
        } else if (name == "--latency") {
            if (!parse_number(value, 0, 60000, &o.latency_ms))
                usage_error("bad latency", value);
        } else if (name == "--search-ms") {
            if (!parse_number(value, 0, 60000, &o.search_ms))
                usage_error("bad search time", value);
        } else if (name == "--sp") {
            o.sp = value;
            for (char &c : o.sp)
                c = (char)toupper((unsigned char)c);
        } else if (name == "--tcp") {
            if (!parse_number(value, 0, 65535, &o.tcp_port))
                usage_error("--tcp takes a port number 0-65535", value);
        } else if (name == "--vin") {
            o.vin = value;
            if (!valid_vin(o.vin))
                usage_error("--vin takes 17 capital letters and digits", value);
        } else if (name == "--fault") {
            parse_fault(value, &o);
        } else if (name == "--transcript") {
            o.transcript = value;
        } else if (name == "--seed") {
            if (!parse_number(value, 0, 0x7FFFFFFF, &n))
                usage_error("bad seed", value);
            o.seed = (unsigned long)n;
            o.seed_given = true;
        } else {
            usage_error("unknown option", argv[i]);
        }
    }
    for (const UnitCode &c : o.codes)
        if (c.unit >= o.ecus)
            usage_error("a code of unit 7E9 needs --ecus 2 or more", o.codes_text);
    for (const UnitCode &c : o.pending)
        if (c.unit >= o.ecus)
            usage_error("a code of unit 7E9 needs --ecus 2 or more", o.pending_text);
    if (o.strict_baud && (o.tcp_port >= 0 || o.baud == 0))
        usage_error("--strict-baud needs a terminal and a --baud other than 0", "--strict-baud");
    if (o.link && o.tcp_port >= 0)
        usage_error("--link needs a terminal, not --tcp", o.link);
    return o;
}

// ---- Clock, signals and waiting ----------------------------------------------

volatile sig_atomic_t stop_requested = 0;
sigset_t waiting_mask; // the mask while waiting: SIGINT and SIGTERM let through
double start_time = 0;

void on_stop_signal(int) { stop_requested = 1; }

double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

double elapsed() { return now() - start_time; }

// Waits for fd (or only for time when fd < 0) until the deadline, or forever
// when deadline < 0. Returns the poll result; 0 also after a stop signal.
int wait_for(int fd, short events, double deadline)
{
    pollfd p = {fd, events, 0};
    timespec ts, *timeout = nullptr;
    if (deadline >= 0) {
        double left = std::max(0.0, deadline - now());
        ts.tv_sec = (time_t)left;
        ts.tv_nsec = (long)((left - (double)ts.tv_sec) * 1e9);
        timeout = &ts;
    }
    int r = ppoll(fd >= 0 ? &p : nullptr, fd >= 0 ? 1 : 0, timeout, &waiting_mask);
    return r < 0 || stop_requested ? 0 : r;
}

// Sleeps until the deadline; false when a stop signal came first.
bool sleep_until(double deadline)
{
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
    sigprocmask(SIG_BLOCK, &blocked, &waiting_mask);
    sigdelset(&waiting_mask, SIGINT);
    sigdelset(&waiting_mask, SIGTERM);
    sigdelset(&waiting_mask, SIGHUP);
}

// ---- The wire -----------------------------------------------------------------

struct Wire {
    int fd = -1;             // the pty master or the connected client; -1 while none
    int slave = -1;          // kept open so that the pty never hangs up
    int listener = -1;       // the listening socket with --tcp
    std::string name;        // what is printed: the pty path or tcp:127.0.0.1:PORT
    long baud = 9600;
    double free_at = 0;      // when the last byte written so far has arrived
    double rx_free_at = 0;   // when the last byte received so far has arrived
};

// Writes all bytes or drops them when nobody drains the terminal for a while,
// as a serial line would lose them.
void write_all(Wire &w, const char *data, size_t n)
{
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

enum SendResult { SENT, INTERRUPTED, ENDED };

// Sends bytes at the wire's speed: byte i of a burst arrives (i + 1) byte
// times after the line became free, on an absolute schedule so that late
// wake-ups do not add up. When interrupted() says so before a byte is due,
// the rest is not sent; *sent tells how far it went.
template <class Check>
SendResult send_paced(Wire &w, const std::string &bytes, Check interrupted, size_t *sent_out = nullptr)
{
    size_t sent = 0;
    SendResult result = SENT;
    if (w.baud == 0) {
        write_all(w, bytes.data(), bytes.size());
        sent = bytes.size();
    } else {
        double byte_time = 10.0 / (double)w.baud;
        // A burst that follows the last one closely keeps its schedule, so
        // that the lines of one answer go out back to back.
        double begin = now() - w.free_at < 0.005 ? w.free_at : now();
        while (sent < bytes.size() && !stop_requested) {
            size_t due = std::min(bytes.size(), (size_t)std::floor((now() - begin) / byte_time));
            if (due > sent) {
                write_all(w, bytes.data() + sent, due - sent);
                sent = due;
            } else if (interrupted(begin + (double)(sent + 1) * byte_time)) {
                result = INTERRUPTED;
                break;
            }
        }
        w.free_at = begin + (double)sent * byte_time;
    }
    if (sent_out)
        *sent_out = sent;
    return stop_requested ? ENDED : result;
}

// Sleeps until the deadline (false after a stop signal): the check for
// answers that nothing stops.
bool never_interrupted(double deadline) { return !sleep_until(deadline); }

SendResult send(Wire &w, const std::string &bytes) { return send_paced(w, bytes, never_interrupted); }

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
    for (const auto &e : speeds)
        if (e.code == s)
            return e.baud;
    return 0;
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
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    tcsetattr(w.slave, TCSANOW, &tio);
    fcntl(w.fd, F_SETFL, fcntl(w.fd, F_GETFL) | O_NONBLOCK);
    return true;
}

bool open_listener(Wire &w, long port)
{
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

// With --tcp: waits for the next client. False after a stop signal.
bool accept_client(Wire &w)
{
    while (w.fd < 0 && !stop_requested) {
        if (wait_for(w.listener, POLLIN, -1) <= 0)
            continue;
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
}

bool make_link(const char *link, const std::string &target)
{
    struct stat st;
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
    ssize_t n = readlink(link, buf, sizeof buf - 1);
    if (n < 0)
        return;
    buf[n] = '\0';
    if (target == buf)
        unlink(link);
}

// What a UART reading at read_baud makes of bytes sent at sent_baud (8N1,
// idle high): it waits for a falling edge, samples the middle of each of its
// own bit times, and delivers a character whose stop bit is low as 0x00, as
// the Linux terminal layer does with a framing error.
std::string misread(const std::string &sent, long sent_baud, long read_baud)
{
    std::vector<bool> bits;
    for (unsigned char c : sent) {
        bits.push_back(false);
        for (int i = 0; i < 8; i++)
            bits.push_back(c >> i & 1);
        bits.push_back(true);
    }
    bits.insert(bits.end(), 20, true);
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
        got += level(start + bit * 9.5) ? (char)c : '\0';
        i = (size_t)(start + bit * 9.5);
    }
}

// ---- Transcript ---------------------------------------------------------------

FILE *transcript = nullptr;

void record(char direction, const std::string &text)
{
    if (!transcript)
        return;
    std::string line;
    char hex[8];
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
    fflush(transcript);
}

// ---- Protocols ------------------------------------------------------------------

const char *const protocol_names[] = {
    "AUTO",
    "SAE J1850 PWM",
    "SAE J1850 VPW",
    "ISO 9141-2",
    "ISO 14230-4 (KWP 5BAUD)",
    "ISO 14230-4 (KWP FAST)",
    "ISO 15765-4 (CAN 11/500)",
    "ISO 15765-4 (CAN 29/500)",
    "ISO 15765-4 (CAN 11/250)",
    "ISO 15765-4 (CAN 29/250)",
    "SAE J1939 (CAN 29/250)",
    "USER1 CAN (11* /125)",
    "USER2 CAN (11* /50)",
};
constexpr int PROTOCOL_COUNT = sizeof protocol_names / sizeof protocol_names[0];
constexpr int CAN_11_500 = 6, ISO_9141_2 = 3;
bool is_can_protocol(int p) { return p >= CAN_11_500; }

// ---- The chip ---------------------------------------------------------------------

struct Settings {
    bool echo = true, headers = false, spaces = true, linefeeds = false, auto_format = true;
};

struct Box {
    Wire wire;
    Vehicle car;
    Options options;
    Settings set;
    int protocol = 0;        // chosen with "atsp"/"attp"; 0 = automatic
    bool automatic = true;   // searches for the car's protocol
    bool connected = false;  // the protocol has been found since the last reset
    std::string last_command;
    std::string inbox;       // received bytes not acted on yet
    std::vector<double> arrivals; // when each byte of the inbox arrives at the wire's speed
    unsigned long obd_requests = 0;
    std::mt19937 random;
};

int car_protocol(const Box &box) { return box.car.can ? CAN_11_500 : ISO_9141_2; }
int active_protocol(const Box &box) { return box.automatic && box.connected ? car_protocol(box) : box.protocol; }

// CR (and LF after "atl1") after each line.
std::string line_end(const Box &box) { return box.set.linefeeds ? "\r\n" : "\r"; }

std::string with_line_ends(const Box &box, const std::string &text)
{
    if (!box.set.linefeeds)
        return text;
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\r')
            out += '\n';
    }
    return out;
}

std::string hex_bytes(const Box &box, const uint8_t *bytes, size_t n)
{
    std::string text;
    char pair[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(pair, sizeof pair, "%02X", bytes[i]);
        if (i && box.set.spaces)
            text += ' ';
        text += pair;
    }
    return text;
}

std::string hex_bytes(const Box &box, const std::vector<uint8_t> &bytes) { return hex_bytes(box, bytes.data(), bytes.size()); }

// A message as CAN frames of eight bytes padded with 00: a single frame
// (length, data) or a first frame (1L LL, six bytes) and consecutive frames
// (2N, seven bytes).
std::vector<std::vector<uint8_t>> can_frames(const std::vector<uint8_t> &message)
{
    std::vector<std::vector<uint8_t>> frames;
    size_t n = message.size();
    if (n <= 7) {
        frames.push_back({(uint8_t)n});
        frames.back().insert(frames.back().end(), message.begin(), message.end());
    } else {
        frames.push_back({(uint8_t)(0x10 | (n >> 8 & 0x0F)), (uint8_t)(n & 0xFF)});
        frames.back().insert(frames.back().end(), message.begin(), message.begin() + 6);
        for (size_t at = 6, seq = 1; at < n; at += 7, seq++) {
            frames.push_back({(uint8_t)(0x20 | (seq & 0x0F))});
            frames.back().insert(frames.back().end(), message.begin() + (long)at, message.begin() + (long)std::min(n, at + 7));
        }
    }
    for (std::vector<uint8_t> &f : frames)
        f.resize(8, 0x00);
    return frames;
}

// The lines the chip prints for one unit's message.
//   CAN, headers on:  "7E8 10 0A 43 04 01 25 03 00" - the ID and all eight bytes
//   CAN, auto-format off: the eight bytes
//   CAN, headers off: the data of a single frame; for more, the byte count
//                     ("00A"), then "0: " and six bytes, "1: " and seven...
//   K-line: "48 6B 10" and the checksum around the data with headers on.
void message_lines(const Box &box, int unit, const std::vector<uint8_t> &message, std::vector<std::string> &lines)
{
    if (!box.car.can) {
        std::vector<uint8_t> frame = {0x48, 0x6B, unit_kline_address(unit)};
        frame.insert(frame.end(), message.begin(), message.end());
        uint8_t sum = 0;
        for (uint8_t b : frame)
            sum = (uint8_t)(sum + b);
        frame.push_back(sum);
        lines.push_back(box.set.headers ? hex_bytes(box, frame) : hex_bytes(box, message));
        return;
    }
    std::vector<std::vector<uint8_t>> frames = can_frames(message);
    char text[16];
    for (size_t i = 0; i < frames.size(); i++) {
        const std::vector<uint8_t> &f = frames[i];
        if (box.set.headers) {
            snprintf(text, sizeof text, box.set.spaces ? "%03X " : "%03X", unit_can_id(unit));
            lines.push_back(text + hex_bytes(box, f));
        } else if (!box.set.auto_format) {
            lines.push_back(hex_bytes(box, f));
        } else if (frames.size() == 1) {
            lines.push_back(hex_bytes(box, f.data() + 1, f[0]));
        } else {
            if (i == 0) {
                snprintf(text, sizeof text, "%03zX", message.size());
                lines.push_back(text);
            }
            snprintf(text, sizeof text, box.set.spaces ? "%zX: " : "%zX:", i & 0x0F);
            lines.push_back(text + (i == 0 ? hex_bytes(box, f.data() + 2, 6) : hex_bytes(box, f.data() + 1, 7)));
        }
    }
}

// Sends answer lines and the prompt; the echo has gone before.
SendResult send_lines(Box &box, const std::vector<std::string> &lines)
{
    std::string bytes;
    for (const std::string &line : lines) {
        record('>', line);
        bytes += line + line_end(box);
    }
    return send(box.wire, bytes + line_end(box) + ">");
}

// The battery as the chip measures it at its supply pin: what the
// alternator gives while the engine runs, less the wiring's drop.
std::string battery_volts()
{
    char text[16];
    snprintf(text, sizeof text, "%.1fV", module_volts(elapsed()) - 0.1);
    return text;
}

// "atsp N": 0 automatic, N fixed, 0x100 | N automatic trying N first.
void choose_protocol(Box &box, int value)
{
    box.protocol = value & 0xFF;
    box.automatic = box.protocol == 0 || value > 0xFF;
    box.connected = false;
}

void reset_settings(Box &box)
{
    box.set = Settings();
    box.connected = false;
}

// ---- AT commands ----------------------------------------------------------------

enum Argument { NONE, BIT, BIT_012, HEX_BYTE, PROTOCOL };

typedef SendResult (*AtAction)(Box &box, int value);

struct AtCommand {
    const char *name; // after "AT"
    Argument argument;
    AtAction action;
};

SendResult ok(Box &box) { return send_lines(box, {"OK"}); }

SendResult banner_after_reset(Box &box)
{
    record('>', BANNER);
    return send(box.wire, with_line_ends(box, std::string("\r\r") + BANNER + "\r\r>"));
}

SendResult describe_protocol(Box &box, bool number)
{
    int p = active_protocol(box);
    char text[48];
    if (number)
        snprintf(text, sizeof text, box.automatic ? "A%X" : "%X", p);
    else
        snprintf(text, sizeof text, box.automatic && p ? "AUTO, %s" : "%s", protocol_names[p]);
    return send_lines(box, {text});
}

const AtCommand at_commands[] = {
    {"Z", NONE, [](Box &b, int) {
         reset_settings(b);
         if (!sleep_until(now() + RESET_SECONDS))
             return ENDED;
         return banner_after_reset(b);
     }},
    {"WS", NONE, [](Box &b, int) { reset_settings(b); return banner_after_reset(b); }},
    {"D", NONE, [](Box &b, int) { reset_settings(b); return ok(b); }},
    {"I", NONE, [](Box &b, int) { return send_lines(b, {BANNER}); }},
    {"@1", NONE, [](Box &b, int) { return send_lines(b, {DEVICE_DESCRIPTION}); }},
    {"RV", NONE, [](Box &b, int) { return send_lines(b, {battery_volts()}); }},
    {"DP", NONE, [](Box &b, int) { return describe_protocol(b, false); }},
    {"DPN", NONE, [](Box &b, int) { return describe_protocol(b, true); }},
    {"E", BIT, [](Box &b, int v) { b.set.echo = v; return ok(b); }},
    {"H", BIT, [](Box &b, int v) { b.set.headers = v; return ok(b); }},
    {"S", BIT, [](Box &b, int v) { b.set.spaces = v; return ok(b); }},
    {"L", BIT, [](Box &b, int v) { b.set.linefeeds = v; return ok(b); }},
    {"CAF", BIT, [](Box &b, int v) { b.set.auto_format = v; return ok(b); }},
    {"M", BIT, [](Box &b, int) { return ok(b); }},
    {"AL", NONE, [](Box &b, int) { return ok(b); }}, // no message here is longer than seven bytes
    {"NL", NONE, [](Box &b, int) { return ok(b); }},
    {"PC", NONE, [](Box &b, int) { b.connected = false; return ok(b); }},
    {"AT", BIT_012, [](Box &b, int) { return ok(b); }},
    {"ST", HEX_BYTE, [](Box &b, int) { return ok(b); }},
    {"SP", PROTOCOL, [](Box &b, int v) {
         choose_protocol(b, v);
         return ok(b);
     }},
    {"TP", PROTOCOL, [](Box &b, int v) {
         b.protocol = v & 0xFF;
         b.automatic = true;
         b.connected = false;
         return ok(b);
     }},
};

int hex_value(char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; }

// The argument of an AT command, or -1 when the text does not fit it. An
// automatic protocol ("A6") gives 0x100 + its number.
int parse_argument(Argument kind, const std::string &text)
{
    switch (kind) {
    case NONE: return text.empty() ? 0 : -1;
    case BIT: return text == "0" ? 0 : text == "1" ? 1 : -1;
    case BIT_012: return text.size() == 1 && text[0] >= '0' && text[0] <= '2' ? text[0] - '0' : -1;
    case HEX_BYTE: return text.size() == 2 && hex_value(text[0]) >= 0 && hex_value(text[1]) >= 0 ? hex_value(text[0]) * 16 + hex_value(text[1]) : -1;
    case PROTOCOL: {
        bool a = text.size() == 2 && text[0] == 'A';
        int p = text.size() == (a ? 2u : 1u) ? hex_value(text.back()) : -1;
        return p < 0 || p >= PROTOCOL_COUNT ? -1 : a ? 0x100 | p : p;
    }
    }
    return -1;
}

SendResult answer_at_command(Box &box, const std::string &cmd)
{
    for (const AtCommand &c : at_commands) {
        size_t n = strlen(c.name);
        if (cmd.compare(2, n, c.name) != 0)
            continue;
        int value = parse_argument(c.argument, cmd.substr(2 + n));
        if (value >= 0)
            return c.action(box, value);
    }
    return send_lines(box, {"?"});
}

// ---- OBD requests ---------------------------------------------------------------

const Fault *fault_for(const Box &box, unsigned long request_number)
{
    for (const Fault &f : box.options.faults)
        if (request_number % f.every == 0)
            return &f;
    return nullptr;
}

std::string garbage(Box &box)
{
    std::string bytes = {'\xFF', '\0', "#%&*Z~"[box.random() % 6]};
    size_t n = 8 + box.random() % 17;
    while (bytes.size() < n) {
        char c = (char)(box.random() & 0xFF);
        if (c != '>')
            bytes += c;
    }
    std::shuffle(bytes.begin(), bytes.end(), box.random);
    return bytes;
}

// Hex digits: an even number are a request; one more is the number of
// answers to wait for.
bool is_obd_request(const std::string &cmd)
{
    return cmd.size() >= 2 && cmd.size() <= 2 * MAX_REQUEST + 1 &&
           cmd.find_first_not_of("0123456789ABCDEF") == std::string::npos &&
           (cmd.size() % 2 == 0 || cmd.back() != '0');
}

// Waits until the deadline unless a byte comes first (true then).
bool interrupted_before(Box &box, double deadline)
{
    if (!box.inbox.empty())
        return true;
    while (!stop_requested && now() < deadline)
        if (wait_for(box.wire.fd, POLLIN, deadline) > 0)
            return true;
    return stop_requested;
}

// The byte that stopped an answer is taken and dropped, as the chip does.
SendResult stopped(Box &box, bool mid_line)
{
    if (box.inbox.empty()) {
        char c;
        if (read(box.wire.fd, &c, 1) < 0 && box.wire.listener >= 0)
            drop_client(box.wire);
    } else {
        box.inbox.erase(0, 1);
        box.arrivals.erase(box.arrivals.begin());
    }
    record('>', "STOPPED");
    return send(box.wire, with_line_ends(box, std::string(mid_line ? "\r" : "") + "STOPPED\r\r>"));
}

// Sends the answer lines of an OBD request; a byte that comes meanwhile
// stops it.
SendResult send_obd_lines(Box &box, const std::vector<std::string> &lines)
{
    auto check = [&box](double deadline) { return interrupted_before(box, deadline); };
    for (const std::string &line : lines) {
        std::string bytes = line + line_end(box);
        size_t sent = 0;
        SendResult r = send_paced(box.wire, bytes, check, &sent);
        if (r == ENDED)
            return r;
        if (r == INTERRUPTED) {
            if (sent > 0)
                record('>', line.substr(0, std::min(sent, line.size())));
            return stopped(box, sent > 0 && sent < bytes.size());
        }
        record('>', line);
    }
    return send(box.wire, line_end(box) + ">");
}

// The answer of a fixed protocol that is not the car's: nothing on that bus.
const char *wrong_bus_answer(int protocol)
{
    if (is_can_protocol(protocol))
        return "CAN ERROR";
    return protocol >= ISO_9141_2 ? "BUS INIT: ...ERROR" : "NO DATA";
}

SendResult answer_obd(Box &box, const std::string &cmd)
{
    std::vector<uint8_t> request;
    for (size_t i = 0; i + 1 < cmd.size(); i += 2)
        request.push_back((uint8_t)strtoul(cmd.substr(i, 2).c_str(), nullptr, 16));
    size_t wanted = cmd.size() % 2 ? (size_t)hex_value(cmd.back()) : 0;
    auto check = [&box](double deadline) { return interrupted_before(box, deadline); };

    if (box.automatic && !box.connected) {
        record('>', "SEARCHING...");
        if (send(box.wire, "SEARCHING..." + line_end(box)) == ENDED)
            return ENDED;
        if (check(now() + (double)box.options.search_ms / 1000))
            return stop_requested ? ENDED : stopped(box, false);
        box.connected = true;
    } else if (!box.automatic && box.protocol != car_protocol(box)) {
        return send_lines(box, {wrong_bus_answer(box.protocol)});
    }
    if (box.options.latency_ms > 0 && check(now() + (double)box.options.latency_ms / 1000))
        return stop_requested ? ENDED : stopped(box, false);

    const Fault *fault = fault_for(box, box.obd_requests);
    if (fault && fault->what->kind == FAULT_GARBAGE) {
        std::string bytes = garbage(box);
        record('>', bytes);
        return send(box.wire, bytes + "\r\r>");
    }
    if (fault && fault->what->kind == FAULT_TEXT)
        return send_lines(box, {fault->what->text});
    std::vector<UnitAnswer> answers = answer_obd_request(box.car, request.data(), request.size(), elapsed());
    if (wanted > 0 && answers.size() > wanted)
        answers.resize(wanted);
    std::vector<std::string> lines;
    for (const UnitAnswer &a : answers)
        for (const std::vector<uint8_t> &m : a.messages)
            message_lines(box, a.unit, m, lines);
    if (fault) { // the one kind left: a damaged frame among the good ones
        lines.insert(lines.begin() + (lines.empty() ? 0 : 1), fault->what->text);
    } else if (lines.empty()) {
        lines.push_back("NO DATA");
    }
    return send_obd_lines(box, lines);
}

// ---- Serving ---------------------------------------------------------------------

// The speed the client set on the terminal, 0 when unknown.
long client_speed(const Box &box)
{
    termios tio;
    if (box.wire.slave < 0 || tcgetattr(box.wire.slave, &tio) != 0)
        return 0;
    return termios_speed(cfgetospeed(&tio));
}

// Acts on one received line (without its carriage return).
SendResult handle_line(Box &box, const std::string &raw)
{
    record('<', raw);
    if (box.options.strict_baud) {
        long speed = client_speed(box);
        if (speed != box.wire.baud) {
            // The chip heard noise and answers "?" at its own speed; the
            // client's UART makes of that what it can. No prompt gets through.
            std::string heard = misread(raw + "\r", speed ? speed : 1, box.wire.baud);
            std::string answer = (box.set.echo ? heard + "\r" : "") + "?\r\r>";
            std::string bytes = misread(with_line_ends(box, answer), box.wire.baud, speed ? speed : 1);
            std::replace(bytes.begin(), bytes.end(), '>', '\xBE');
            if (!bytes.empty())
                record('>', bytes);
            return send(box.wire, bytes);
        }
    }
    std::string cmd;
    for (char c : raw)
        if ((unsigned char)c > ' ')
            cmd += (char)toupper((unsigned char)c);
    if (cmd.empty())
        cmd = box.last_command;
    else
        box.last_command = cmd;
    bool obd = is_obd_request(cmd);
    if (obd) {
        box.obd_requests++;
        const Fault *fault = fault_for(box, box.obd_requests);
        if (fault && fault->what->kind == FAULT_SILENT)
            return SENT;
    }
    if (box.set.echo && send(box.wire, with_line_ends(box, raw + "\r")) == ENDED)
        return ENDED;
    if (cmd.empty())
        return send(box.wire, ">");
    if (cmd.size() > MAX_COMMAND)
        return send_lines(box, {"?"});
    if (cmd.compare(0, 2, "AT") == 0)
        return answer_at_command(box, cmd);
    if (obd)
        return answer_obd(box, cmd);
    return send_lines(box, {"?"});
}

// Reads what the client sent into the inbox, noting when each byte arrives
// at the wire's speed. False when the client has gone.
bool receive(Box &box)
{
    char buf[256];
    ssize_t n = read(box.wire.fd, buf, sizeof buf);
    if (box.wire.listener >= 0 && (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)))
        return false; // the client has gone
    if (n <= 0) { // nobody on the other side of the terminal just now
        if (!(n < 0 && errno == EAGAIN))
            sleep_until(now() + 0.05);
        return true;
    }
    double byte_time = box.wire.baud ? 10.0 / (double)box.wire.baud : 0;
    double t = std::max(now(), box.wire.rx_free_at);
    for (ssize_t i = 0; i < n; i++) {
        if (buf[i] == '\n')
            continue;
        t += byte_time;
        box.inbox += buf[i];
        box.arrivals.push_back(t);
    }
    box.wire.rx_free_at = t;
    // A line without an end is cut short, as the chip's buffer is.
    if (box.inbox.find('\r') == std::string::npos && box.inbox.size() > 4 * MAX_COMMAND) {
        box.inbox.resize(4 * MAX_COMMAND);
        box.arrivals.resize(4 * MAX_COMMAND);
    }
    return true;
}

void serve(Box &box)
{
    while (!stop_requested) {
        if (box.wire.listener >= 0 && box.wire.fd < 0 && !accept_client(box.wire))
            return;
        size_t cr = box.inbox.find('\r');
        if (cr == std::string::npos) {
            if (wait_for(box.wire.fd, POLLIN, -1) > 0 && !receive(box)) {
                drop_client(box.wire);
                box.inbox.clear();
                box.arrivals.clear();
            }
            continue;
        }
        if (!sleep_until(box.arrivals[cr]))
            return;
        std::string line = box.inbox.substr(0, std::min(cr, 4 * MAX_COMMAND));
        box.inbox.erase(0, cr + 1);
        box.arrivals.erase(box.arrivals.begin(), box.arrivals.begin() + (long)cr + 1);
        if (handle_line(box, line) == ENDED)
            return;
    }
}

} // namespace

int main(int argc, char **argv)
{
    Box box;
    box.options = parse_options(argc, argv);
    start_time = now();
    box.car.can = box.options.can;
    box.car.ecus = box.options.ecus;
    box.car.codes = box.options.codes;
    box.car.pending = box.options.pending;
    box.car.mil = box.options.mil < 0 ? !box.options.codes.empty() : box.options.mil == 1;
    if (box.car.mil)
        box.car.permanent = box.car.codes;
    if (!box.options.vin.empty())
        box.car.vin = box.options.vin;
    box.wire.baud = box.options.baud;
    int sp = parse_argument(PROTOCOL, box.options.sp);
    if (sp < 0)
        usage_error("--sp takes a protocol 0-C or A1-AC", box.options.sp.c_str());
    choose_protocol(box, sp);
    box.random.seed(box.options.seed_given ? box.options.seed : (unsigned long)time(nullptr) ^ (unsigned long)getpid());

    install_signal_handlers();
#ifdef __linux__
    pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        stop_requested = 1;
#endif

    if (box.options.transcript && !(transcript = fopen(box.options.transcript, "w"))) {
        fprintf(stderr, "obdsim: cannot write %s: %s\n", box.options.transcript, strerror(errno));
        return 1;
    }
    if (box.options.tcp_port >= 0 ? !open_listener(box.wire, box.options.tcp_port) : !open_terminal(box.wire))
        return 1;
    if (box.options.link && !make_link(box.options.link, box.wire.name))
        return 1;
    printf("%s\n", box.wire.name.c_str());
    fflush(stdout);

    serve(box);

    if (box.options.link)
        remove_link(box.options.link, box.wire.name);
    if (transcript)
        fclose(transcript);
    for (int fd : {box.wire.slave, box.wire.fd, box.wire.listener})
        if (fd >= 0)
            close(fd);
    return 0;
}

// obdsim.cpp - a simulated ELM-style OBD-II interface box with a car behind it,
// served on a pseudo-terminal so that the diagnostic program (or a test) can
// open it like a serial port.
//
// The box: commands end with a carriage return; letters are case-insensitive;
// blanks, line feeds and other control characters inside a command are
// ignored. With echo on (after start and after "atz") the received command
// line comes back first, followed by a carriage return. Every answer is its
// lines, each ended by a carriage return, then one more carriage return and
// the prompt '>'.
//   atz          reset: echo on, a short pause, then the banner
//   ati          the banner
//   ate0 / ate1  echo off / on, "OK"
//   at...        any other setting: "OK"
//   hex digits   an OBD request to the car (even number of digits), answered
//                by each control unit on a line of its own, or "NO DATA"
//   empty line   only the prompt
//   anything else  "?"
//
// One thread: read the pty, act on each complete line, write the answer
// paced at the wire's speed, repeat. Bytes that arrive meanwhile wait in the
// pty. SIGINT and SIGTERM are blocked except while waiting, so every wait
// ends at once when one comes.
#include "vehicle.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

const char BANNER[] = "OBDSIM v1.0";
constexpr double RESET_SECONDS = 0.3; // "atz": well under the program's 1.1 s wait
constexpr size_t MAX_COMMAND = 64;     // characters of a command line; longer gives "?"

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
    std::vector<uint16_t> codes;
    int mil = -1; // -1: on when codes are given
    int ecus = 1;
    long baud = 9600;
    long latency_ms = 0;
    std::vector<Fault> faults;
    const char *transcript = nullptr;
    const char *link = nullptr;
    unsigned long seed = 0;
    bool seed_given = false;
};

const char USAGE[] =
    "Usage: obdsim [OPTION]...\n"
    "Simulated ELM-style OBD-II interface box and vehicle on a pseudo-terminal.\n"
    "Prints the terminal's path as its first line on standard output, then serves\n"
    "commands (atz, ate0, ate1, other at commands, OBD requests such as 0100, 010C,\n"
    "0101, 03, 04) until SIGINT or SIGTERM, or until its parent process ends.\n"
    "\n"
    "Options:\n"
    "  --link PATH          also make PATH a symbolic link to the terminal\n"
    "                       (a stale link there is replaced; removed on exit)\n"
    "  --codes LIST         stored trouble codes, comma-separated, e.g.\n"
    "                       P0125,U0101 (letter P/C/B/U, digit 0-3, three hex\n"
    "                       digits; at most 127); default none\n"
    "  --mil on|off         malfunction indicator lamp; default on when codes\n"
    "                       are given, off otherwise\n"
    "  --ecus N             control units answering every request, 1-8\n"
    "                       (one reply line each); default 1\n"
    "  --baud B             pace every byte written as a line of B bit/s with\n"
    "                       10 bits per byte; 0 = unpaced; default 9600\n"
    "  --latency MS         vehicle response time before each answer to an OBD\n"
    "                       request, in milliseconds; default 0\n"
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
    "                       and every reply line (\"12.400 > 41 0C 1A F8\") with\n"
    "                       seconds since start; the echo is not written;\n"
    "                       bytes outside 0x20-0x7E and the backslash are\n"
    "                       escaped as \\r, \\n, \\\\ and \\xHH\n"
    "  --seed N             seed of the random bytes of the garbage fault;\n"
    "                       default taken from the clock\n"
    "  --help               show this text and exit\n"
    "\n"
    "Values follow a car that idles for 20 s and then drives a 60 s city cycle\n"
    "over and over, warming up from 20 degrees C. \"04\" clears the codes and\n"
    "the MIL. Exit status: 0 after a signal, 1 when the terminal cannot be set\n"
    "up, 2 for a wrong option.\n";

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

// Comma-separated codes; an empty list means none.
void parse_codes(const char *list, Options *o)
{
    std::string all(list);
    for (size_t start = 0; !all.empty() && start <= all.size();) {
        size_t comma = std::min(all.find(',', start), all.size());
        std::string one = all.substr(start, comma - start);
        uint16_t code;
        if (!parse_trouble_code(one.c_str(), &code)) {
            fprintf(stderr, "obdsim: malformed trouble code '%s' in '%s' (see --help)\n", one.c_str(), list);
            exit(2);
        }
        o->codes.push_back(code);
        start = comma + 1;
    }
    if (o->codes.size() > MAX_STORED_CODES)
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
        if (!value) {
            if (i + 1 >= argc)
                usage_error("missing value or unknown option", argv[i]);
            value = argv[++i];
        }
        long n;
        if (name == "--link") {
            o.link = value;
        } else if (name == "--codes") {
            parse_codes(value, &o);
        } else if (name == "--mil") {
            if (strcmp(value, "on") && strcmp(value, "off"))
                usage_error("--mil takes on or off", value);
            o.mil = strcmp(value, "on") == 0;
        } else if (name == "--ecus") {
            if (!parse_number(value, 1, MAX_ECUS, &n))
                usage_error("--ecus takes 1 to 8", value);
            o.ecus = (int)n;
        } else if (name == "--baud") {
            if (!parse_number(value, 0, 10000000, &o.baud))
                usage_error("bad baud rate", value);
        } else if (name == "--latency") {
            if (!parse_number(value, 0, 60000, &o.latency_ms))
                usage_error("bad latency", value);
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
    int master = -1;
    int slave = -1;          // kept open so that the pty never hangs up
    std::string slave_path;
    long baud = 9600;
    double free_at = 0;      // when the last byte written so far has arrived
};

// Writes all bytes or drops them when nobody drains the terminal for a while,
// as a serial line would lose them.
void write_all(Wire &w, const char *data, size_t n)
{
    while (n > 0 && !stop_requested) {
        ssize_t r = write(w.master, data, n);
        if (r > 0) {
            data += r;
            n -= (size_t)r;
        } else if (r < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else if (r < 0 && errno == EAGAIN && wait_for(w.master, POLLOUT, now() + 0.2) <= 0) {
            return;
        }
    }
}

// Sends bytes at the wire's speed: byte i of a burst arrives (i + 1) byte
// times after the line became free, on an absolute schedule so that late
// wake-ups do not add up. False when a stop signal came.
bool send(Wire &w, const std::string &bytes)
{
    if (w.baud == 0) {
        write_all(w, bytes.data(), bytes.size());
        return !stop_requested;
    }
    double byte_time = 10.0 / (double)w.baud;
    double begin = std::max(now(), w.free_at);
    size_t sent = 0;
    while (sent < bytes.size()) {
        size_t due = std::min(bytes.size(), (size_t)std::floor((now() - begin) / byte_time));
        if (due > sent) {
            write_all(w, bytes.data() + sent, due - sent);
            sent = due;
        } else if (!sleep_until(begin + (double)(sent + 1) * byte_time)) {
            return false;
        }
    }
    w.free_at = begin + (double)bytes.size() * byte_time;
    return !stop_requested;
}

bool open_terminal(Wire &w)
{
    w.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (w.master < 0 || grantpt(w.master) != 0 || unlockpt(w.master) != 0) {
        perror("obdsim: pseudo-terminal");
        return false;
    }
    const char *name = ptsname(w.master);
    if (!name) {
        perror("obdsim: ptsname");
        return false;
    }
    w.slave_path = name;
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
    fcntl(w.master, F_SETFL, fcntl(w.master, F_GETFL) | O_NONBLOCK);
    return true;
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

// ---- The box --------------------------------------------------------------

struct Box {
    Wire wire;
    Vehicle car;
    Options options;
    bool echo = true;
    unsigned long obd_requests = 0;
    std::mt19937 random;
};

bool send_lines(Box &box, const std::vector<std::string> &lines)
{
    std::string bytes;
    for (const std::string &line : lines) {
        record('>', line);
        bytes += line + "\r";
    }
    return send(box.wire, bytes + "\r>");
}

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

bool is_hex_request(const std::string &cmd)
{
    return !cmd.empty() && cmd.size() % 2 == 0 &&
           cmd.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

bool answer_at_command(Box &box, const std::string &cmd)
{
    if (cmd == "ATZ") {
        box.echo = true;
        if (!sleep_until(now() + RESET_SECONDS))
            return false;
        return send_lines(box, {BANNER});
    }
    if (cmd == "ATI")
        return send_lines(box, {BANNER});
    if (cmd == "ATE0" || cmd == "ATE1")
        box.echo = cmd == "ATE1";
    return send_lines(box, {"OK"});
}

bool answer_obd(Box &box, const std::string &cmd)
{
    std::vector<uint8_t> request;
    for (size_t i = 0; i < cmd.size(); i += 2)
        request.push_back((uint8_t)strtoul(cmd.substr(i, 2).c_str(), nullptr, 16));
    const Fault *fault = fault_for(box, box.obd_requests);
    if (box.options.latency_ms > 0 && !sleep_until(now() + (double)box.options.latency_ms / 1000))
        return false;
    if (fault && fault->what->kind == FAULT_GARBAGE) {
        std::string bytes = garbage(box);
        record('>', bytes);
        return send(box.wire, bytes + "\r\r>");
    }
    if (fault && fault->what->kind == FAULT_TEXT)
        return send_lines(box, {fault->what->text});
    std::vector<std::string> lines = answer_obd_request(box.car, request.data(), request.size(), elapsed());
    if (fault) { // the one kind left: a damaged frame among the good ones
        if (lines.size() == 1 && lines[0] == "NO DATA")
            lines.clear();
        lines.insert(lines.begin() + (lines.empty() ? 0 : 1), fault->what->text);
    }
    return send_lines(box, lines);
}

// Acts on one received line (without its carriage return). False when a stop
// signal interrupted the answer.
bool handle_line(Box &box, const std::string &raw)
{
    record('<', raw);
    std::string cmd;
    for (char c : raw)
        if ((unsigned char)c > ' ')
            cmd += (char)toupper((unsigned char)c);
    bool obd = is_hex_request(cmd) && cmd.size() <= MAX_COMMAND;
    if (obd) {
        box.obd_requests++;
        const Fault *fault = fault_for(box, box.obd_requests);
        if (fault && fault->what->kind == FAULT_SILENT)
            return true;
    }
    if (box.echo && !send(box.wire, raw + "\r"))
        return false;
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

void serve(Box &box)
{
    std::string line;
    char buf[256];
    while (!stop_requested) {
        int r = wait_for(box.wire.master, POLLIN, -1);
        if (r <= 0)
            continue;
        ssize_t n = read(box.wire.master, buf, sizeof buf);
        if (n <= 0) { // nobody on the other side just now
            sleep_until(now() + 0.05);
            continue;
        }
        for (ssize_t i = 0; i < n && !stop_requested; i++) {
            if (buf[i] == '\r') {
                if (!handle_line(box, line))
                    return;
                line.clear();
            } else if (buf[i] != '\n' && line.size() < 4 * MAX_COMMAND) {
                line += buf[i];
            }
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    Box box;
    box.options = parse_options(argc, argv);
    start_time = now();
    box.car.codes = box.options.codes;
    box.car.mil = box.options.mil < 0 ? !box.options.codes.empty() : box.options.mil == 1;
    box.car.ecus = box.options.ecus;
    box.wire.baud = box.options.baud;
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
    if (!open_terminal(box.wire))
        return 1;
    if (box.options.link && !make_link(box.options.link, box.wire.slave_path))
        return 1;
    printf("%s\n", box.wire.slave_path.c_str());
    fflush(stdout);

    serve(box);

    if (box.options.link)
        remove_link(box.options.link, box.wire.slave_path);
    if (transcript)
        fclose(transcript);
    close(box.wire.slave);
    close(box.wire.master);
    return 0;
}

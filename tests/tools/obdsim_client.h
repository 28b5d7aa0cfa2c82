// obdsim_client.h - a test's side of obdsim's terminal: starting the real
// binary, talking to it in raw mode, and an independent reader of what the
// chip prints (CAN and K-line framing read back as the standards put them).
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char **environ;

namespace obdsim_client {

// Generous bounds: the tests run under sanitizers on a busy two-core machine.
constexpr int START_TIMEOUT_MS = 15000;
constexpr int REPLY_TIMEOUT_MS = 10000;
constexpr int EXIT_TIMEOUT_MS = 10000;

const char BANNER_REPLY[] = "ELM327 v1.5\r\r>";
const char RESET_REPLY[] = "\r\rELM327 v1.5\r\r>";

inline double seconds_now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

inline int ms_left(double deadline) { return std::max(0, (int)((deadline - seconds_now()) * 1000)); }

// Control characters made visible for failure messages.
inline std::string shown(const std::string &s)
{
    std::string out;
    char hex[8];
    for (unsigned char c : s) {
        if (c == '\r')
            out += "\\r";
        else if (c >= 0x20 && c < 0x7F)
            out += (char)c;
        else {
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

inline bool starts_with(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
// Whole-text match where '#' in the pattern stands for one upper-case
// hexadecimal digit and every other character for itself.
inline bool matches(const std::string &s, const std::string &pattern)
{
    if (s.size() != pattern.size())
        return false;
    for (size_t i = 0; i < s.size(); i++) {
        bool hex_digit = (s[i] >= '0' && s[i] <= '9') || (s[i] >= 'A' && s[i] <= 'F');
        if (pattern[i] == '#' ? !hex_digit : s[i] != pattern[i])
            return false;
    }
    return true;
}

// The lines of a complete answer ("line\r" ... "\r>"), without the blank line and prompt.
inline std::vector<std::string> reply_lines(const std::string &reply)
{
    std::vector<std::string> lines;
    EXPECT_TRUE(reply.size() >= 2 && reply.compare(reply.size() - 2, 2, "\r>") == 0) << shown(reply);
    size_t start = 0, cr;
    while ((cr = reply.find('\r', start)) != std::string::npos && cr > start) {
        lines.push_back(reply.substr(start, cr - start));
        start = cr + 1;
    }
    return lines;
}

// Exit status of a child, or -1 when it is still running after timeout_ms.
inline int wait_exit(pid_t pid, int timeout_ms)
{
    double deadline = seconds_now() + timeout_ms / 1000.0;
    int status = 0;
    do {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        usleep(10000);
    } while (seconds_now() < deadline);
    return -1;
}

// Reads from fd until the byte `until` has come (found set), the deadline
// passes or the other end closes.
inline std::string read_until(int fd, char until, double deadline, bool *found)
{
    std::string got;
    *found = false;
    char buf[512];
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, ms_left(deadline));
        if (r <= 0)
            return got;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return got;
        got.append(buf, (size_t)n);
        size_t at = got.find(until);
        if (at != std::string::npos) {
            *found = true;
            return got;
        }
    }
}

struct Spawned {
    pid_t pid = -1;
    int out = -1; // its standard output
    int err = -1; // its standard error, when captured
};

// Starts obdsim with `args` after "--timing fast": only the tests of its
// time give "--timing real", which wins being later.
inline bool spawn_obdsim(const std::vector<std::string> &args, bool capture_stderr, Spawned *s)
{
    int out[2], err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || (capture_stderr && pipe2(err, O_CLOEXEC) != 0))
        return false;
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(OBDSIM_PATH));
    argv.push_back(const_cast<char *>("--timing"));
    argv.push_back(const_cast<char *>("fast"));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (capture_stderr)
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    int rc = posix_spawn(&s->pid, OBDSIM_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (capture_stderr)
        close(err[1]);
    s->out = out[0];
    s->err = err[0];
    return rc == 0;
}

inline int connect_loopback(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, (sockaddr *)&a, sizeof a) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

inline bool open_raw_terminal(const std::string &path, int *fd)
{
    *fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio;
    if (*fd < 0 || tcgetattr(*fd, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return tcsetattr(*fd, TCSANOW, &tio) == 0;
}

// One running obdsim with the client's end of its terminal open. Stops it
// (and reaps it) when it goes out of scope.
class Obdsim {
public:
    ~Obdsim()
    {
        close_terminal();
        if (proc_.pid > 0) {
            kill(proc_.pid, SIGTERM);
            if (wait_exit(proc_.pid, EXIT_TIMEOUT_MS) < 0) {
                kill(proc_.pid, SIGKILL);
                waitpid(proc_.pid, nullptr, 0);
            }
        }
        if (proc_.out >= 0)
            close(proc_.out);
    }

    // Starts obdsim, opens its terminal (or connects to its TCP port) and,
    // unless keep_echo, switches the echo off so that replies are only the
    // answers and chooses the car's protocol, so that no search comes first
    // (and wakes a K-line bus up, so that no "BUS INIT" comes first).
    bool start(std::vector<std::string> args, bool keep_echo = false)
    {
        if (!spawn_obdsim(args, false, &proc_)) {
            ADD_FAILURE() << "cannot start " << OBDSIM_PATH;
            return false;
        }
        bool found;
        std::string line = read_until(proc_.out, '\n', seconds_now() + START_TIMEOUT_MS / 1000.0, &found);
        if (!found) {
            ADD_FAILURE() << "obdsim printed no terminal path within " << START_TIMEOUT_MS << " ms: " << shown(line);
            return false;
        }
        path_ = line.substr(0, line.find('\n'));
        if (!open_terminal(path_))
            return false;
        if (!keep_echo && exchange("ate0") != "ate0\rOK\r\r>") {
            ADD_FAILURE() << "ate0 was not answered with its echo and OK";
            return false;
        }
        bool legacy = std::find(args.begin(), args.end(), "legacy") != args.end();
        if (!keep_echo && exchange(legacy ? "atsp3" : "atsp6") != "OK\r\r>") {
            ADD_FAILURE() << "atsp was not answered with OK";
            return false;
        }
        if (!keep_echo && legacy && !starts_with(exchange("0100"), "BUS INIT: ...OK\r")) {
            ADD_FAILURE() << "the first K-line request did not wake the bus up";
            return false;
        }
        return true;
    }

    bool open_terminal(const std::string &path)
    {
        if (starts_with(path, "tcp:")) {
            tty_ = connect_loopback(atoi(path.c_str() + path.rfind(':') + 1));
            if (tty_ < 0)
                ADD_FAILURE() << "cannot connect to " << path << ": " << strerror(errno);
            return tty_ >= 0;
        }
        if (!open_raw_terminal(path, &tty_)) {
            ADD_FAILURE() << "cannot open " << path << " in raw mode: " << strerror(errno);
            return false;
        }
        return true;
    }

    void close_terminal()
    {
        if (tty_ >= 0)
            close(tty_);
        tty_ = -1;
    }

    void send(const std::string &command)
    {
        std::string line = command + "\r";
        size_t done = 0;
        while (done < line.size()) {
            ssize_t n = write(tty_, line.data() + done, line.size() - done);
            if (n > 0)
                done += (size_t)n;
            else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                ADD_FAILURE() << "write to the terminal failed: " << strerror(errno);
                return;
            }
        }
    }

    // Everything up to and including the prompt.
    std::string reply()
    {
        bool found;
        std::string got = read_until(tty_, '>', seconds_now() + REPLY_TIMEOUT_MS / 1000.0, &found);
        if (!found)
            ADD_FAILURE() << "no prompt within " << REPLY_TIMEOUT_MS << " ms; got \"" << shown(got) << "\"";
        return got;
    }

    std::string exchange(const std::string &command)
    {
        send(command);
        return reply();
    }

    // Whatever arrives within ms milliseconds, whatever the bytes.
    std::string read_for(int ms)
    {
        std::string got;
        double deadline = seconds_now() + ms / 1000.0;
        char buf[512];
        pollfd p = {tty_, POLLIN, 0};
        while (poll(&p, 1, ms_left(deadline)) > 0) {
            ssize_t n = read(tty_, buf, sizeof buf);
            if (n > 0)
                got.append(buf, (size_t)n);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                break;
        }
        return got;
    }

    // Sends a signal and returns the exit status (-1 if it did not end).
    int stop(int sig)
    {
        kill(proc_.pid, sig);
        int status = wait_exit(proc_.pid, EXIT_TIMEOUT_MS);
        if (status != -1)
            proc_.pid = -1;
        return status;
    }

    const std::string &path() const { return path_; }
    int tty() const { return tty_; }

private:
    Spawned proc_;
    std::string path_;
    int tty_ = -1;
};

struct TempDir {
    std::string path;
    TempDir()
    {
        char name[] = "/tmp/obdsim_test_XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
};

inline bool exit_code_is(int status, int code) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }

// ---- An independent reader of what the chip prints -----------------------------------

inline std::vector<uint8_t> hex_to_bytes(const std::string &text)
{
    std::vector<uint8_t> bytes;
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back((uint8_t)std::stoi(digits.substr(i, 2), nullptr, 16));
    return bytes;
}

// A sender ("7E8", "10" for a K-line source address, "?" without headers)
// and the whole message it sent.
typedef std::vector<std::pair<std::string, std::vector<uint8_t>>> Messages;

// Reads the lines of one answer as the ISO 15765-2 / ISO 9141-2 framing
// puts them: CAN frames with an ID and a PCI byte, or, without headers, a
// single frame's data or a byte count and numbered "N:" lines; K-line frames
// with a three-byte header and a checksum (checked).
inline Messages read_messages(const std::vector<std::string> &lines, bool can, bool headers)
{
    Messages out;
    std::map<std::string, std::pair<size_t, std::vector<uint8_t>>> partial; // by CAN ID: length, data so far
    size_t expected = 0;
    for (const std::string &line : lines) {
        if (!can) {
            std::vector<uint8_t> b = hex_to_bytes(line);
            if (!headers) {
                out.push_back({"?", b});
                continue;
            }
            EXPECT_GE(b.size(), 5u) << line;
            uint8_t sum = 0;
            for (size_t i = 0; i + 1 < b.size(); i++)
                sum = (uint8_t)(sum + b[i]);
            EXPECT_EQ(sum, b.back()) << "checksum of " << line;
            EXPECT_EQ(b[0], 0x48) << line;
            EXPECT_EQ(b[1], 0x6B) << line;
            char source[4];
            snprintf(source, sizeof source, "%02X", b[2]);
            out.push_back({source, std::vector<uint8_t>(b.begin() + 3, b.end() - 1)});
        } else if (headers) {
            std::string id = line.substr(0, 3);
            std::vector<uint8_t> f = hex_to_bytes(line.substr(3));
            EXPECT_EQ(f.size(), 8u) << "a CAN frame shows all eight bytes: " << line;
            int kind = f[0] >> 4;
            if (kind == 0) {
                out.push_back({id, std::vector<uint8_t>(f.begin() + 1, f.begin() + 1 + f[0])});
            } else if (kind == 1) {
                partial[id] = {(size_t)((f[0] & 0x0F) << 8 | f[1]), std::vector<uint8_t>(f.begin() + 2, f.end())};
            } else {
                auto &p = partial[id];
                p.second.insert(p.second.end(), f.begin() + 1, f.end());
                if (p.second.size() >= p.first) {
                    p.second.resize(p.first);
                    out.push_back({id, p.second});
                    partial.erase(id);
                }
            }
        } else if (line.size() == 3 && line.find(':') == std::string::npos) {
            expected = (size_t)std::stoi(line, nullptr, 16);
            out.push_back({"?", {}});
        } else if (line.size() > 2 && line[1] == ':') {
            std::vector<uint8_t> b = hex_to_bytes(line.substr(2));
            auto &m = out.back().second;
            m.insert(m.end(), b.begin(), b.end());
            if (m.size() > expected)
                m.resize(expected);
        } else {
            out.push_back({"?", hex_to_bytes(line)});
        }
    }
    EXPECT_TRUE(partial.empty()) << "a multi-frame message was left unfinished";
    return out;
}

} // namespace obdsim_client

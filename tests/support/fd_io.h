// Reading and writing the test's end of a link (a pty master or a socket).
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

// Writes all of `bytes` to `fd`, stopping at the first failure.
inline void send_to(int fd, const std::string &bytes)
{
    struct stat st;
    const bool socket = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = socket ? send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                           : write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// What arrives on `fd`, read until `until` appears or `timeout_ms` passes.
inline std::string read_from_until(int fd, const std::string &until, int timeout_ms)
{
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got.find(until) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// An interface and car played from a table on a pseudo-terminal: each
// command line the program sends is answered with the table's reply, its
// blank line and the prompt; a command the table does not hold answers
// "NO DATA", and a reply of nullptr is never answered (a car gone silent).
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fd_io.h"
#include "support/pty_pair.h"

struct ScriptedCar {
    // Command (lower case, as sent) -> reply lines joined by '\r'; a null
    // reply means no answer at all.
    using Script = std::map<std::string, const char *>;

    explicit ScriptedCar(Script script) : script_(std::move(script))
    {
        if (pty_.ok())
            server_ = std::thread([this] { serve(); });
    }
    ~ScriptedCar()
    {
        stopping_ = true;
        if (server_.joinable())
            server_.join();
    }
    ScriptedCar(const ScriptedCar &) = delete;
    ScriptedCar &operator=(const ScriptedCar &) = delete;

    bool ok() const { return pty_.ok(); }
    const std::string &device() const { return pty_.slave_path; }

    // Every command received so far, in order.
    std::vector<std::string> commands() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }

private:
    void serve()
    {
        std::string line;
        while (!stopping_) {
            pollfd p = {pty_.master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            char buf[256];
            ssize_t n = read(pty_.master, buf, sizeof buf);
            if (n <= 0)
                continue;
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] != '\r') {
                    line += static_cast<char>(std::tolower(static_cast<unsigned char>(buf[i])));
                    continue;
                }
                answer(line);
                line.clear();
            }
        }
    }

    void answer(const std::string &command)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            commands_.push_back(command);
        }
        if (command.empty()) { // a lone carriage return stops the chip
            send_to(pty_.master, "\r>");
            return;
        }
        auto found = script_.find(command);
        if (found != script_.end() && found->second == nullptr)
            return;
        std::string reply = found != script_.end() ? found->second : "NO DATA";
        if (command.rfind("at", 0) == 0 && found == script_.end())
            reply = "OK";
        send_to(pty_.master, reply + "\r\r>");
    }

    PtyPair pty_;
    Script script_;
    std::thread server_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
};

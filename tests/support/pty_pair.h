// A pseudo-terminal whose slave side the program opens as its COM port, while
// the test plays the interface on the master side.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "support/fd_io.h"

struct PtyPair {
    int master = -1;
    std::string slave_path;

    PtyPair()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        slave_path = ptsname(master);
        termios tio;
        if (tcgetattr(master, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(master, TCSANOW, &tio);
        }
    }
    ~PtyPair()
    {
        if (master >= 0)
            close(master);
    }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool ok() const { return master >= 0 && !slave_path.empty(); }

    // What the interface sends to the program.
    void send(const std::string &bytes) const { send_to(master, bytes); }

    // What the program sent, read until `until` appears or `timeout_ms` passes.
    std::string read_until(const std::string &until, int timeout_ms = 2000) const
    {
        return read_from_until(master, until, timeout_ms);
    }

    // Everything the program sent within `ms` milliseconds.
    std::string drain(int ms = 100) const { return read_until(std::string(1, '\0') + "never", ms); }
};

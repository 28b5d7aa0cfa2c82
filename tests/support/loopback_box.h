// A listener on 127.0.0.1 that plays a Wi-Fi interface box for `tcp:` devices:
// it takes one connection and answers "ati" with a prompt, or takes it and
// never says a word, as the test chooses. After the connection the test talks
// to the program over `client` like over the master of a PtyPair.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/fd_io.h"

struct LoopbackBox {
    enum Manner { ANSWERS, SILENT };

    int listener = -1;
    std::atomic<int> client{-1};
    int port = 0;

    explicit LoopbackBox(Manner manner)
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
            listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        port = ntohs(address.sin_port);
        server = std::thread([this, manner] { serve(manner); });
    }
    ~LoopbackBox()
    {
        stopping = true;
        if (server.joinable())
            server.join();
        if (client >= 0)
            close(client);
        if (listener >= 0)
            close(listener);
    }
    LoopbackBox(const LoopbackBox &) = delete;
    LoopbackBox &operator=(const LoopbackBox &) = delete;

    bool ok() const { return port != 0; }
    std::string device() const { return "tcp:127.0.0.1:" + std::to_string(port); }

    // What the box sends to the program.
    void send(const std::string &bytes) const { send_to(client, bytes); }

    // What the program sent, read until `until` appears or `timeout_ms` passes.
    std::string read_until(const std::string &until, int timeout_ms = 2000) const
    {
        return read_from_until(client, until, timeout_ms);
    }

    // A device of a port nobody listens on: one taken and given back.
    static std::string closed_device()
    {
        LoopbackBox gone(SILENT);
        return gone.device();
    }

    // Ends the connection as a box that is switched off would.
    void hang_up()
    {
        int fd = client.exchange(-1);
        if (fd >= 0)
            close(fd);
    }

private:
    void serve(Manner manner)
    {
        // Wait for the connection, but not past the end of the test.
        while (!stopping) {
            pollfd p = {listener, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            client = fd;
            if (manner == ANSWERS && read_until("ati\r").find("ati\r") != std::string::npos)
                send("ELM327 v1.5\r\r>");
            return;
        }
    }

    std::atomic<bool> stopping{false};
    std::thread server;
};

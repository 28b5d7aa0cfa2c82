// The serial port kit over POSIX termios, and the program's serial module on top.
#include "link/serial_port.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <allegro.h>
#include <allegro/internal/aintern.h>

// ---- Port kit -------------------------------------------------------------

namespace {

constexpr const char *default_devices[COM_PORT_COUNT] = {
    "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0", "/dev/rfcomm0",
    "/dev/ttyS0",   "/dev/ttyS1",   "/dev/ttyS2",   "/dev/ttyS3",
};

struct BaudRate {
    int bits_per_second;
    speed_t code;
};
constexpr BaudRate baud_table[] = {
    {50, B50},       {75, B75},       {110, B110},     {134, B134},       {150, B150},
    {200, B200},     {300, B300},     {600, B600},     {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400},
};
constexpr int baud_table_size = sizeof baud_table / sizeof baud_table[0];

// The speeds the options file may ask for.
constexpr int offered_speeds[] = {9600, 19200, 38400, 57600, 115200, 230400};

constexpr const char tcp_prefix[] = "tcp:";

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, never negative.
int ms_left(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

struct comm_port {
    char device[COMM_DEVICE_PATH_SIZE];
    int fd = -1;
    bool socket = false;  // a TCP connection, not a serial line
    bool hung_up = false; // the other end has gone: nothing more will come
    int rate_index = COMM_BAUD_9600;
    int parity = COMM_PARITY_NONE;
    int data_bits = COMM_DATA_BITS_8;
    int stop_bits = COMM_STOP_BITS_1;
    int flow = COMM_FLOW_NONE;
    // Bytes read from the device but not yet handed out by comm_port_test.
    unsigned char input[256];
    int input_pos = 0;
    int input_len = 0;
};

// The device of each port as set_serial_device left it: the default until a
// call, "" (no device) after a path that did not fit.
static char devices[COM_PORT_COUNT][COMM_DEVICE_PATH_SIZE] = {
    "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0", "/dev/rfcomm0",
    "/dev/ttyS0",   "/dev/ttyS1",   "/dev/ttyS2",   "/dev/ttyS3",
};

int set_serial_device(int number, const char *path)
{
    if (number < 0 || number >= COM_PORT_COUNT)
        return -1;
    if (path == nullptr || path[0] == '\0')
        path = default_devices[number];
    if (std::strlen(path) >= sizeof devices[number]) {
        devices[number][0] = '\0';
        return -1;
    }
    std::snprintf(devices[number], sizeof devices[number], "%s", path);
    return 0;
}

int serial_device_path(int number, char *path, std::size_t path_size)
{
    if (path_size == 0)
        return -1;
    path[0] = '\0';
    if (number < 0 || number >= COM_PORT_COUNT || devices[number][0] == '\0')
        return -1;
    if (std::strlen(devices[number]) >= path_size)
        return -1;
    std::snprintf(path, path_size, "%s", devices[number]);
    return 0;
}

int comm_init()
{
    return 0;
}

comm_port *comm_port_init(int number)
{
    comm_port *port = new (std::nothrow) comm_port;
    if (port == nullptr)
        return nullptr;
    if (serial_device_path(number, port->device, sizeof port->device) != 0) {
        delete port;
        return nullptr;
    }
    return port;
}

void comm_port_set_baud_rate(comm_port *port, int rate_index)
{
    if (port && rate_index >= 0 && rate_index < baud_table_size)
        port->rate_index = rate_index;
}

void comm_port_set_parity(comm_port *port, int parity)
{
    if (port && parity >= COMM_PARITY_NONE && parity <= COMM_PARITY_EVEN)
        port->parity = parity;
}

void comm_port_set_data_bits(comm_port *port, int data_bits)
{
    if (port && data_bits >= 0 && data_bits <= 3)
        port->data_bits = data_bits;
}

void comm_port_set_stop_bits(comm_port *port, int stop_bits)
{
    if (port && (stop_bits == 0 || stop_bits == 1))
        port->stop_bits = stop_bits;
}

void comm_port_set_flow_control(comm_port *port, int flow)
{
    if (port && flow >= 0 && flow <= 2)
        port->flow = flow;
}

int baud_rate_index(int bits_per_second)
{
    for (int i = 0; i < baud_table_size; i++)
        if (baud_table[i].bits_per_second == bits_per_second)
            return i;
    return -1;
}

// The speed set_serial_baud_rate last set.
static int configured_speed = 9600;

int set_serial_baud_rate(int bits_per_second)
{
    for (int speed : offered_speeds)
        if (bits_per_second == speed) {
            configured_speed = speed;
            return 0;
        }
    configured_speed = 9600;
    return -1;
}

int configured_baud_rate()
{
    return configured_speed;
}

static void apply_line_settings(const comm_port *port, termios *tio)
{
    cfmakeraw(tio);
    cfsetispeed(tio, baud_table[port->rate_index].code);
    cfsetospeed(tio, baud_table[port->rate_index].code);

    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    tio->c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio->c_cflag |= sizes[port->data_bits] | CREAD | CLOCAL;
    if (port->parity == COMM_PARITY_ODD)
        tio->c_cflag |= PARENB | PARODD;
    else if (port->parity == COMM_PARITY_EVEN)
        tio->c_cflag |= PARENB;
    if (port->stop_bits == 1)
        tio->c_cflag |= CSTOPB;

    tio->c_iflag &= ~(IXON | IXOFF | IXANY);
    if (port->flow == 1)
        tio->c_iflag |= IXON | IXOFF;
    else if (port->flow == 2)
        tio->c_cflag |= CRTSCTS;

    // Reads return at once with what is there.
    tio->c_cc[VMIN] = 0;
    tio->c_cc[VTIME] = 0;
}

static int install_serial_line(comm_port *port)
{
    // O_NONBLOCK keeps the open from waiting for carrier on a modem line, and
    // stays: a pseudo-terminal master ignores VMIN = VTIME = 0, and a line
    // held up by flow control would stop a write for good.
    int fd = open(port->device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;

    termios tio;
    if (!isatty(fd) || tcgetattr(fd, &tio) != 0) {
        close(fd);
        return 0;
    }
    // Another program of ours holding the port keeps its lock; anything else
    // is kept out by the exclusive mode (where the device supports it).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return 0;
    }
    if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL) {
        close(fd);
        return 0;
    }

    apply_line_settings(port, &tio);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        close(fd);
        return 0;
    }
    port->fd = fd;
    return 1;
}

// Splits "HOST:PORT" (HOST may be "[v6 address]") into its two parts.
static bool split_host_and_port(const char *address, char *host, std::size_t host_size, char *service,
                                std::size_t service_size)
{
    const char *colon = std::strrchr(address, ':');
    if (colon == nullptr || colon == address || colon[1] == '\0')
        return false;
    const char *begin = address;
    const char *end = colon;
    if (*begin == '[') {
        if (end[-1] != ']' || end - begin < 3)
            return false;
        begin++;
        end--;
    }
    std::size_t length = static_cast<std::size_t>(end - begin);
    if (length + 1 > host_size || std::strlen(colon + 1) + 1 > service_size)
        return false;
    std::memcpy(host, begin, length);
    host[length] = '\0';
    std::snprintf(service, service_size, "%s", colon + 1);
    char *number_end = nullptr;
    long number = std::strtol(service, &number_end, 10);
    return *number_end == '\0' && number >= 1 && number <= 65535;
}

// Looks the host up, giving up at `deadline`. A numeric address needs no
// look-up; a name is looked up in the background so that a slow name server
// cannot hold us. Returns the addresses (freeaddrinfo them), or null.
static addrinfo *look_up_host(const char *host, const char *service, Clock::time_point deadline)
{
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (getaddrinfo(host, service, &hints, &found) == 0)
        return found;

    // The request outlives us when the look-up cannot be cancelled, so it
    // lives on the heap and is only freed once the look-up is over.
    struct Request {
        gaicb block;
        addrinfo hints;
        char host[256];
        char service[8];
    };
    Request *request = new (std::nothrow) Request();
    if (request == nullptr)
        return nullptr;
    std::snprintf(request->host, sizeof request->host, "%s", host);
    std::snprintf(request->service, sizeof request->service, "%s", service);
    request->hints.ai_family = AF_UNSPEC;
    request->hints.ai_socktype = SOCK_STREAM;
    request->hints.ai_flags = AI_NUMERICSERV;
    request->block.ar_name = request->host;
    request->block.ar_service = request->service;
    request->block.ar_request = &request->hints;
    gaicb *list[] = {&request->block};
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
        delete request;
        return nullptr;
    }
    for (;;) {
        int state = gai_error(&request->block);
        if (state != EAI_INPROGRESS) {
            found = state == 0 ? request->block.ar_result : nullptr;
            delete request;
            return found;
        }
        int left = ms_left(deadline);
        if (left == 0)
            break;
        timespec wait = {left / 1000, (left % 1000) * 1000000L};
        const gaicb *waiting[] = {&request->block};
        gai_suspend(waiting, 1, &wait);
    }
    if (gai_cancel(&request->block) == EAI_CANCELED) {
        delete request;
    }
    // Otherwise the look-up is still running and keeps its request.
    return nullptr;
}

// Connects to one address, giving up at `deadline`. Returns the socket or -1.
static int connect_before(const addrinfo *address, Clock::time_point deadline)
{
    int fd = socket(address->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            close(fd);
            return -1;
        }
        pollfd p = {fd, POLLOUT, 0};
        int ready;
        do
            ready = poll(&p, 1, ms_left(deadline));
        while (ready < 0 && errno == EINTR);
        int error = 0;
        socklen_t size = sizeof error;
        if (ready <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            close(fd);
            return -1;
        }
    }
    // Commands are short lines: send each at once.
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

static int write_all(comm_port *port, const char *bytes, std::size_t count, Clock::time_point deadline);

// Asks the box "ati" and waits for its prompt until `deadline`: a host that
// takes the connection but never answers is no interface.
static bool box_answers(comm_port *port, Clock::time_point deadline)
{
    if (write_all(port, "ati\r", 4, deadline) != 0)
        return false;
    for (;;) {
        int byte;
        while ((byte = comm_port_test(port)) != -1)
            if (byte == '>')
                return true;
        if (port->hung_up || ms_left(deadline) == 0)
            return false;
        pollfd p = {port->fd, POLLIN, 0};
        poll(&p, 1, ms_left(deadline));
    }
}

static int install_tcp_connection(comm_port *port)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(COMM_CONNECT_WAIT_MS);
    char host[256], service[8];
    if (!split_host_and_port(port->device + sizeof tcp_prefix - 1, host, sizeof host, service,
                             sizeof service))
        return 0;
    addrinfo *addresses = look_up_host(host, service, deadline);
    int fd = -1;
    for (addrinfo *a = addresses; a != nullptr && fd < 0 && ms_left(deadline) > 0; a = a->ai_next)
        fd = connect_before(a, deadline);
    if (addresses != nullptr)
        freeaddrinfo(addresses);
    if (fd < 0)
        return 0;

    port->fd = fd;
    port->socket = true;
    if (!box_answers(port, deadline)) {
        close(fd);
        port->fd = -1;
        port->socket = false;
        return 0;
    }
    comm_port_flush_input(port);
    return 1;
}

int comm_port_install_handler(comm_port *port)
{
    if (port == nullptr)
        return 0;
    if (port->fd >= 0)
        return 1;
    port->input_pos = port->input_len = 0;
    port->hung_up = false;
    if (std::strncmp(port->device, tcp_prefix, sizeof tcp_prefix - 1) == 0)
        return install_tcp_connection(port);
    return install_serial_line(port);
}

int comm_port_change_baud_rate(comm_port *port, int rate_index)
{
    if (port == nullptr || port->fd < 0 || port->socket || rate_index < 0 ||
        rate_index >= baud_table_size)
        return -1;
    termios tio;
    if (tcgetattr(port->fd, &tio) != 0)
        return -1;
    int previous = port->rate_index;
    port->rate_index = rate_index;
    apply_line_settings(port, &tio);
    if (tcsetattr(port->fd, TCSANOW, &tio) != 0) {
        port->rate_index = previous;
        return -1;
    }
    return 0;
}

void comm_port_flush_output(comm_port *port)
{
    // What a socket has taken is on its way; there is nothing of ours to drop.
    if (port && port->fd >= 0 && !port->socket)
        tcflush(port->fd, TCOFLUSH);
}

void comm_port_flush_input(comm_port *port)
{
    if (port == nullptr || port->fd < 0)
        return;
    port->input_pos = port->input_len = 0;
    if (!port->socket) {
        tcflush(port->fd, TCIFLUSH);
        return;
    }
    // A socket has no discard of its own: read what is there and drop it.
    char scratch[512];
    for (int i = 0; i < 64; i++) {
        ssize_t got = recv(port->fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (got == 0)
            port->hung_up = true;
        if (got <= 0)
            break;
    }
}

void comm_port_uninstall(comm_port *port)
{
    if (port == nullptr)
        return;
    if (port->fd >= 0) {
        if (!port->socket)
            ioctl(port->fd, TIOCNXCL);
        close(port->fd); // also releases the lock
    }
    delete port;
}

// Writes every byte or gives up at `deadline`; never raises SIGPIPE.
static int write_all(comm_port *port, const char *bytes, std::size_t count, Clock::time_point deadline)
{
    while (count > 0) {
        ssize_t done = port->socket ? send(port->fd, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT)
                                    : write(port->fd, bytes, count);
        if (done > 0) {
            bytes += done;
            count -= static_cast<std::size_t>(done);
            continue;
        }
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0 && (errno == EIO || errno == ENXIO || errno == ENODEV || errno == EPIPE ||
                         errno == ECONNRESET))
            port->hung_up = true;
        if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int left = ms_left(deadline);
            pollfd p = {port->fd, POLLOUT, 0};
            if (left > 0 && poll(&p, 1, left) > 0 && !(p.revents & (POLLERR | POLLHUP)))
                continue;
        }
        return -1;
    }
    return 0;
}

int comm_port_string_send(comm_port *port, const char *text)
{
    if (port == nullptr || port->fd < 0 || text == nullptr)
        return -1;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(COMM_SEND_WAIT_MS);
    if (write_all(port, text, std::strlen(text), deadline) != 0)
        return -1;
    return write_all(port, "\r", 1, deadline);
}

int comm_port_test(comm_port *port)
{
    if (port == nullptr || port->fd < 0)
        return -1;
    if (port->input_pos == port->input_len) {
        ssize_t got;
        do
            got = read(port->fd, port->input, sizeof port->input);
        while (got < 0 && errno == EINTR);
        if (got == 0 && port->socket)
            port->hung_up = true; // the box closed the connection
        if (got < 0 && (errno == EIO || errno == ENXIO || errno == ENODEV || errno == ECONNRESET))
            port->hung_up = true; // the device is gone or the line has hung up
        if (got == 0 && !port->socket) {
            // A raw line reads nothing the same way whether it is quiet or
            // has hung up: ask the line.
            pollfd p = {port->fd, POLLIN, 0};
            if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
                port->hung_up = true;
        }
        if (got <= 0)
            return -1; // nothing waiting, or the line hung up
        port->input_pos = 0;
        port->input_len = static_cast<int>(got);
    }
    return port->input[port->input_pos++];
}

int comm_port_fd(const comm_port *port)
{
    return port ? port->fd : -1;
}

int comm_port_hung_up(const comm_port *port)
{
    return port != nullptr && port->fd >= 0 && port->hung_up;
}

int serial_device_present(int number)
{
    char path[COMM_DEVICE_PATH_SIZE];
    if (serial_device_path(number, path, sizeof path) != 0)
        return 0;
    if (std::strncmp(path, tcp_prefix, sizeof tcp_prefix - 1) == 0)
        return 0;
    return access(path, F_OK) == 0;
}

void wait_for_serial_input(int milliseconds)
{
    int fd = (com_port.status == PORT_READY) ? comm_port_fd(port_handle) : -1;
    if (fd >= 0 && port_handle->input_pos < port_handle->input_len)
        return;
    if (fd >= 0 && port_handle->hung_up)
        fd = -1; // a closed connection stays readable for ever: only sleep
    pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, fd >= 0 ? 1 : 0, milliseconds);
    // A line that has hung up reports at once, readable or not: the read
    // tells (and marks the port); do not spin on it meanwhile.
    if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        if (p.revents & POLLNVAL)
            port_handle->hung_up = true;
        poll(nullptr, 0, milliseconds);
    } else if (ready > 0 && !(p.revents & POLLIN)) {
        poll(nullptr, 0, milliseconds);
    }
}

// ---- Serial module ----------------------------------------------------------

ComPort com_port = {0, PORT_NOT_OPEN};
comm_port *port_handle = nullptr;
std::atomic<int> reply_timed_out{0};
std::atomic<int> reply_timer_running{0};

void reply_timer_callback()
{
    reply_timed_out = -1;
    reply_timer_running = 0;
}
END_OF_FUNCTION(reply_timer_callback)

void init_serial_module()
{
    comm_init();
    reply_timer_running = 0;
    // Nothing to lock in memory here: the callback runs in an ordinary thread.
    _add_exit_func(shutdown_serial_module, "shutdown_serial_module");
}

void shutdown_serial_module()
{
    close_serial_port();
    _remove_exit_func(shutdown_serial_module);
}

// Ports opened in this run.
static int open_count = 0;

int serial_port_generation()
{
    return open_count;
}

// The speed kept for this run by keep_serial_speed; 0 while none is.
static int kept_speed = 0;

int serial_speed()
{
    return kept_speed != 0 ? kept_speed : configured_baud_rate();
}

void keep_serial_speed(int bits_per_second)
{
    kept_speed = baud_rate_index(bits_per_second) >= 0 ? bits_per_second : 0;
}

int set_open_port_speed(int bits_per_second)
{
    if (com_port.status != PORT_READY)
        return -1;
    return comm_port_change_baud_rate(port_handle, baud_rate_index(bits_per_second));
}

int open_serial_port()
{
    if (com_port.status == PORT_READY)
        close_serial_port();

    comm_port_uninstall(port_handle); // a record left by a failed open
    port_handle = comm_port_init(com_port.number);
    comm_port_set_baud_rate(port_handle, baud_rate_index(serial_speed()));
    comm_port_set_parity(port_handle, COMM_PARITY_NONE);
    comm_port_set_data_bits(port_handle, COMM_DATA_BITS_8);
    comm_port_set_stop_bits(port_handle, COMM_STOP_BITS_1);
    comm_port_set_flow_control(port_handle, COMM_FLOW_NONE);

    if (port_handle != nullptr && comm_port_install_handler(port_handle) == 1) {
        open_count++;
        reply_timed_out = 0;
        com_port.status = PORT_READY;
        return 0;
    }
    com_port.status = PORT_NOT_OPEN;
    return -1;
}

void close_serial_port()
{
    if (com_port.status == PORT_READY) {
        comm_port_flush_output(port_handle);
        comm_port_flush_input(port_handle);
    }
    // Releases the open port, or only frees the record of a failed open.
    comm_port_uninstall(port_handle);
    port_handle = nullptr;
    com_port.status = PORT_NOT_OPEN;
}

void start_reply_timer(int milliseconds)
{
    install_int_ex(reply_timer_callback, MSEC_TO_TIMER(milliseconds));
    reply_timed_out = 0;
    reply_timer_running = -1;
}

void stop_reply_timer()
{
    remove_int(reply_timer_callback);
    reply_timed_out = 0;
    reply_timer_running = 0;
}

// The serial port kit over POSIX termios, and the program's serial module on top.
#include "link/serial_port.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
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

constexpr speed_t baud_table[] = {
    B50,   B75,   B110,  B134,  B150,  B200,   B300,   B600,   B1200,
    B1800, B2400, B4800, B9600, B19200, B38400, B57600, B115200,
};
constexpr int baud_table_size = sizeof baud_table / sizeof baud_table[0];

// How long a send may wait for room in the output queue before giving up.
constexpr int send_wait_ms = 500;

} // namespace

struct comm_port {
    char device[256];
    int fd = -1;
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

int serial_device_path(int number, char *path, std::size_t path_size)
{
    if (path_size == 0)
        return -1;
    path[0] = '\0';
    if (number < 0 || number >= COM_PORT_COUNT)
        return -1;
    char key[16];
    std::snprintf(key, sizeof key, "com%d_device", number + 1);
    const char *device = get_config_string("comm", key, default_devices[number]);
    if (device == nullptr || device[0] == '\0')
        device = default_devices[number];
    std::snprintf(path, path_size, "%s", device);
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

static void apply_line_settings(const comm_port *port, termios *tio)
{
    cfmakeraw(tio);
    cfsetispeed(tio, baud_table[port->rate_index]);
    cfsetospeed(tio, baud_table[port->rate_index]);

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

int comm_port_install_handler(comm_port *port)
{
    if (port == nullptr)
        return 0;
    if (port->fd >= 0)
        return 1;

    // O_NONBLOCK keeps the open from waiting for carrier on a modem line.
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
    // Writes may block briefly for room in the queue; reads never wait
    // (VMIN = VTIME = 0).
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    port->fd = fd;
    port->input_pos = port->input_len = 0;
    return 1;
}

void comm_port_flush_output(comm_port *port)
{
    if (port && port->fd >= 0)
        tcflush(port->fd, TCOFLUSH);
}

void comm_port_flush_input(comm_port *port)
{
    if (port && port->fd >= 0) {
        tcflush(port->fd, TCIFLUSH);
        port->input_pos = port->input_len = 0;
    }
}

void comm_port_uninstall(comm_port *port)
{
    if (port == nullptr)
        return;
    if (port->fd >= 0) {
        ioctl(port->fd, TIOCNXCL);
        close(port->fd); // also releases the lock
    }
    delete port;
}

static int write_all(int fd, const char *bytes, std::size_t count)
{
    while (count > 0) {
        ssize_t done = write(fd, bytes, count);
        if (done > 0) {
            bytes += done;
            count -= static_cast<std::size_t>(done);
            continue;
        }
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0 && errno == EAGAIN) {
            pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, send_wait_ms) > 0)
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
    if (write_all(port->fd, text, std::strlen(text)) != 0)
        return -1;
    return write_all(port->fd, "\r", 1);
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

void wait_for_serial_input(int milliseconds)
{
    int fd = (com_port.status == PORT_READY) ? comm_port_fd(port_handle) : -1;
    if (fd >= 0 && port_handle->input_pos < port_handle->input_len)
        return;
    pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, fd >= 0 ? 1 : 0, milliseconds);
    // A line that has hung up reports at once; do not spin on it.
    if (ready > 0 && !(p.revents & POLLIN))
        poll(nullptr, 0, milliseconds);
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

int open_serial_port()
{
    if (com_port.status == PORT_READY)
        close_serial_port();

    comm_port_uninstall(port_handle); // a record left by a failed open
    port_handle = comm_port_init(com_port.number);
    comm_port_set_baud_rate(port_handle, COMM_BAUD_9600);
    comm_port_set_parity(port_handle, COMM_PARITY_NONE);
    comm_port_set_data_bits(port_handle, COMM_DATA_BITS_8);
    comm_port_set_stop_bits(port_handle, COMM_STOP_BITS_1);
    comm_port_set_flow_control(port_handle, COMM_FLOW_NONE);

    if (port_handle != nullptr && comm_port_install_handler(port_handle) == 1) {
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

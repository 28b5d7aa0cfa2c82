// serial_port.h - the one link to the OBD-II interface box: a serial port, or
// a TCP connection to a Wi-Fi box.
//
// Principles
//   * One port at a time. `com_port` says which COM port (0 = COM1 ... 7 = COM8)
//     and whether it is open; every screen consults its `status`.
//   * Line settings, as a terminal program would print them:
//       baudrate is  : `baud_rate` of the options file, as handed in by
//                      set_serial_baud_rate (9600 when missing or unreadable),
//                      or the speed the start-up search kept
//       parity is    : none
//       databits are : 8
//       stopbits are : 1
//       flowcontrol  : none
//       local line   : yes (modem control lines ignored)
//     Bytes pass unchanged in both directions.
//   * Nothing here blocks. The descriptor stays non-blocking for every device:
//     a read returns at once with a byte or -1, and a send waits at most
//     `COMM_SEND_WAIT_MS` in all for room in the output queue, then gives up
//     and reports failure. Opening a TCP device waits at most
//     `COMM_CONNECT_WAIT_MS` in all.
//   * The port is taken exclusively: a port another program holds fails to
//     open exactly like a missing one. No error text is shown from here; the
//     callers show their own alerts.
//   * The reply time-out is one Allegro timer routine that only sets two flags.
//     The main thread polls the flags; they are atomic, never cached.
//
// Which device is COMn
//   COM1 /dev/ttyUSB0, COM2 /dev/ttyUSB1, COM3 /dev/ttyACM0, COM4 /dev/rfcomm0,
//   COM5..COM8 /dev/ttyS0../dev/ttyS3 by default. The options (settings/, the
//   only reader of the options file) hand in the user's own devices and line
//   speed through set_serial_device and set_serial_baud_rate; nothing here
//   reads or writes the options file. A port number outside 0..7, or a port
//   whose device path was refused, has no device and simply fails to open.
//
//   A device `tcp:HOST:PORT` (HOST a name, an IPv4 address or an IPv6 address
//   in brackets) is a TCP connection, as Wi-Fi interface boxes offer. It has
//   no line settings; the reads, the discards and the CR framing are the same.
//   It counts as open only when the host accepts the connection and answers
//   "ati" with a prompt, both within the connect wait: a refused, unreachable
//   or silent host fails to open like a missing device.
//
// The port kit (comm_*)
//   A small layer over POSIX termios and sockets standing where a UART driver
//   kit would: create a port record, set its line parameters, install it
//   (open and configure the device), discard its queues, send a text with one
//   carriage return appended, read one byte without waiting, uninstall it. It
//   works on real ports and on pseudo-terminals: ioctls a pty lacks never make
//   the open fail.
#pragma once

#include <atomic>
#include <cstddef>

// ---- COM port record and status ----------------------------------------

enum { PORT_READY = 0, PORT_NOT_OPEN = 1, PORT_IGNORED = 2 };
enum { COM_PORT_COUNT = 8 };

struct ComPort {
    int number; // 0 = COM1 ... 7 = COM8; anything else opens nothing
    int status; // PORT_READY, PORT_NOT_OPEN or PORT_IGNORED
};
extern ComPort com_port;

// ---- Port kit -------------------------------------------------------------

struct comm_port;

// Rate indices of the kit's table 50, 75, 110, 134, 150, 200, 300, 600, 1200,
// 1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400 (counted from 0).
enum {
    COMM_BAUD_9600 = 12,
    COMM_BAUD_19200 = 13,
    COMM_BAUD_38400 = 14,
    COMM_BAUD_57600 = 15,
    COMM_BAUD_115200 = 16,
    COMM_BAUD_230400 = 17
};
enum { COMM_PARITY_NONE = 0, COMM_PARITY_ODD = 1, COMM_PARITY_EVEN = 2 };
enum { COMM_DATA_BITS_8 = 3 };    // 0..3 = 5..8 bits
enum { COMM_STOP_BITS_1 = 0 };    // 1 = two stop bits
enum { COMM_FLOW_NONE = 0 };      // 1 XON/XOFF, 2 RTS/CTS

// The longest a send waits for room in the output queue, and the longest the
// opening of a TCP device waits for the connection and the box's answer.
enum { COMM_SEND_WAIT_MS = 500, COMM_CONNECT_WAIT_MS = 2000 };

// Initialises the kit. Always succeeds.
int comm_init();
// Creates the record of COM port `number` (0-based) with its device path.
// Returns null when the number has no device (outside 0..7) or memory is short.
comm_port *comm_port_init(int number);
// Line parameters, applied when the handler is installed. Out-of-range values
// are ignored (the previous setting stays).
void comm_port_set_baud_rate(comm_port *port, int rate_index);
void comm_port_set_parity(comm_port *port, int parity);
void comm_port_set_data_bits(comm_port *port, int data_bits);
void comm_port_set_stop_bits(comm_port *port, int stop_bits);
void comm_port_set_flow_control(comm_port *port, int flow);
// Opens the device, takes it exclusively and sets raw mode with the line
// parameters; a `tcp:` device is connected and asked "ati" instead. Returns 1
// on success; any other value means failure (missing device, not a terminal,
// in use, no permission; a refused, unreachable or silent host), and the
// record is left closed but still owned by the caller.
int comm_port_install_handler(comm_port *port);
// Changes the speed of an installed serial line at once. Returns 0, or -1
// when the port is closed, is a TCP connection or refuses the speed.
int comm_port_change_baud_rate(comm_port *port, int rate_index);
// Drops bytes not yet sent / received and not yet read. No effect when closed.
void comm_port_flush_output(comm_port *port);
void comm_port_flush_input(comm_port *port);
// Closes the device (if open) and frees the record. Null is ignored.
void comm_port_uninstall(comm_port *port);
// Queues `text` followed by one carriage return (0x0D). Returns 0 when every
// byte was queued, -1 when the port is closed, the line has hung up or does
// not take all the bytes within COMM_SEND_WAIT_MS.
int comm_port_string_send(comm_port *port, const char *text);
// The next received byte (0..255), or -1 at once when none is waiting, the
// port is closed or the line has hung up.
int comm_port_test(comm_port *port);
// The open device's file descriptor for poll(), or -1.
int comm_port_fd(const comm_port *port);
// Non-zero once the open device has hung up or vanished (a read or write
// failed with EIO, ENXIO or ENODEV, a socket was closed or reset): nothing
// more will come through it, and it is to be closed.
int comm_port_hung_up(const comm_port *port);

// Waits until the open port has bytes to read or `milliseconds` pass; with no
// open port, or one that has hung up, it only sleeps. Returns at once when
// bytes are already waiting.
void wait_for_serial_input(int milliseconds);

// Non-zero when the device of COM port `number` exists, so that opening it
// again is worth a try. A `tcp:` device never counts: only an open can tell,
// and it may take the whole connect wait.
int serial_device_present(int number);

// The room for a device path, its terminating NUL included.
enum { COMM_DEVICE_PATH_SIZE = 256 };

// Makes `path` the device of COM port `number` (0-based) for every later open;
// a null or empty path gives the port its default device back. Returns 0, or
// -1 when the number has no port or the path does not fit in
// COMM_DEVICE_PATH_SIZE: a path is never cut, so the port is then left with
// no device and fails to open like a missing one. Until called, each port has
// its default device.
int set_serial_device(int number, const char *path);

// Device path of COM port `number` (0-based) as mapped above, written into
// `path` (always NUL-terminated). Returns 0, or -1 when the port has none or
// it does not fit in `path_size` (`path` is then empty).
int serial_device_path(int number, char *path, std::size_t path_size);

// ---- Line speed -------------------------------------------------------------

// The kit's rate index of a speed in bit/s, or -1 when the table lacks it.
int baud_rate_index(int bits_per_second);
// Makes `bits_per_second` the configured speed when it is 9600, 19200, 38400,
// 57600, 115200 or 230400 and returns 0; any other value makes it 9600 and
// returns -1. Until called, the configured speed is 9600.
int set_serial_baud_rate(int bits_per_second);
// The configured speed, as set_serial_baud_rate last set it.
int configured_baud_rate();

// ---- The program's serial module ------------------------------------------

// Handle of the port opened last; valid while com_port.status is PORT_READY.
extern comm_port *port_handle;

// Reply time-out flags: 0 or -1. Written by the timer callback from Allegro's
// timer thread, polled by the main thread.
extern std::atomic<int> reply_timed_out;
extern std::atomic<int> reply_timer_running;

// Initialises the kit, clears reply_timer_running and registers
// shutdown_serial_module as an Allegro exit function, so the port is closed
// also when the program ends through exit().
void init_serial_module();
// Closes the port and unregisters itself.
void shutdown_serial_module();
// Opens COM port com_port.number (closing an open one first) at
// serial_speed(). Returns 0 and sets PORT_READY (and clears reply_timed_out),
// or returns -1 and sets PORT_NOT_OPEN.
int open_serial_port();
// The speed open_serial_port sets: the one kept for this run by
// keep_serial_speed, else configured_baud_rate().
int serial_speed();
// Makes every later open of this run use `bits_per_second`; a speed that is
// not in the kit's table (0) forgets the kept one.
void keep_serial_speed(int bits_per_second);
// Changes the speed of the open port for the moment (the next open uses
// serial_speed() again). Returns 0, or -1 when no port is open, the port is a
// TCP connection or the speed is not in the kit's table.
int set_open_port_speed(int bits_per_second);
// Counts the ports opened in this run: tells one open port from the next.
int serial_port_generation();
// Discards both queues and releases an open port; status becomes
// PORT_NOT_OPEN in every case.
void close_serial_port();
// Arms the reply time-out: installs the callback with a period of
// `milliseconds`, clears reply_timed_out, sets reply_timer_running. A callback
// still installed from an earlier exchange only has its period changed.
void start_reply_timer(int milliseconds);
// Removes the callback and clears both flags.
void stop_reply_timer();
// Timer routine: sets reply_timed_out, clears reply_timer_running. Keeps
// firing every period until stop_reply_timer.
void reply_timer_callback();

// End-to-end harness: the real quorvane binary under a private Xvfb, driven
// with xdotool, looked at with ImageMagick, talking to obdsim on a
// pseudo-terminal (or to nothing).
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace e2e {

// A child process; killed (and reaped) when the object dies.
struct Process {
    pid_t pid = -1;
    int stdout_fd = -1; // when captured
    int exit_status = -1;
    bool exited = false;

    Process() = default;
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    ~Process();

    // Waits at most timeout_ms for the process to end; true when it did.
    bool wait(int timeout_ms);
    void kill_now();
};

// Starts `argv` with `env` (NAME=value entries added to a minimal
// environment) in folder `dir`. Standard output is captured when asked, and
// standard error goes to `stderr_file` when given.
bool start_process(Process &p, const std::vector<std::string> &argv,
                   const std::vector<std::string> &env, const std::string &dir,
                   bool capture_stdout, const std::string &stderr_file = "");

// Runs a command line through the shell with DISPLAY set; returns its output.
std::string run(const std::string &display, const std::string &command, int *status = nullptr);

// A private X server for one test.
struct Display {
    Process server;
    std::string name; // ":NN"
    bool start();
};

// The simulated vehicle.
struct Simulator {
    Process process;
    std::string tty;
    std::string transcript;
    bool start(const std::string &dir, const std::vector<std::string> &options);
    std::string read_transcript() const;
    // Commands the program sent, in order, as read from the transcript.
    std::vector<std::string> commands() const;
};

// The reply lines the simulator sent to the last `request` in `transcript`,
// bytes as written ("7E8 05 42 0C 00 1A F8 00 00").
std::vector<std::string> reply_lines(const std::string &transcript, const std::string &request);

// The program in a temporary folder of its own.
struct App {
    std::string dir;
    Display display;
    Process process;
    std::string window; // X window id
    std::string stderr_file;
    // What start runs, where and with which further NAME=value entries:
    // the built program in `dir` unless set.
    std::string program;
    std::string work_dir;
    std::vector<std::string> env;

    // Makes the folder with the data files; `config` (when not empty) becomes
    // quorvane.cfg.
    bool prepare(const std::string &config);
    // Starts the program and waits for its window (when `expect_window`).
    bool start(bool expect_window = true);
    // Waits for the program to end.
    bool wait_exit(int timeout_ms = 10000) { return process.wait(timeout_ms); }

    void key(const std::string &keys);       // xdotool key names, e.g. "Escape", "x"
    void move(int x, int y);                 // window coordinates
    void click(int x, int y);
    // Moves the pointer to (x, y) and presses the left button at once, as a
    // hand that reaches a button and clicks: released at once (hold_ms 0, a
    // tap) or after hold_ms.
    void press_at(int x, int y, int hold_ms);
    // Saves a picture of the window to `path`.
    void capture(const std::string &path);
    // Saves a screenshot of the window to the screenshots folder; returns its path.
    std::string screenshot(const std::string &name);
    // The colour at a point of a screenshot, as "R,G,B".
    static std::string pixel(const std::string &png, int x, int y);
    // Waits until the pixel at (x, y) of the window has colour `rgb`.
    bool wait_for_pixel(int x, int y, const std::string &rgb, int timeout_ms = 10000);
    // Waits until the pixel at (x, y) is not `rgb`.
    bool wait_for_pixel_change(int x, int y, const std::string &rgb, int timeout_ms = 10000);
    // Waits until the rectangle (x, y, w, h) differs from what the window
    // showed before `action` (when given) ran: a readout or a value that
    // changes by itself, or the effect of a key.
    bool wait_for_region_change(int x, int y, int w, int h,
                                const std::function<void()> &action = nullptr,
                                int timeout_ms = 10000);

    std::string log() const;
    std::string file(const std::string &name) const;
    ~App();

private:
    std::unique_ptr<TempFolder> folder; // dir; removed after the program ended
    bool wait_for_pixel_where(int x, int y, const std::function<bool(const std::string &)> &holds,
                              int timeout_ms);
};

// Waits until the main menu's automatic chip reset is over: the simulator
// has answered its last step, and its pop-up has gone again (the menu's
// background shows at (400, 240), inside the pop-up's box).
bool wait_for_chip_reset(App &app, const Simulator &sim, int timeout_ms = 20000);

// Waits until the port alert ("Puerto COM no puede ser abierto.") is open over
// the windowed main menu: its box (the background colour) covers (505, 195),
// where the menu shows a button.
bool wait_for_port_alert(App &app, int timeout_ms = 20000);

// How many pixels of the rectangle (x, y, w, h) differ between two screenshots.
int differing_pixels(const std::string &a, const std::string &b, int x, int y, int w, int h);

// Where screenshots for review are kept.
std::string screenshot_dir();
// Waits until `predicate` holds, polling; false after timeout_ms.
template <typename Predicate> bool eventually(Predicate predicate, int timeout_ms = 10000);

// Where the program, data files and simulator were built.
std::string build_dir();
// Copies the built file `name` (a data file) into `folder`.
void copy_from_build(const std::string &name, const std::string &folder);

// share/quorvane/ under the prefix of a program in `bin_dir`, symbolic links
// resolved as the kernel names the running program.
std::string installed_data_folder_of(const std::string &bin_dir);
// A new folder /tmp/quorvane-WHAT-XXXXXX; empty on failure.
std::string make_temp_folder(const std::string &what);
// Installs the build into `prefix` with cmake --install; its output goes to
// `output` when given.
bool install_program(const std::string &prefix, std::string *output = nullptr);

} // namespace e2e

#include <chrono>
#include <thread>

template <typename Predicate> bool e2e::eventually(Predicate predicate, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return predicate();
}

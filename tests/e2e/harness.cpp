/*
 * Drives the real program from outside for end-to-end tests: it starts a private Xvfb display,
 * launches the program and the obdsim simulator as child processes, and acts on the window through
 * xdotool and ImageMagick commands sent through `run`. An App owns its program's Process and a
 * Display; `prepare` must come first, since `start` writes standard error into the folder it
 * makes, and key, move, click and capture all need the window id that `start` finds. Screenshots
 * are PNG files read pixel by pixel with convert and compared with compare. The simulator's
 * transcript file is parsed to learn which commands the program sent and what came back. Waits
 * poll through `eventually` until a condition holds or a deadline passes.
 */
#include "harness.h"

#include <algorithm>
#include "palette.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

// The test's own environment, copied into each child by start_process.
extern char **environ;

namespace e2e {

std::string build_dir()
{
    return QUORVANE_BUILD_DIR;
}

// realpath resolves links and relative parts, and the prefix is the folder above `bin_dir`:
// "/opt/q/bin" gives "/opt/q/share/quorvane/". A path that does not resolve gives "".
std::string installed_data_folder_of(const std::string &bin_dir)
{
    char real[PATH_MAX];
    if (realpath(bin_dir.c_str(), real) == nullptr)
        return "";
    std::string prefix = real;
    prefix.erase(prefix.find_last_of('/'));
    return prefix + "/share/quorvane/";
}

std::string make_temp_folder(const std::string &what)
{
    std::string dir_template = "/tmp/quorvane-" + what + "-XXXXXX";
    // mkdtemp overwrites the trailing XXXXXX in the string's own buffer, which is why the template
    // is a writable std::string.
    const char *made = mkdtemp(&dir_template[0]);
    return made == nullptr ? "" : made;
}

bool install_program(const std::string &prefix, std::string *output)
{
    int status = -1;
    // The inner 2>&1 sends cmake's errors into the captured text before run's outer 2>/dev/null
    // can drop them.
    const std::string text = run("", "'" QUORVANE_CMAKE "' --install '" + build_dir() + "' --prefix '" +
                                         prefix + "' 2>&1",
                                 &status);
    if (output != nullptr)
        *output = text;
    return status == 0;
}

std::string screenshot_dir()
{
    std::string dir = build_dir() + "/screenshots";
    // The result is ignored, so a folder left by an earlier run is simply reused.
    mkdir(dir.c_str(), 0755);
    return dir;
}

Process::~Process()
{
    kill_now();
    if (stdout_fd >= 0)
        close(stdout_fd);
}

// Polls every 20 ms without blocking; a timeout of 0 checks exactly once. Once reaped, the pid is
// gone, so later calls answer from `exited` without calling waitpid again.
bool Process::wait(int timeout_ms)
{
    if (exited)
        return true;
    if (pid <= 0)
        return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            exited = true;
            // Shell convention: a normal exit gives its code, a signal gives 128 plus its number,
            // so SIGTERM (15) reads as 143.
            exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A polite SIGTERM with up to 3 s to end, then SIGKILL and another 3 s.
void Process::kill_now()
{
    if (pid > 0 && !exited) {
        ::kill(pid, SIGTERM);
        if (!wait(3000)) {
            ::kill(pid, SIGKILL);
            wait(3000);
        }
    }
}

bool start_process(Process &p, const std::vector<std::string> &argv,
                   const std::vector<std::string> &env, const std::string &dir,
                   bool capture_stdout, const std::string &stderr_file)
{
    int out[2] = {-1, -1};
    if (capture_stdout && pipe(out) != 0)
        return false;

    // The child's environment: ours, with the given entries replacing theirs.
    std::vector<std::string> entries;
    for (char **e = environ; *e; e++) {
        std::string entry = *e;
        bool replaced = false;
        for (const std::string &mine : env)
            if (entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0)
                replaced = true;
        if (!replaced)
            entries.push_back(entry);
    }
    entries.insert(entries.end(), env.begin(), env.end());

    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // Ask for SIGTERM when the test dies; if it already died before this call, getppid differs
        // and the child leaves at once.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        // Its own process group, so signals sent to the test's group do not reach it.
        setpgid(0, 0);
        if (!dir.empty() && chdir(dir.c_str()) != 0)
            _exit(127);
        if (capture_stdout) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
        }
        if (!stderr_file.empty()) {
            int fd = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 2);
                close(fd);
            }
        }
        // Standard input from /dev/null, so the child never waits on the terminal.
        int null_in = open("/dev/null", O_RDONLY);
        if (null_in >= 0)
            dup2(null_in, 0);
        std::vector<char *> args, vars;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string &v : entries)
            vars.push_back(const_cast<char *>(v.c_str()));
        vars.push_back(nullptr);
        // execve does no PATH search: argv[0] must be a path. Status 127 on failure follows the
        // shell's "not found" code.
        execve(args[0], args.data(), vars.data());
        _exit(127);
    }
    p.pid = pid;
    p.exited = false;
    if (capture_stdout) {
        // The parent's copy of the write end must close, or reads would never see end of file
        // after the child ends.
        close(out[1]);
        p.stdout_fd = out[0];
    }
    return true;
}

// Reads one line from fd, waiting at most timeout_ms.
static bool read_line(int fd, std::string &line, int timeout_ms)
{
    // One byte per read, so nothing past the newline is taken from the descriptor and later lines
    // stay readable. Returns false on timeout, poll failure or end of file; the newline is not
    // kept.
    line.clear();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        char c;
        if (read(fd, &c, 1) != 1)
            return false;
        if (c == '\n')
            return true;
        line.push_back(c);
    }
}

std::string run(const std::string &display, const std::string &command, int *status)
{
    // DISPLAY is set for the X tools in the command; the subshell's standard error is discarded,
    // so callers wanting it redirect inside `command`.
    std::string full = "export DISPLAY='" + display + "'; ( " + command + " ) 2>/dev/null";
    std::string output;
    FILE *pipe = popen(full.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        output.append(buf, n);
    int rc = pclose(pipe);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return output;
}

// Starts Xvfb on display `number`; true once it accepts clients.
static bool start_xvfb(Process &server, int number)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        // -displayfd 3 below makes Xvfb write to descriptor 3, so the pipe's write end is moved
        // there unless it already is 3.
        if (fds[1] != 3) {
            dup2(fds[1], 3);
            close(fds[1]);
        }
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        std::string name = ":" + std::to_string(number);
        // -noreset: without it the server resets whenever its last client
        // leaves, and a program connecting just then is cut off.
        execlp("Xvfb", "Xvfb", name.c_str(), "-noreset", "-displayfd", "3", "-screen", "0",
               "800x600x24", "-nolisten", "tcp", (char *)nullptr);
        _exit(127);
    }
    close(fds[1]);
    server.pid = pid;
    server.exited = false;
    // Xvfb writes the display number once it is ready; a number in use
    // makes it end without a word.
    std::string ready;
    // Ready only when the number written back matches the one asked for; 20 s is allowed for
    // start-up.
    bool ok = read_line(fds[0], ready, 20000) && ready == std::to_string(number);
    close(fds[0]);
    if (!ok)
        server.kill_now();
    return ok;
}

bool Display::start()
{
    // Numbers well away from the ones people use, spread by process so that
    // parallel tests rarely meet; a taken one is simply skipped.
    int first = 200 + static_cast<int>((getpid() * 7919u) % 600);
    for (int i = 0; i < 40; i++) {
        int number = 200 + (first - 200 + i) % 600;
        std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        // An existing lock file means an X server already holds that number.
        if (access(lock.c_str(), F_OK) == 0)
            continue;
        if (start_xvfb(server, number)) {
            name = ":" + std::to_string(number);
            return true;
        }
    }
    return false;
}

bool Simulator::start(const std::string &dir, const std::vector<std::string> &options)
{
    transcript = dir + "/transcript.txt";
    // Tests check words, not the chip's and the car's time: a later
    // "--timing real" in `options` wins.
    std::vector<std::string> argv = {build_dir() + "/obdsim", "--timing", "fast", "--transcript", transcript};
    argv.insert(argv.end(), options.begin(), options.end());
    if (!start_process(process, argv, {}, dir, true, dir + "/obdsim.err"))
        return false;
    return read_line(process.stdout_fd, tty, 10000) && !tty.empty();
}

std::string Simulator::read_transcript() const
{
    std::ifstream in(transcript, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lines with " > " are the simulator's replies and are skipped here; see reply_lines.
std::vector<std::string> Simulator::commands() const
{
    // Lines "<time> < <command>" are what the program sent.
    std::vector<std::string> found;
    std::istringstream lines(read_transcript());
    std::string line;
    while (std::getline(lines, line)) {
        size_t mark = line.find(" < ");
        if (mark != std::string::npos)
            found.push_back(line.substr(mark + 3));
    }
    return found;
}

// Returns the reply lines after the last sending of `request`: each new sending clears what was
// gathered, and any other command stops the gathering. For "< atz", "> ELM", "< ath0", "> OK", "<
// 0100" and request "ath0" the result is {"OK"}.
std::vector<std::string> reply_lines(const std::string &transcript, const std::string &request)
{
    std::vector<std::string> lines;
    bool inside = false;
    std::istringstream in(transcript);
    std::string line;
    while (std::getline(in, line)) {
        size_t mark = line.find(" < ");
        if (mark != std::string::npos) {
            inside = line.substr(mark + 3) == request;
            if (inside)
                lines.clear();
            // A sent line is never also taken as a reply.
            continue;
        }
        mark = line.find(" > ");
        if (inside && mark != std::string::npos)
            lines.push_back(line.substr(mark + 3));
    }
    return lines;
}

void copy_from_build(const std::string &name, const std::string &folder)
{
    std::ifstream in(build_dir() + "/" + name, std::ios::binary);
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out << in.rdbuf();
}

bool App::prepare(const std::string &config)
{
    // A fresh temporary folder on each call; QUORVANE_KEEP_E2E set in the environment keeps it
    // after the test.
    folder = std::make_unique<TempFolder>(TempFolder::STAY, "quorvane-e2e");
    if (!folder->ok())
        return false;
    folder->keep = getenv("QUORVANE_KEEP_E2E") != nullptr;
    dir = folder->path;
    for (const char *name : {"quorvane.dat", "codes.dat"})
        copy_from_build(name, dir);
    // With an empty `config` no file is written, so a test can write quorvane.cfg itself before
    // `start`, once it knows the simulator's device.
    if (!config.empty()) {
        std::ofstream out(dir + "/quorvane.cfg", std::ios::binary);
        out << config;
    }
    return true;
}

bool App::start(bool expect_window)
{
    // The display starts on first use and is reused if the same App starts the program again.
    if (display.name.empty() && !display.start()) {
        std::fprintf(stderr, "harness: Xvfb did not start\n");
        return false;
    }
    stderr_file = dir + "/stderr.txt";
    // No PATH: the fatal report must not wait for a click in an xmessage box.
    std::vector<std::string> entries = {"DISPLAY=" + display.name, "PATH=/nonexistent"};
    entries.insert(entries.end(), env.begin(), env.end());
    // The program defaults to the build's binary and the working folder to the temporary one;
    // standard output is not captured.
    if (!start_process(process, {program.empty() ? build_dir() + "/quorvane" : program}, entries,
                       work_dir.empty() ? dir : work_dir, false, stderr_file))
        return false;
    if (!expect_window)
        return true;
    bool found = eventually([&] {
        // The first window whose title matches exactly is taken.
        std::string ids_text = run(display.name, "xdotool search --name '^Quorvane 1.08$'");
        std::istringstream ids(ids_text);
        std::string id;
        if (std::getline(ids, id) && !id.empty()) {
            window = id;
            return true;
        }
        // Returning true here only ends the polling early; `found` is still false because no
        // window id was set.
        return process.wait(0); // it ended: no window will come
    }, 20000) && !window.empty();
    if (!found) {
        std::string state = process.wait(0) ? "ended with status " + std::to_string(process.exit_status)
                                             : "still running";
        std::fprintf(stderr, "harness: no window on %s; program %s\n--- its log:\n%s\n--- its standard error:\n%s\n",
                     display.name.c_str(), state.c_str(), log().c_str(), file("stderr.txt").c_str());
    }
    return found;
}

void App::key(const std::string &keys)
{
    // Focus the window where it can have focus (a full-screen one grabs the
    // keyboard instead and refuses it), then type.
    run(display.name, "xdotool windowfocus " + window);
    // Key names are separated by spaces, e.g. "Escape" or "ctrl+s", with 60 ms between keys.
    run(display.name, "xdotool key --delay 60 " + keys);
}

void App::move(int x, int y)
{
    run(display.name, "xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
                          std::to_string(y));
}

void App::click(int x, int y)
{
    // As a touchpad taps: press and release at once, right where the pointer
    // arrives (every such click counts, the main menu's tests show).
    press_at(x, y, 0);
}

void App::press_at(int x, int y, int hold_ms)
{
    // One xdotool run, so that nothing comes between the motion and the press.
    const std::string to = "mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y);
    if (hold_ms == 0)
        run(display.name, "xdotool " + to + " click 1");
    else
        run(display.name, "xdotool " + to + " mousedown 1 sleep " + std::to_string(hold_ms / 1000.0) +
                              " mouseup 1");
}

void App::capture(const std::string &path)
{
    int status = 0;
    run(display.name, "import -window " + window + " '" + path + "'", &status);
    // import exits non-zero when the named window cannot be captured, which is the case handled
    // below.
    if (status == 0)
        return;
    // In full screen the named window stays unmapped: the picture is in the
    // nameless 640x480 window that covers the screen's middle. (Without a
    // window, import would wait for one to be picked with the mouse.)
    std::string full_screen = run(display.name, "xwininfo -root -tree | awk '/\\(has no name\\).* 640x480\\+/ "
                                                "{ print $1; exit }'");
    full_screen.erase(std::remove(full_screen.begin(), full_screen.end(), '\n'), full_screen.end());
    if (!full_screen.empty())
        run(display.name, "import -window " + full_screen + " '" + path + "'");
}

std::string App::screenshot(const std::string &name)
{
    std::string path = screenshot_dir() + "/" + name + ".png";
    capture(path);
    return path;
}

// Returns "r,g,b" on the 0 to 255 scale, rounded from ImageMagick's 0 to 1 fractions; an empty
// string when convert fails, which the pixel waits treat as not yet.
std::string App::pixel(const std::string &png, int x, int y)
{
    std::string out = run("", "convert '" + png + "' -crop 1x1+" + std::to_string(x) + "+" +
                                  std::to_string(y) + " -depth 8 -format '%[fx:int(255*r+.5)],%[fx:int(255*g+.5)],%[fx:int(255*b+.5)]' info:");
    return out;
}

bool App::wait_for_pixel_where(int x, int y, const std::function<bool(const std::string &)> &holds,
                               int timeout_ms)
{
    std::string shot = dir + "/probe.png";
    return eventually([&] {
        // Each try overwrites the same probe file in the test's folder.
        capture(shot);
        std::string now = pixel(shot, x, y);
        return !now.empty() && holds(now);
    }, timeout_ms);
}

bool App::wait_for_pixel(int x, int y, const std::string &rgb, int timeout_ms)
{
    return wait_for_pixel_where(x, y, [&](const std::string &now) { return now == rgb; }, timeout_ms);
}

bool App::wait_for_pixel_change(int x, int y, const std::string &rgb, int timeout_ms)
{
    return wait_for_pixel_where(x, y, [&](const std::string &now) { return now != rgb; }, timeout_ms);
}

bool App::wait_for_region_change(int x, int y, int w, int h, const std::function<void()> &action,
                                 int timeout_ms)
{
    std::string before = dir + "/region-before.png";
    std::string now = dir + "/region-now.png";
    // The reference picture is taken before `action`, so any change the action causes counts; a
    // single differing pixel is enough.
    capture(before);
    if (action)
        action();
    return eventually([&] {
        capture(now);
        return differing_pixels(before, now, x, y, w, h) > 0;
    }, timeout_ms);
}

bool wait_for_chip_reset(App &app, const Simulator &sim, int timeout_ms)
{
    // The reset's last step, "ath0" after the last "atz", has its answer on
    // the wire: the pop-up closes as it arrives. The menu's background alone
    // would not tell: under load a capture can still show the window as it
    // was before the pop-up's drawing reached the X server.
    const auto reset_answered = [&] {
        const std::vector<std::string> commands = sim.commands();
        const auto last_atz = std::find(commands.rbegin(), commands.rend(), "atz");
        const auto last_ath0 = std::find(commands.rbegin(), commands.rend(), "ath0");
        // On reversed order a smaller iterator lies later in time: for [atz, ate0, ath0], ath0 is
        // at 0 and atz at 2, so ath0 came after the last atz. A missing ath0 equals rend and fails
        // the test.
        return last_atz != commands.rend() && last_ath0 < last_atz &&
               !reply_lines(sim.read_transcript(), "ath0").empty();
    };
    return eventually(reset_answered, timeout_ms) && app.wait_for_pixel(400, 240, palette_rgb(1), timeout_ms);
}

bool wait_for_port_alert(App &app, int timeout_ms)
{
    // Palette colour 1 showing at this point is taken as the port alert on screen.
    return app.wait_for_pixel(505, 195, palette_rgb(1), timeout_ms);
}

int differing_pixels(const std::string &a, const std::string &b, int x, int y, int w, int h)
{
    // ImageMagick's [WxH+X+Y] suffix crops both files to the same area before comparing; AE counts
    // the pixels that differ.
    std::string area = "[" + std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) +
                       "+" + std::to_string(y) + "]";
    // compare prints the count on its standard error.
    std::string out = run("", "compare -metric AE '" + a + area + "' '" + b + area + "' null: 2>&1");
    try {
        return std::stoi(out);
    } catch (...) {
        // Anything not starting with a number, such as an error for a missing file, gives -1.
        return -1;
    }
}

std::string App::file(const std::string &name) const
{
    // A missing file reads as an empty string.
    std::ifstream in(dir + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string App::log() const
{
    return file("log.txt");
}

App::~App()
{
    // Ends the program before the members go, while the display it draws on is still running.
    process.kill_now();
}

} // namespace e2e

// Today's interfaces through the real program: an adapter at another speed
// than the configured one, one that answers at no speed, and Wi-Fi boxes
// reached over TCP on the loopback.
#include <gtest/gtest.h>

#include <termios.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "palette.h"
#include "support/loopback_box.h"
#include "support/pty_pair.h"

using e2e::App;
using e2e::Simulator;

namespace {

void pause_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Default options, the given device as COM1.
std::string config_for(const std::string &device)
{
    return "version = 1.08\n[general]\ndisplay_mode = 1\n[comm]\ncomport_number = 0\ncom1_device = " +
           device + "\n";
}

// Where the port alert sits on the main menu.
constexpr int alert_x = 160, alert_y = 190, alert_w = 320, alert_h = 100;

// Whether an alert is up: answering it with "&Ignorar" changes the middle of
// the screen within `wait_ms`. Leaves the port ignored. Where an alert is
// expected, the wait is for it to close; where none may be up, `wait_ms` is
// the chance for a change that must not come.
bool alert_is_up(App &app, int wait_ms)
{
    std::string before = app.dir + "/before_ignore.png";
    std::string after = app.dir + "/after_ignore.png";
    app.capture(before);
    app.key("i");
    return e2e::eventually([&] {
        app.capture(after);
        return e2e::differing_pixels(before, after, alert_x, alert_y, alert_w, alert_h) > 100;
    }, wait_ms);
}

// How long an alert that must not be up gets to show itself.
constexpr int no_alert_ms = 800;

// The main menu's buttons, and what shows that the sensor screen is open and
// that the interface answers it.
constexpr int button_x = 408 + 103, trouble_codes_y = 25 + 28, sensor_data_y = 87 + 28;
constexpr int sensor_header_x = 300, sensor_header_y = 22, sensor_header_colour = 55;
constexpr int sensor_dot_x = 180 - 10, sensor_dot_y = 25 + 7, sensor_answers_colour = 99;
// The trouble-code screen's list, its first row selected once codes are read.
constexpr int codes_bar_x = 25 + 95, codes_bar_y = 96 + 8;

// Opens the sensor screen from the menu and waits until the interface has
// answered it; false when it does not.
bool sensor_screen_answers(App &app)
{
    app.click(button_x, sensor_data_y);
    return app.wait_for_pixel(sensor_header_x, sensor_header_y, e2e::palette_rgb(sensor_header_colour)) &&
           app.wait_for_pixel(sensor_dot_x, sensor_dot_y, e2e::palette_rgb(sensor_answers_colour), 20000);
}

size_t count_of(const std::vector<std::string> &items, const std::string &item)
{
    return static_cast<size_t>(std::count(items.begin(), items.end(), item));
}

// How many answers to "03" the car sent ("43 ..." alone or as a first frame).
size_t code_answers(const Simulator &sim)
{
    std::istringstream lines(sim.read_transcript());
    std::string line;
    size_t n = 0;
    while (std::getline(lines, line)) {
        size_t mark = line.find(" > ");
        if (mark != std::string::npos)
            n += line.compare(mark + 3, 3, "43 ") == 0 || line.compare(mark + 3, 6, "0: 43 ") == 0;
    }
    return n;
}

// Waits until the `n`th read of the codes is answered and the screen lists
// them, the first one selected: its row's bar.
bool codes_listed(App &app, const Simulator &sim, size_t n)
{
    return e2e::eventually([&] { return code_answers(sim) == n; }, 20000) &&
           app.wait_for_pixel(codes_bar_x, codes_bar_y, e2e::palette_rgb(0));
}

TEST(Interfaces, FindsAnAdapterFixedAt38400AndResetsItsChipThere)
{
    App app;
    Simulator sim;
    ASSERT_TRUE(app.prepare(""));
    ASSERT_TRUE(sim.start(app.dir, {"--strict-baud", "--baud", "38400"}));
    std::ofstream(app.dir + "/quorvane.cfg") << config_for(sim.tty);
    ASSERT_TRUE(app.start());

    ASSERT_TRUE(e2e::eventually([&] {
        return app.log().find("\nInterface found at 38400 bit/s") != std::string::npos;
    }, 20000)) << app.log() << sim.read_transcript();
    // "atz" at 9600 bit/s went unanswered, the one at 38400 bit/s got its prompt.
    EXPECT_EQ(count_of(sim.commands(), "atz"), 2u) << sim.read_transcript();
    EXPECT_TRUE(e2e::wait_for_chip_reset(app, sim)) << "the reset's pop-up is gone";
    pause_ms(500); // the chance for a port alert, which must not come
    app.screenshot("interface_found_at_38400");
    EXPECT_FALSE(alert_is_up(app, no_alert_ms));

    app.key("Escape");
    ASSERT_TRUE(app.wait_exit());
    EXPECT_EQ(app.process.exit_status, 0);
    std::string log = app.log();
    EXPECT_NE(log.find("\nOpening COM1... OK"), std::string::npos) << log;
    EXPECT_NE(log.find("-----------------------\nInterface found at 38400 bit/s\nMain Menu Closed"),
              std::string::npos)
        << "one line, after the chip reset:\n" << log;
    EXPECT_EQ(app.file("quorvane.cfg").find("baud_rate"), std::string::npos) << "never written";
}

TEST(Interfaces, AnAdapterThatAnswersAtNoSpeedIsTriedAtEachOnceAndLeftAsBefore)
{
    PtyPair pty; // an interface that never answers
    ASSERT_TRUE(pty.ok());
    App app;
    ASSERT_TRUE(app.prepare(config_for(pty.slave_path)));
    ASSERT_TRUE(app.start());

    // Each "atz" at its own speed, in the search's order.
    std::vector<int> heard;
    const std::pair<speed_t, int> speeds[] = {{B9600, 9600},     {B19200, 19200},
                                              {B38400, 38400},   {B57600, 57600},
                                              {B115200, 115200}, {B230400, 230400}};
    std::string wire;
    for (int i = 0; i < 6; i++) {
        std::string got = pty.read_until("atz\r", 10000);
        if (got.find("atz\r") == std::string::npos)
            break;
        termios tio;
        ASSERT_EQ(tcgetattr(pty.master, &tio), 0);
        int speed = 0;
        for (const auto &s : speeds)
            if (s.first == cfgetospeed(&tio))
                speed = s.second;
        heard.push_back(speed);
    }
    EXPECT_EQ(heard, (std::vector<int>{9600, 38400, 115200, 57600, 230400, 19200}));
    EXPECT_EQ(pty.drain(2500), "") << "no seventh try";
    EXPECT_FALSE(alert_is_up(app, no_alert_ms)) << "a port that opens raises no alert, as before";

    app.key("Escape");
    ASSERT_TRUE(app.wait_exit());
    EXPECT_EQ(app.process.exit_status, 0);
    std::string log = app.log();
    EXPECT_NE(log.find("\nOpening COM1... OK"), std::string::npos) << log;
    EXPECT_NE(log.find("-----------------------\nMain Menu Closed"), std::string::npos) << log;
    EXPECT_EQ(log.find("Interface found"), std::string::npos) << log;
}

TEST(Interfaces, ProgressLinesBeforeAnswersNeverBringAnAlert)
{
    // An interface that searches for the car's protocol for 1.5 s after each
    // chip reset, printing "SEARCHING..." before the first answer.
    App app;
    Simulator sim;
    ASSERT_TRUE(app.prepare(""));
    ASSERT_TRUE(sim.start(app.dir, {"--search-ms", "1500", "--codes", "P0125,P0300"}));
    std::ofstream(app.dir + "/quorvane.cfg") << config_for(sim.tty);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(e2e::wait_for_chip_reset(app, sim)) << sim.read_transcript();
    ASSERT_EQ(count_of(sim.commands(), "atz"), 1u) << sim.read_transcript();

    // The menu's logo strip, to know the menu again.
    const int logo_x = 25 + 29, logo_y = 25 + 215;
    const std::string logo = App::pixel(app.screenshot("menu_before_searching"), logo_x, logo_y);

    // The trouble codes, read right after the reset: their first request is
    // answered after the search, the codes all the same.
    app.click(button_x, trouble_codes_y);
    ASSERT_TRUE(e2e::eventually([&] { return count_of(sim.commands(), "03") == 1; }, 20000))
        << "no alert stopped the read\n" << sim.read_transcript();
    EXPECT_TRUE(codes_listed(app, sim, 1)) << sim.read_transcript();
    app.screenshot("trouble_codes_after_searching");
    EXPECT_NE(sim.read_transcript().find("> SEARCHING..."), std::string::npos) << sim.read_transcript();
    EXPECT_EQ(count_of(sim.commands(), "0101"), 1u) << "the progress line cost no retry\n"
                                                     << sim.read_transcript();

    // Back to the menu with the screen's key: no alert holds the screen.
    app.key("m");
    EXPECT_TRUE(app.wait_for_pixel(logo_x, logo_y, logo)) << "back at the menu";

    // Twice more: the sensor screen resets the chip and reads through the
    // next search; the codes are read again after it.
    for (int round = 2; round <= 3; round++) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(sensor_screen_answers(app)) << sim.read_transcript();
        EXPECT_EQ(count_of(sim.commands(), "atz"), static_cast<size_t>(round));
        app.key("m");
        ASSERT_TRUE(app.wait_for_pixel(logo_x, logo_y, logo)) << "back at the menu";
        app.click(button_x, trouble_codes_y);
        ASSERT_TRUE(e2e::eventually([&] {
            return count_of(sim.commands(), "03") == static_cast<size_t>(round);
        }, 20000)) << sim.read_transcript();
        EXPECT_TRUE(codes_listed(app, sim, static_cast<size_t>(round))) << sim.read_transcript();
        app.key("m");
        ASSERT_TRUE(app.wait_for_pixel(logo_x, logo_y, logo)) << "back at the menu";
    }
    std::string transcript = sim.read_transcript();
    size_t searches = 0;
    for (size_t at = transcript.find("> SEARCHING..."); at != std::string::npos;
         at = transcript.find("> SEARCHING...", at + 1))
        searches++;
    EXPECT_EQ(searches, 3u) << transcript;
    pause_ms(500); // the chance for an alert, which must not come
    EXPECT_FALSE(alert_is_up(app, no_alert_ms));
    app.key("Escape");
    ASSERT_TRUE(app.wait_exit());
    EXPECT_EQ(app.process.exit_status, 0);
}

TEST(Interfaces, AWiFiAdapterServesTheMainMenuAndASensorReadOverTcp)
{
    App app;
    Simulator sim;
    ASSERT_TRUE(app.prepare(""));
    ASSERT_TRUE(sim.start(app.dir, {"--tcp", "0"}));
    ASSERT_EQ(sim.tty.rfind("tcp:127.0.0.1:", 0), 0u) << sim.tty;
    std::ofstream(app.dir + "/quorvane.cfg") << config_for(sim.tty);
    ASSERT_TRUE(app.start());

    ASSERT_TRUE(e2e::wait_for_chip_reset(app, sim)) << sim.read_transcript();
    EXPECT_EQ(count_of(sim.commands(), "atz"), 1u) << sim.read_transcript();
    EXPECT_EQ(sim.commands().front(), "ati") << "the box is asked before the port counts as open";

    // A sensor read through the box.
    EXPECT_TRUE(sensor_screen_answers(app)) << sim.read_transcript();
    // Engine speed is asked with the page's other PIDs ("01110C0D040E0B").
    auto engine_speed_requests = [&] {
        size_t n = 0;
        for (const std::string &c : sim.commands())
            n += c.compare(0, 6, "01110C") == 0;
        return n;
    };
    EXPECT_TRUE(e2e::eventually([&] { return engine_speed_requests() >= 2; }))
        << "engine speed is read again and again\n" << sim.read_transcript();
    app.screenshot("sensor_screen_over_tcp");
    app.key("m");
    EXPECT_TRUE(app.wait_for_pixel_change(sensor_header_x, sensor_header_y,
                                          e2e::palette_rgb(sensor_header_colour)))
        << "back at the menu";
    pause_ms(1000); // the chance for an alert, which must not come
    EXPECT_FALSE(alert_is_up(app, no_alert_ms));

    app.key("Escape");
    ASSERT_TRUE(app.wait_exit());
    EXPECT_EQ(app.process.exit_status, 0);
    EXPECT_NE(app.log().find("\nOpening COM1... OK"), std::string::npos) << app.log();
}

TEST(Interfaces, TcpHostsThatCannotServeEndInThePortAlert)
{
    const std::string closed = LoopbackBox::closed_device();
    LoopbackBox silent(LoopbackBox::SILENT);
    ASSERT_TRUE(silent.ok());

    struct Case {
        const char *what;
        std::string device;
    } cases[] = {
        {"closed_port", closed},
        {"silent_host", silent.device()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        App app;
        ASSERT_TRUE(app.prepare(config_for(c.device)));
        ASSERT_TRUE(app.start());
        // The connection and the box's answer get two seconds at most.
        ASSERT_TRUE(e2e::eventually([&] {
            return app.log().find("\nOpening COM1... Error!") != std::string::npos;
        }, 20000)) << app.log();
        EXPECT_TRUE(e2e::wait_for_port_alert(app));
        app.screenshot(std::string("tcp_port_alert_") + c.what);
        EXPECT_TRUE(alert_is_up(app, 10000));
        app.key("Escape");
        ASSERT_TRUE(app.wait_exit());
        EXPECT_EQ(app.process.exit_status, 0);
    }
}

} // namespace

// Whole runs fed what the outside can send: signals that end the program, and
// odd option values.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "harness.h"

using e2e::App;

namespace {

bool ends_with(const std::string &text, const std::string &ending)
{
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// Starts the prepared program (its port cannot open), lets it reach the menu
// and its port alert, and ends it with SIGTERM.
void run_until_terminated(App &app)
{
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(e2e::wait_for_port_alert(app));
    ASSERT_EQ(kill(app.process.pid, SIGTERM), 0);
    ASSERT_TRUE(app.wait_exit());
}

TEST(Robustness, TerminationSignalsEndTheRunAsSalirDoes)
{
    struct Case {
        const char *name;
        int signal_number;
    } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        App app;
        ASSERT_TRUE(app.prepare("version = 1.08\n[general]\nsystem_of_measurements = 0\n"
                                "[comm]\ncom1_device = /dev/quorvane-missing\n"));
        ASSERT_TRUE(app.start());
        // The port alert is open over the menu: two dialogs to close.
        ASSERT_TRUE(e2e::wait_for_port_alert(app));
        // Only the shutdown can write the options file again.
        ASSERT_EQ(unlink((app.dir + "/quorvane.cfg").c_str()), 0);

        ASSERT_EQ(kill(app.process.pid, c.signal_number), 0);
        ASSERT_TRUE(app.wait_exit(10000)) << "the program ended";
        EXPECT_EQ(app.process.exit_status, 0);
        const std::string log = app.log();
        EXPECT_NE(log.find("\nMain Menu Closed\n\nShutting Down All Modules..."), std::string::npos) << log;
        EXPECT_TRUE(ends_with(log, "\nShutting Down Serial Module... OK\nUnloading Data File... OK"
                                   "\nShutting Down Allegro... OK"))
            << log;
        EXPECT_EQ(app.file("quorvane.cfg"),
                  "version = 1.08\n\n[general]\nsystem_of_measurements = 0\n\n"
                  "[comm]\ncom1_device = /dev/quorvane-missing\n");
    }
}

TEST(Robustness, TheLargestPortNumberIsLoggedWithoutOverflow)
{
    App app;
    ASSERT_TRUE(app.prepare("version = 1.08\n[comm]\ncomport_number = 2147483647\n"));
    run_until_terminated(app);
    EXPECT_EQ(app.process.exit_status, 0) << app.file("stderr.txt");
    EXPECT_NE(app.log().find("\nOpening COM2147483648... Error!"), std::string::npos) << app.log();
}

TEST(Robustness, AStaleLogIsDeletedAtStart)
{
    App app;
    ASSERT_TRUE(app.prepare("version = 1.08\n[comm]\ncom1_device = /dev/quorvane-missing\n"));
    std::ofstream(app.dir + "/log.txt") << "Mon Jan  1 00:00:00 2024\nVersion: stale run\n";
    run_until_terminated(app);
    const std::string log = app.log();
    EXPECT_EQ(log.find("stale"), std::string::npos) << log;
    ASSERT_GE(log.size(), 25u);
    EXPECT_EQ(log.substr(25, 21), "Version: 1.08 for DOS");
}

} // namespace

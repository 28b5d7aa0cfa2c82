// Whole runs of the program: the log, the options file created at first
// start, and the ways a start can fail.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "harness.h"
#include "support/pty_pair.h"

using e2e::App;

namespace {

// The log after its first line (the time, which changes).
std::string log_after_time(const std::string &log)
{
    size_t end = log.find('\n');
    return end == std::string::npos ? "" : log.substr(end + 1);
}

std::string whole_run_log(const std::string &graphics, const std::string &port_outcome)
{
    return "Version: 1.08 for DOS"
           "\n\nInitializing All Modules...\n---------------------------"
           "\nInitializing Allegro... OK"
           "\nInstalling Timers... OK"
           "\nInstalling Keyboard... OK"
           "\nInstalling Mouse... OK"
           "\nLoading Preferences... OK" +
           graphics +
           "\nLoading Data File... OK"
           "\nInitializing Serial Module... OK"
           "\nOpening COM1... " +
           port_outcome +
           "\n\nDisplaying Main Menu...\n-----------------------"
           "\nMain Menu Closed"
           "\n\nShutting Down All Modules...\n----------------------------"
           "\nShutting Down Serial Module... OK"
           "\nUnloading Data File... OK"
           "\nShutting Down Allegro... OK";
}

TEST(Startup, FirstRunWithoutAPortLeavesTheExactLogAndTheDefaultOptions)
{
    App app;
    // COM1 points at a device that does not exist; nothing else is set.
    ASSERT_TRUE(app.prepare("[comm]\ncom1_device = /dev/quorvane-missing\n"));
    ASSERT_TRUE(app.start());
    // The port alert comes up on the idle menu: ignore it once it is open (it
    // empties the key buffer as it opens), then leave, as often as needed.
    ASSERT_TRUE(e2e::wait_for_port_alert(app));
    app.key("i");
    for (int i = 0; i < 5 && !app.wait_exit(2000); i++)
        app.key("Escape");
    ASSERT_TRUE(app.wait_exit());
    EXPECT_EQ(app.process.exit_status, 0);

    std::string log = app.log();
    ASSERT_GE(log.size(), 25u);
    EXPECT_EQ(log[24], '\n') << "ctime's 24 characters, then a line feed";
    EXPECT_EQ(log_after_time(log),
              whole_run_log("\nTrying Windowed Graphics Mode... OK"
                            "\nTrying Full Screen Graphics Mode... OK",
                            "Error!"));
    EXPECT_EQ(app.file("quorvane.cfg"),
              "version = 1.08\n\n[general]\nsystem_of_measurements = 1\ndisplay_mode = 0\n\n"
              "[comm]\ncomport_number = 0\ncom1_device = /dev/quorvane-missing\n");
}

TEST(Startup, AWorkingPortIsLoggedOkAndWindowedIsNotFollowedByFullScreen)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    App app;
    ASSERT_TRUE(app.prepare("version = 1.08\n[general]\ndisplay_mode = 1\n[comm]\ncom1_device = " +
                            pty.slave_path + "\n"));
    ASSERT_TRUE(app.start());
    // The automatic chip reset sends "atz", then "ate0" and "ath0"; answer
    // them like an interface.
    EXPECT_NE(pty.read_until("atz\r", 10000).find("atz\r"), std::string::npos);
    pty.send("\r\rELM327 v1.5\r\r>");
    for (const char *setting : {"ate0\r", "ath0\r"}) {
        EXPECT_NE(pty.read_until(setting, 10000).find(setting), std::string::npos);
        pty.send("OK\r\r>");
    }
    app.key("Escape");
    ASSERT_TRUE(app.wait_exit());
    EXPECT_EQ(app.process.exit_status, 0);
    EXPECT_EQ(log_after_time(app.log()),
              whole_run_log("\nTrying Windowed Graphics Mode... OK", "OK"));
}

struct FatalCase {
    const char *what;
    void (*spoil)(const std::string &dir);
    const char *message;    // the report's ERROR line
    const char *log_ending; // the log's last text
    bool names_folders;     // message and log ending go on with the folders looked in
};

void remove_data_file(const std::string &dir)
{
    unlink((dir + "/quorvane.dat").c_str());
}

void truncate_data_file(const std::string &dir)
{
    std::string path = dir + "/quorvane.dat";
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    ASSERT_EQ(truncate(path.c_str(), st.st_size / 3), 0);
}

void junk_data_file(const std::string &dir)
{
    std::ofstream out(dir + "/quorvane.dat", std::ios::binary | std::ios::trunc);
    out << "ALL." << std::string(300, '\xFF') << "this is not a datafile";
}

void header_only_data_file(const std::string &dir)
{
    std::ofstream out(dir + "/quorvane.dat", std::ios::binary | std::ios::trunc);
    out << "slh.ALL.";
}

// A real datafile, but with the wrong objects: the trouble-code definitions.
void codes_as_data_file(const std::string &dir)
{
    ASSERT_EQ(rename((dir + "/codes.dat").c_str(), (dir + "/quorvane.dat").c_str()), 0);
}

void unwritable_log(const std::string &dir)
{
    // A folder in the log's place cannot be deleted nor appended to, even by root.
    ASSERT_EQ(mkdir((dir + "/log.txt").c_str(), 0755), 0);
    std::ofstream(dir + "/log.txt/keep") << "x";
}

TEST(Startup, BadStartsEndWithTheFatalReportAndStatusOne)
{
    const FatalCase cases[] = {
        {"missing data file", remove_data_file, "ERROR: Error loading quorvane.dat!",
         "\nLoading Data File... Error loading quorvane.dat!", true},
        {"truncated data file", truncate_data_file, "ERROR: Error loading quorvane.dat!",
         "\nLoading Data File... Error loading quorvane.dat!", false},
        {"junk data file", junk_data_file, "ERROR: Error loading quorvane.dat!",
         "\nLoading Data File... Error loading quorvane.dat!", false},
        {"packed header only", header_only_data_file, "ERROR: Error loading quorvane.dat!",
         "\nLoading Data File... Error loading quorvane.dat!", false},
        {"data file with the wrong objects", codes_as_data_file, "ERROR: Error loading quorvane.dat!",
         "\nLoading Data File... Error loading quorvane.dat!", false},
        {"log cannot be written", unwritable_log, "ERROR: Could not open log file for writing!", nullptr, false},
    };
    for (const FatalCase &c : cases) {
        SCOPED_TRACE(c.what);
        App app;
        ASSERT_TRUE(app.prepare(""));
        c.spoil(app.dir);
        ASSERT_TRUE(app.start(false));
        ASSERT_TRUE(app.wait_exit(20000));
        EXPECT_EQ(app.process.exit_status, 1);
        // The working folder, and share/quorvane beside the build folder.
        const std::string folders =
            c.names_folders ? " Looked in " + app.dir + "/ and " + e2e::installed_data_folder_of(e2e::build_dir())
                            : "";
        std::string report = app.file("stderr.txt");
        EXPECT_NE(report.find(std::string("\n") + c.message + folders + "\n\nPlease contact Quorvane"),
                  std::string::npos)
            << report;
        EXPECT_NE(report.find("/support"), std::string::npos);
        if (c.log_ending) {
            const std::string ending = c.log_ending + folders;
            std::string log = app.log();
            ASSERT_GE(log.size(), ending.size());
            EXPECT_EQ(log.substr(log.size() - ending.size()), ending);
        }
    }
}

TEST(Startup, NoDisplayEndsWithTheReportInsteadOfACrash)
{
    App app;
    ASSERT_TRUE(app.prepare(""));
    app.display.name = ""; // DISPLAY set but empty: no X server to talk to
    ASSERT_TRUE(e2e::start_process(app.process, {e2e::build_dir() + "/quorvane"},
                                   {"DISPLAY=", "PATH=/nonexistent"}, app.dir, false,
                                   app.dir + "/stderr.txt"));
    ASSERT_TRUE(app.wait_exit(20000));
    EXPECT_EQ(app.process.exit_status, 1);
    EXPECT_NE(app.file("stderr.txt").find("ERROR: Error initializing Allegro: no display available"),
              std::string::npos)
        << app.file("stderr.txt");
    std::string log = app.log();
    EXPECT_EQ(log.substr(log.size() - std::strlen("\nInitializing Allegro... Error!")),
              "\nInitializing Allegro... Error!");
}

} // namespace

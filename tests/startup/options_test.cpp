// Loading, saving and rebuilding the options file.
#include "settings/options.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "link/serial_port.h"
#include "shell/shell.h"
#include "support/temp_folder.h"

namespace {

class Options : public ::testing::Test {
protected:
    // The options tests need the library's config functions but no display, so the system driver
    // is SYSTEM_NONE, installed once for the suite.
    static void SetUpTestSuite() { install_allegro(SYSTEM_NONE, &errno, atexit); }

    // What start-up does with the options file.
    void start_up(const char *file_text)
    {
        // nullptr keeps whatever file the test already wrote, or leaves none.
        if (file_text)
            write_file("quorvane.cfg", file_text);
        // -99 is a value no tested file yields, so each check shows the value came from loading.
        display_mode = 0;
        com_port.number = -99;
        system_of_measurements = -99;
        load_options_file("quorvane.cfg");
    }

    TempFolder folder;
};

// The exact text a rebuild writes from the defaults: version line, [general], then [comm].
const char *const fresh_file =
    "version = 1.08\n\n[general]\nsystem_of_measurements = 1\ndisplay_mode = 0\n\n"
    "[comm]\ncomport_number = 0\n";

TEST_F(Options, NoFileGetsTheDefaultsAndIsCreated)
{
    start_up(nullptr);
    EXPECT_EQ(system_of_measurements, MEASURE_US);
    EXPECT_EQ(com_port.number, 0);
    EXPECT_EQ(display_mode & DISPLAY_WINDOWED_ACTIVE, 0);
    EXPECT_EQ(read_file("quorvane.cfg"), fresh_file);
}

TEST_F(Options, AnOutdatedFileKeepsItsOptionsAndLosesEverythingElse)
{
    // Each text counts as outdated: an older version, none, or "1.080", which the test expects to
    // fail an exact match with 1.08. The rebuild keeps units and port and drops [sensors].
    const char *outdated[] = {
        "version = 1.07\n[general]\nsystem_of_measurements = 0\n[comm]\ncomport_number = 2\n"
        "[sensors]\nsensor3 = 0\nsensor7 = 0\n",
        // no version key at all
        "[general]\nsystem_of_measurements = 0\n[comm]\ncomport_number = 2\n[sensors]\nsensor3 = 0\n",
        // a version that only begins with ours
        "version = 1.080\n[general]\nsystem_of_measurements = 0\n[comm]\ncomport_number = 2\n",
    };
    for (const char *text : outdated) {
        SCOPED_TRACE(text);
        start_up(text);
        EXPECT_EQ(com_port.number, 2);
        EXPECT_EQ(read_file("quorvane.cfg"),
                  "version = 1.08\n\n[general]\nsystem_of_measurements = 0\ndisplay_mode = 0\n\n"
                  "[comm]\ncomport_number = 2\n");
    }
}

TEST_F(Options, TheCurrentVersionIsLeftAsItIs)
{
    // With the current version the file is left byte for byte, unknown sections included.
    const char *text = "version = 1.08\n[general]\nsystem_of_measurements = 0\n[sensors]\nsensor3 = 0\n";
    start_up(text);
    EXPECT_EQ(system_of_measurements, MEASURE_METRIC);
    EXPECT_EQ(read_file("quorvane.cfg"), text);
}

TEST_F(Options, DisplayModeFiveReadsAsWindowedAndIsWrittenBackAsOne)
{
    // The test expects 5 to load as DISPLAY_WINDOWED_ACTIVE alone and to be saved as 1.
    start_up("version = 1.08\n[general]\ndisplay_mode = 5\n");
    EXPECT_EQ(display_mode, DISPLAY_WINDOWED_ACTIVE);
    save_options();
    EXPECT_NE(read_file("quorvane.cfg").find("display_mode = 1\n"), std::string::npos);
}

TEST_F(Options, OddValuesAreTakenAsTheyAreWithoutHarm)
{
    struct Case {
        const char *text;
        int units;
        int port;
    } cases[] = {
        {"version = 1.08\n[general]\nsystem_of_measurements = 7\n[comm]\ncomport_number = -3\n", 7, -3},
        {"version = 1.08\n[general]\nsystem_of_measurements = abc\n[comm]\ncomport_number = \n", 0, 0},
        {"version = 1.08\n[comm]\ncomport_number = 99999999999999999999\n", MEASURE_US, -1},
        {"\x01\x02\xFF garbage without sections = = [[[\n\n", MEASURE_US, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        start_up(c.text);
        EXPECT_EQ(system_of_measurements, c.units);
        EXPECT_EQ(com_port.number, c.port);
        // A port number outside COM1..COM8 has no device and fails to open.
        if (c.port < 0 || c.port > 7) {
            EXPECT_EQ(open_serial_port(), -1);
            EXPECT_EQ(com_port.status, PORT_NOT_OPEN);
        }
    }
}

TEST_F(Options, AnUnwritableFileIsNotFatal)
{
    write_file("quorvane.cfg", "version = 1.07\n[comm]\ncomport_number = 3\n");
    // Folder and file made read-only, so the outdated file cannot be rebuilt; loading must still
    // read port 3 and carry on.
    ASSERT_EQ(chmod(".", 0500), 0);
    ASSERT_EQ(chmod("quorvane.cfg", 0400), 0);
    // Root ignores these permissions, so the unchanged-text check runs only for other users.
    bool root = geteuid() == 0; // root writes anyway; the run must still go on
    start_up(nullptr);
    EXPECT_EQ(com_port.number, 3);
    if (!root) {
        EXPECT_EQ(read_file("quorvane.cfg"), "version = 1.07\n[comm]\ncomport_number = 3\n");
    }
    chmod(".", 0700);
}

TEST_F(Options, ARebuildKeepsThePortDevicesAndTheLineSpeed)
{
    const char *outdated[] = {
        // the README's example of a device key, as a user would write it first
        "[comm]\ncomport_number = 0\ncom1_device = /dev/serial/by-id/usb-FTDI\n",
        "version = 1.07\n[comm]\ncom1_device = /dev/serial/by-id/usb-FTDI\n[sensors]\nsensor3 = 0\n",
    };
    for (const char *text : outdated) {
        SCOPED_TRACE(text);
        start_up(text);
        EXPECT_EQ(read_file("quorvane.cfg"),
                  "version = 1.08\n\n[general]\nsystem_of_measurements = 1\ndisplay_mode = 0\n\n"
                  "[comm]\ncomport_number = 0\ncom1_device = /dev/serial/by-id/usb-FTDI\n");
        char device[256];
        // Index 0 is com1, so its device key is read back through the port lookup.
        ASSERT_EQ(serial_device_path(0, device, sizeof device), 0);
        EXPECT_STREQ(device, "/dev/serial/by-id/usb-FTDI");
    }

    start_up("[comm]\ncom8_device = /dev/ttyS9\nbaud_rate = 38400\ncom3_device = tcp:host:35000\n"
             "other = dropped\n");
    // The rebuild writes the device keys in port order (com3 before com8), then baud_rate,
    // whatever their order in the old file, and drops unknown keys.
    EXPECT_EQ(read_file("quorvane.cfg"),
              "version = 1.08\n\n[general]\nsystem_of_measurements = 1\ndisplay_mode = 0\n\n"
              "[comm]\ncomport_number = 0\ncom3_device = tcp:host:35000\n"
              "com8_device = /dev/ttyS9\nbaud_rate = 38400\n");
}

TEST_F(Options, AReadOnlyFileIsNeverReplaced)
{
    // No version key makes this file outdated, yet being read-only it must survive both the
    // rebuild and a later save untouched, mode included.
    const std::string text = "[comm]\ncomport_number = 4\ncom5_device = /dev/ttyUSB7\n";
    write_file("quorvane.cfg", text);
    ASSERT_EQ(chmod("quorvane.cfg", 0444), 0);
    start_up(nullptr);
    EXPECT_EQ(com_port.number, 4);
    system_of_measurements = MEASURE_METRIC;
    save_options();
    EXPECT_EQ(options_file_writable(), 0);
    EXPECT_EQ(read_file("quorvane.cfg"), text);
    struct stat st;
    ASSERT_EQ(stat("quorvane.cfg", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST_F(Options, TheFileIsReplacedWholeAndNeverCutInPlace)
{
    start_up("version = 1.08\n[comm]\ncomport_number = 1\n");
    // A second name for the old file: a write in place would change it too.
    ASSERT_EQ(link("quorvane.cfg", "before.cfg"), 0);
    com_port.number = 5;
    save_options();
    EXPECT_EQ(read_file("before.cfg"), "version = 1.08\n[comm]\ncomport_number = 1\n");
    // The save keeps the existing [comm] section first and adds [general] after it.
    EXPECT_EQ(read_file("quorvane.cfg"),
              "version = 1.08\n\n[comm]\ncomport_number = 5\n\n"
              "[general]\nsystem_of_measurements = 1\ndisplay_mode = 0\n");
    // A save that goes through quorvane.cfg.tmp must not leave that name behind.
    EXPECT_NE(access("quorvane.cfg.tmp", F_OK), 0) << "no temporary file is left behind";

    // The permissions the user gave the file stay.
    ASSERT_EQ(chmod("quorvane.cfg", 0600), 0);
    com_port.number = 6;
    save_options();
    struct stat st;
    ASSERT_EQ(stat("quorvane.cfg", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Options, AFileNobodyChangedIsNotRewritten)
{
    // A comment, leading spaces and no spaces around '=' would all be lost by any rewrite, so
    // equal text proves the flush wrote nothing.
    const char *text = "# my comment\nversion = 1.08\n[comm]\n  comport_number=2\n";
    start_up(text);
    EXPECT_EQ(flush_options_file(), 0);
    EXPECT_EQ(read_file("quorvane.cfg"), text);
}

} // namespace

// The options dialog run in-process: its rows, the save button with the port,
// the screen-mode switch and the options file, and the dialog in its own loop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gui_test_support.h"
#include "link/serial_port.h"
#include "settings/options.h"
#include "settings/options_dialog.h"
#include "shell/shell.h"
#include "support/temp_folder.h"

namespace {

// Indexes into options_dialog, matching the captions checked below; the COM rows run in port
// order, so stored port n selects row 7 + n, e.g. port 2 selects row 9 (COM3).
constexpr int ROW_METRIC = 4, ROW_US = 5, ROW_COM1 = 7, ROW_COM8 = 14;
constexpr int ROW_WINDOWED = 16, ROW_FULLSCREEN = 17;
constexpr int BOTH_MODES = DISPLAY_FULLSCREEN_OK | DISPLAY_WINDOWED_OK;

// ---- fixtures ---------------------------------------------------------------

// A pseudo-terminal whose slave stands in for the serial device of COM1.
class PseudoTerminal {
public:
    // Any failing step leaves slave_ empty, which SetUp asserts against before a test can use the
    // path.
    PseudoTerminal()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
            ptsname_r(master_, slave_, sizeof slave_) != 0)
            slave_[0] = '\0';
    }
    ~PseudoTerminal()
    {
        if (master_ >= 0)
            close(master_);
    }
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;
    const char *slave() const { return slave_; }

private:
    int master_ = -1;
    // Zero-filled so that the path reads as empty unless ptsname_r filled it.
    char slave_[128] = {};
};

// The test's graphics driver: records each mode asked for and either sets the
// 640x480 window (whatever mode was asked, the display has only windows) or
// refuses, after closing the current mode as a real refusal does.
std::vector<int> mode_requests;
std::set<int> refused_modes;
const char *const REFUSAL_TEXT = "mode refused by the test driver";

// Replaces the mode-setting call through options_set_gfx_mode. Every request must be for 640x480
// with no virtual screen; `card` is recorded so tests can compare the order of attempts.
int test_set_gfx_mode(int card, int w, int h, int v_w, int v_h)
{
    mode_requests.push_back(card);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(v_w, 0);
    EXPECT_EQ(v_h, 0);
    if (refused_modes.count(card) != 0) {
        // The refusal first drops to text mode, so after it the code under test has no screen mode
        // at all and must set one again itself.
        set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
        std::snprintf(allegro_error, ALLEGRO_ERROR_SIZE, "%s", REFUSAL_TEXT);
        return -1;
    }
    return set_gfx_mode(GFX_AUTODETECT_WINDOWED, 640, 480, 0, 0);
}

std::string file_text(const char *name)
{
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A key of the options file as it is on disk now.
int stored_option(const char *section, const char *key)
{
    // Reading through a pushed config state leaves the configuration the program has selected
    // untouched; -1000 shows a key that is missing from the file.
    push_config_state();
    set_config_file(options_file_name);
    const int value = get_config_int(section, key, -1000);
    pop_config_state();
    return value;
}

std::set<int> rows_with(int flag)
{
    std::set<int> rows;
    for (int i = 0; options_dialog[i].proc != nullptr; i++)
        if (options_dialog[i].flags & flag)
            rows.insert(i);
    return rows;
}

// Does what a click on a radio row does: rows of the same group, identified by equal d1, lose
// D_SELECTED before the chosen row gains it.
void choose_row(int row)
{
    for (int i = 0; options_dialog[i].proc != nullptr; i++)
        if (options_dialog[i].proc == option_radio_proc && options_dialog[i].d1 == options_dialog[row].d1)
            options_dialog[i].flags &= ~D_SELECTED;
    options_dialog[row].flags |= D_SELECTED;
}

class OptionsDialogTest : public ::testing::Test {
protected:
    TempFolder dir{TempFolder::ENTER, "quorvane-options"};
    PseudoTerminal pty;
    DIALOG_PLAYER *player = nullptr;

    // Each test starts with the GUI up, a reachable working folder, the serial module started once
    // per process, no open port, an empty key buffer and the recording driver installed.
    void SetUp() override
    {
        start_gui_for_tests();
        // A fatal failure inside start_gui_for_tests ends SetUp here, so nothing else runs without
        // a screen.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(dir.ok());
        chmod(dir.path.c_str(), 0755); // reachable for the unprivileged file user below
        ASSERT_NE(pty.slave()[0], '\0');
        static bool serial_started = false;
        if (!serial_started) {
            init_serial_module();
            serial_started = true;
        }
        // Closing the port here means a PORT_READY status seen later comes from the save under
        // test.
        close_serial_port();
        clear_keybuf();
        mode_requests.clear();
        refused_modes.clear();
        options_set_gfx_mode = test_set_gfx_mode;
        // A relative name, so the file is created in the current folder rather than in a shared
        // location.
        std::snprintf(options_file_name, sizeof options_file_name, "%s", "quorvane.cfg");
    }

    void TearDown() override
    {
        // Covers tests that fail before close_dialog, so the dialog's flags are cleared for the
        // next test.
        if (player != nullptr)
            shutdown_dialog(player);
        show_mouse(nullptr);
        close_serial_port();
        // Puts the real mode call back so later code does not reach the recording driver.
        options_set_gfx_mode = set_gfx_mode;
        // Nothing may be written behind the test's back when it has left its directory.
        set_config_data("", 0);
    }

    // Writes and loads an options file as start-up would; `port` is the
    // stored comport_number, COM1 is the pseudo-terminal.
    void use_options(int units, int windowed, int port, int mode_flags)
    {
        std::ofstream out(options_file_name);
        out << "version = 1.08\n\n[general]\nsystem_of_measurements = " << units
            << "\ndisplay_mode = " << windowed << "\n\n[comm]\ncomport_number = " << port
            << "\ncom1_device = " << pty.slave() << "\n";
        out.close();
        // Cleared before loading so that flags from an earlier test do not survive into this one.
        display_mode = 0;
        load_options_file("quorvane.cfg");
        display_mode |= mode_flags;
        // The pending bit is made to match the active bit: set when the window mode is active,
        // cleared otherwise.
        display_mode = (display_mode & ~DISPLAY_WINDOWED_PENDING) |
                       ((display_mode & DISPLAY_WINDOWED_ACTIVE) ? DISPLAY_WINDOWED_PENDING : 0);
    }

    // The dialog started without its loop: every row has had MSG_START.
    void open_dialog() { player = init_dialog(options_dialog, -1); }

    void close_dialog()
    {
        shutdown_dialog(player);
        player = nullptr;
    }

    // "&Salvar" as the dialog manager presses it by its shortcut key.
    int press_save() { return save_options_proc(MSG_KEY, &options_dialog[OPTIONS_SAVE_BUTTON], 0); }
};

// ---- rows -------------------------------------------------------------------

struct OpeningCase {
    // `selected` and `disabled` hold the row indexes expected to carry D_SELECTED and D_DISABLED
    // once the dialog is open.
    const char *name;
    int units, windowed, port, mode_flags;
    std::set<int> selected, disabled;
};

// gtest prints a parameter with PrintTo, so a failing case is shown by its name instead of as raw
// bytes.
void PrintTo(const OpeningCase &c, std::ostream *os)
{
    *os << c.name;
}

// Port 9 and port -1 have no COM row, and units 7 matches neither unit row, so in those cases
// nothing is selected in that group; a missing availability flag greys out its mode row.
const OpeningCase opening_cases[] = {
    {"metric_com3_full_screen", MEASURE_METRIC, 0, 2, BOTH_MODES, {ROW_METRIC, 9, ROW_FULLSCREEN}, {}},
    {"us_com8_windowed", MEASURE_US, 1, 7, BOTH_MODES, {ROW_US, ROW_COM8, ROW_WINDOWED}, {}},
    {"no_window_available", MEASURE_US, 0, 0, DISPLAY_FULLSCREEN_OK,
     {ROW_US, ROW_COM1, ROW_FULLSCREEN}, {ROW_WINDOWED}},
    {"no_full_screen_available", MEASURE_US, 1, 0, DISPLAY_WINDOWED_OK,
     {ROW_US, ROW_COM1, ROW_WINDOWED}, {ROW_FULLSCREEN}},
    {"values_outside_every_row", 7, 0, 9, BOTH_MODES, {ROW_FULLSCREEN}, {}},
    {"negative_port", MEASURE_METRIC, 0, -1, BOTH_MODES, {ROW_METRIC, ROW_FULLSCREEN}, {}},
};

class OptionsOpeningTest : public OptionsDialogTest,
                           public ::testing::WithParamInterface<OpeningCase> {};

TEST_P(OptionsOpeningTest, PreselectsTheCurrentOptionsAndGreysUnavailableModes)
{
    const OpeningCase &c = GetParam();
    use_options(c.units, c.windowed, c.port, c.mode_flags);

    open_dialog();
    EXPECT_EQ(rows_with(D_SELECTED), c.selected);
    EXPECT_EQ(rows_with(D_DISABLED), c.disabled);

    // Shutting the dialog down must clear D_SELECTED and D_DISABLED on every row, or the next
    // opening would start from stale flags.
    close_dialog();
    EXPECT_TRUE(rows_with(D_SELECTED).empty());
    EXPECT_TRUE(rows_with(D_DISABLED).empty());
}

INSTANTIATE_TEST_SUITE_P(Options, OptionsOpeningTest, ::testing::ValuesIn(opening_cases),
                         [](const ::testing::TestParamInfo<OpeningCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(OptionsDialogTest, TableHoldsTheTextsAndShortcutsOfTheDialog)
{
    // \xe9 and \xe1 are the Latin-1 accented letters; the two nullptr entries are rows without
    // text.
    const char *captions[OPTIONS_DIALOG_OBJECTS] = {
        nullptr, nullptr, "Opciones de programa", "Sistema M\xe9trico:", "Internacional", "US",
        "Par\xe1metros puerto COM:", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8",
        "Modo de pantalla:", "Ventana", "Pantalla completa", "&Salvar", "&Cancelar"};
    for (int i = 0; i < OPTIONS_DIALOG_OBJECTS; i++) {
        if (captions[i] == nullptr)
            EXPECT_EQ(options_dialog[i].dp, nullptr) << i;
        else
            EXPECT_STREQ(static_cast<const char *>(options_dialog[i].dp), captions[i]) << i;
    }
    EXPECT_EQ(options_dialog[OPTIONS_DIALOG_OBJECTS].proc, nullptr);
    // The shortcut keys are the lower-case letters that follow '&' in the two button captions.
    EXPECT_EQ(options_dialog[OPTIONS_SAVE_BUTTON].key, 's');
    EXPECT_EQ(options_dialog[OPTIONS_CANCEL_BUTTON].key, 'c');
    EXPECT_EQ(options_dialog[0].w, 231);
    EXPECT_EQ(options_dialog[0].h, 376);
}

// ---- save -------------------------------------------------------------------

TEST_F(OptionsDialogTest, SavingCommitsTheChosenRowsReopensThePortAndWritesTheFile)
{
    // The stored choices are US and COM4 (port 3), so both chosen rows differ from them and the
    // save has to commit both.
    use_options(MEASURE_US, 0, 3, BOTH_MODES);
    open_dialog();
    choose_row(ROW_METRIC);
    choose_row(ROW_COM1);

    EXPECT_EQ(press_save(), D_CLOSE);

    EXPECT_EQ(system_of_measurements, MEASURE_METRIC);
    EXPECT_EQ(com_port.number, 0);
    EXPECT_EQ(com_port.status, PORT_READY);
    EXPECT_EQ(stored_option("general", "system_of_measurements"), MEASURE_METRIC);
    EXPECT_EQ(stored_option("comm", "comport_number"), 0);
    // Full screen stays chosen, so display_mode is stored as 0 and no mode is requested.
    EXPECT_EQ(stored_option("general", "display_mode"), 0);
    EXPECT_TRUE(mode_requests.empty());
}

TEST_F(OptionsDialogTest, SavingUnchangedOptionsStillReopensThePortAndSavesButSwitchesNoMode)
{
    // Windowed is not available: its row is greyed and full screen stays chosen.
    use_options(MEASURE_US, 0, 0, DISPLAY_FULLSCREEN_OK);
    // With the status set to PORT_IGNORED beforehand, PORT_READY afterwards shows the save
    // reopened the port even though nothing changed.
    com_port.status = PORT_IGNORED;
    open_dialog();
    ASSERT_NE(options_dialog[ROW_WINDOWED].flags & D_DISABLED, 0);
    // With the file removed, any stored key found afterwards must come from this save.
    std::remove(options_file_name);

    EXPECT_EQ(press_save(), D_CLOSE);

    EXPECT_EQ(com_port.status, PORT_READY);
    EXPECT_TRUE(mode_requests.empty());
    EXPECT_EQ(display_mode & ~DISPLAY_WINDOWED_PENDING, DISPLAY_FULLSCREEN_OK);
    // save_options ran: the removed file is written again.
    EXPECT_EQ(stored_option("general", "system_of_measurements"), MEASURE_US);
    EXPECT_EQ(stored_option("general", "display_mode"), 0);
    EXPECT_EQ(stored_option("comm", "comport_number"), 0);
}

TEST_F(OptionsDialogTest, APortNumberWithoutARowIsKeptAndStillTried)
{
    // Port 9 matches no row, so no COM row is selected and the save keeps the stored number
    // instead of replacing it.
    use_options(MEASURE_US, 0, 9, BOTH_MODES);
    com_port.status = PORT_IGNORED;
    open_dialog();
    ASSERT_TRUE(rows_with(D_SELECTED).count(ROW_COM1) == 0);

    EXPECT_EQ(press_save(), D_CLOSE);

    EXPECT_EQ(com_port.number, 9);
    EXPECT_EQ(com_port.status, PORT_NOT_OPEN); // closed and tried again: no device
    EXPECT_EQ(stored_option("comm", "comport_number"), 9);
}

TEST_F(OptionsDialogTest, OtherMessagesToTheSaveButtonDoNothing)
{
    use_options(MEASURE_US, 0, 0, BOTH_MODES);
    com_port.status = PORT_IGNORED;
    open_dialog();
    choose_row(ROW_METRIC);

    // Messages other than MSG_KEY return the ordinary answers and commit nothing, as the unchanged
    // units and port status show.
    EXPECT_EQ(save_options_proc(MSG_WANTFOCUS, &options_dialog[OPTIONS_SAVE_BUTTON], 0), D_WANTFOCUS);
    EXPECT_EQ(save_options_proc(MSG_IDLE, &options_dialog[OPTIONS_SAVE_BUTTON], 0), D_O_K);

    EXPECT_EQ(system_of_measurements, MEASURE_US);
    EXPECT_EQ(com_port.status, PORT_IGNORED);
}

// ---- screen mode --------------------------------------------------------------

struct SwitchCase {
    const char *name;
    int windowed_before;     // stored display_mode
    int chosen_row;          // ROW_WINDOWED or ROW_FULLSCREEN
    std::set<int> refused;   // modes the driver refuses
    std::vector<int> requests;
    int flags_after;         // display_mode without the pending bit
};

void PrintTo(const SwitchCase &c, std::ostream *os)
{
    *os << c.name;
}

// A refusal is followed by one attempt at the other mode, and the refused mode loses its
// availability flag: in window_refused, BOTH_MODES becomes DISPLAY_FULLSCREEN_OK with the window
// mode inactive.
const SwitchCase switch_cases[] = {
    {"to_window", 0, ROW_WINDOWED, {}, {GFX_AUTODETECT_WINDOWED},
     BOTH_MODES | DISPLAY_WINDOWED_ACTIVE},
    {"to_full_screen", 1, ROW_FULLSCREEN, {}, {GFX_AUTODETECT_FULLSCREEN}, BOTH_MODES},
    {"window_refused", 0, ROW_WINDOWED, {GFX_AUTODETECT_WINDOWED},
     {GFX_AUTODETECT_WINDOWED, GFX_AUTODETECT_FULLSCREEN}, DISPLAY_FULLSCREEN_OK},
    {"full_screen_refused", 1, ROW_FULLSCREEN, {GFX_AUTODETECT_FULLSCREEN},
     {GFX_AUTODETECT_FULLSCREEN, GFX_AUTODETECT_WINDOWED},
     DISPLAY_WINDOWED_OK | DISPLAY_WINDOWED_ACTIVE},
};

class OptionsSwitchTest : public OptionsDialogTest,
                          public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(OptionsSwitchTest, SwitchesTheModeKeepingThePictureOrFallsBackToThePreviousMode)
{
    const SwitchCase &c = GetParam();
    use_options(MEASURE_US, c.windowed_before, 0, BOTH_MODES);
    refused_modes = c.refused;
    // A picture of colour 1 with a colour-42 rectangle at 100..199 x 100..149, which must still be
    // on screen after the switch or the fallback.
    clear_to_color(screen, 1);
    rectfill(screen, 100, 100, 199, 149, 42);
    open_dialog();
    choose_row(c.chosen_row);

    EXPECT_EQ(press_save(), D_CLOSE);

    EXPECT_EQ(mode_requests, c.requests);
    EXPECT_EQ(display_mode & ~DISPLAY_WINDOWED_PENDING, c.flags_after);
    EXPECT_EQ(stored_option("general", "display_mode"),
              (c.flags_after & DISPLAY_WINDOWED_ACTIVE) ? 1 : 0);

    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(SCREEN_W, 640);
    EXPECT_EQ(SCREEN_H, 480);
    // After a switch the GUI colours are expected to be foreground 0, middle 50 and background 1.
    EXPECT_EQ(gui_fg_color, 0);
    EXPECT_EQ(gui_mg_color, 50);
    EXPECT_EQ(gui_bg_color, 1);
    // Hiding the mouse keeps getpixel from reading the pointer's sprite instead of the picture.
    show_mouse(nullptr);
    EXPECT_EQ(getpixel(screen, 150, 120), 42);
    EXPECT_EQ(getpixel(screen, 10, 10), 1);
    EXPECT_EQ(getpixel(screen, 639, 479), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, OptionsSwitchTest, ::testing::ValuesIn(switch_cases),
                         [](const ::testing::TestParamInfo<SwitchCase> &info) {
                             return std::string(info.param.name);
                         });

// The directory of a test whose process ends through exit(), which skips
// the destructors.
std::string directory_left_by_exit;

// exit() skips destructors, so the TempFolder would stay behind; this handler, registered with
// atexit in the child, removes it.
void remove_directory_left_by_exit()
{
    std::error_code ignored;
    std::filesystem::remove_all(directory_left_by_exit, ignored);
}

TEST_F(OptionsDialogTest, NoModeAtAllAfterARefusalIsFatal)
{
    // In the threadsafe death-test style, gtest starts the test binary again and runs the test up
    // to the statement in a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    use_options(MEASURE_US, 0, 0, BOTH_MODES);
    open_dialog();
    choose_row(ROW_WINDOWED);
    // With both modes refused, the fallback attempt fails too and the program has no screen mode
    // left.
    refused_modes = {GFX_AUTODETECT_WINDOWED, GFX_AUTODETECT_FULLSCREEN};

    // The child has to exit with code 1 and print "ERROR: " followed by the text the driver placed
    // in allegro_error.
    EXPECT_EXIT(
        {
            setenv("PATH", "/nonexistent", 1); // no message window to wait for
            resource_data = nullptr;            // not from load_datafile: nothing to unload
            directory_left_by_exit = dir.path;
            std::atexit(remove_directory_left_by_exit);
            press_save();
        },
        ::testing::ExitedWithCode(1), "ERROR: mode refused by the test driver");
    // Cleared in the parent as well; SetUp also clears it for the next test.
    refused_modes.clear();
}

// ---- options file not writable -------------------------------------------------

// The alert of a save that cannot write the options file.
const std::vector<std::string> cannot_save_alert = {
    "Las opciones no pueden ser salvadas, por que el archivo", "quorvane.cfg",
    "no puede ser usarse para escritura", "OK"};

// Makes file accesses of this thread those of an unprivileged user, for a
// test run as root; restores the previous file user when it ends.
class UnprivilegedFiles {
public:
    // setfsuid with -1 changes nothing and returns the current file user, which the destructor
    // restores. Only under effective uid 0 is it switched to 65534, because root ignores the
    // file's mode bits.
    UnprivilegedFiles() : previous_(setfsuid(static_cast<uid_t>(-1)))
    {
        if (geteuid() == 0)
            setfsuid(65534);
    }
    ~UnprivilegedFiles() { setfsuid(previous_); }
    UnprivilegedFiles(const UnprivilegedFiles &) = delete;
    UnprivilegedFiles &operator=(const UnprivilegedFiles &) = delete;

private:
    int previous_;
};

TEST_F(OptionsDialogTest, AReadOnlyOptionsFileIsReportedAndLeftAsItWas)
{
    use_options(MEASURE_US, 0, 0, BOTH_MODES);
    const std::string before = file_text(options_file_name);
    // The file becomes read-only, while the port's device is opened to everyone so that reopening
    // it can still succeed.
    chmod(options_file_name, 0444);
    chmod(pty.slave(), 0666); // the port stays reachable for the unprivileged user
    open_dialog();
    choose_row(ROW_METRIC);

    std::vector<std::string> alert_lines;
    int result = 0;
    {
        UnprivilegedFiles unprivileged;
        // If the unprivileged user can still append to the file, the alert path cannot be reached,
        // and the test is skipped instead of failing.
        if (FILE *probe = std::fopen(options_file_name, "a")) {
            std::fclose(probe);
            GTEST_SKIP() << "the options file stays writable for this user";
        }
        // The callback ignores the options dialog itself and everything after the first alert; it
        // records the alert's texts and presses Enter to dismiss it so that press_save can return.
        DialogDriver driver([&](DIALOG *running) {
            if (running == options_dialog || !alert_lines.empty())
                return;
            alert_lines = dialog_texts(running);
            press_key(KEY_ENTER, '\r');
        });
        // Called inside the scope so that the save's file accesses happen as the unprivileged
        // user.
        result = press_save();
    }

    EXPECT_EQ(result, D_CLOSE);
    EXPECT_EQ(alert_lines, cannot_save_alert);
    EXPECT_EQ(file_text(options_file_name), before);
    // The choice applies for the rest of the run, but save_options never ran.
    EXPECT_EQ(system_of_measurements, MEASURE_METRIC);
    // The configuration in memory still holds the loaded US value.
    EXPECT_EQ(get_config_int("general", "system_of_measurements", -1), MEASURE_US);
    // The port is reopened even though writing the file failed.
    EXPECT_EQ(com_port.status, PORT_READY);
}

// A save whose writing fails although the file and its folder are writable:
// the same alert, and the old file stays whole.
struct FailedWrite {
    const char *name;
    // Makes the writing fail; returns what undoes it.
    std::function<std::function<void()>()> break_writing;
};

void PrintTo(const FailedWrite &c, std::ostream *out) { *out << c.name; }

class OptionsDialogFailedWrite : public OptionsDialogTest,
                                 public ::testing::WithParamInterface<FailedWrite> {};

TEST_P(OptionsDialogFailedWrite, IsReportedAndTheOldFileStaysWhole)
{
    use_options(MEASURE_US, 0, 0, BOTH_MODES);
    const std::string before = file_text(options_file_name);
    open_dialog();
    choose_row(ROW_METRIC);

    std::vector<std::string> alert_lines;
    DialogDriver driver([&](DIALOG *running) {
        if (running == options_dialog || !alert_lines.empty())
            return;
        alert_lines = dialog_texts(running);
        press_key(KEY_ENTER, '\r');
    });
    // The failure is set up after the dialog opened and undone right after the save, so the reads
    // of the file below are not affected by it.
    const std::function<void()> undo = GetParam().break_writing();
    const int result = press_save();
    undo();

    EXPECT_EQ(result, D_CLOSE);
    EXPECT_EQ(alert_lines, cannot_save_alert);
    EXPECT_EQ(file_text(options_file_name), before);
    EXPECT_EQ(system_of_measurements, MEASURE_METRIC) << "the choice holds for the run";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsDialogFailedWrite,
    ::testing::Values(
        // A full disk: no file may grow past a few bytes.
        FailedWrite{"DiskFull",
                    [] {
                        // The file-size limit is set to 8 bytes, shorter than the options text,
                        // and SIGXFSZ is ignored so that a write past the limit fails with an
                        // error instead of killing the process; the returned function restores
                        // both.
                        rlimit old_limit;
                        getrlimit(RLIMIT_FSIZE, &old_limit);
                        rlimit small = old_limit;
                        small.rlim_cur = 8;
                        signal(SIGXFSZ, SIG_IGN);
                        setrlimit(RLIMIT_FSIZE, &small);
                        return std::function<void()>([old_limit] {
                            setrlimit(RLIMIT_FSIZE, &old_limit);
                            signal(SIGXFSZ, SIG_DFL);
                        });
                    }},
        // The temporary file beside the options file cannot be made.
        FailedWrite{"NoRoomForTheTemporaryFile",
                    [] {
                        // A folder holding the temporary file's name keeps the file from being
                        // created; removing the folder undoes this.
                        mkdir("quorvane.cfg.tmp", 0755);
                        return std::function<void()>([] { rmdir("quorvane.cfg.tmp"); });
                    }}),
    [](const ::testing::TestParamInfo<FailedWrite> &info) { return std::string(info.param.name); });

// ---- the dialog in its own loop ---------------------------------------------------

TEST_F(OptionsDialogTest, EscapeClosesTheDialogWithoutChangingAnything)
{
    use_options(MEASURE_METRIC, 1, 1, BOTH_MODES);
    display_mode &= ~DISPLAY_WINDOWED_PENDING; // show_options_dialog sets it again
    com_port.status = PORT_IGNORED;
    const std::string before = file_text(options_file_name);

    std::set<int> selected_while_open;
    {
        // Only the first call acts: it records the preselected rows, which show stored port 1 as
        // row 8 (COM2), changes the units row and then presses Escape.
        DialogDriver driver([&](DIALOG *running) {
            if (running != options_dialog || !selected_while_open.empty())
                return;
            selected_while_open = rows_with(D_SELECTED);
            choose_row(ROW_US); // a click that Escape then throws away
            press_key(KEY_ESC, 27);
        });
        show_options_dialog();
    }

    EXPECT_EQ(selected_while_open, (std::set<int>{ROW_METRIC, 8, ROW_WINDOWED}));
    EXPECT_EQ(system_of_measurements, MEASURE_METRIC);
    EXPECT_EQ(com_port.status, PORT_IGNORED);
    // Leaving the dialog clears every selection, even one made while it ran.
    EXPECT_TRUE(rows_with(D_SELECTED).empty());
    EXPECT_TRUE(mode_requests.empty());
    EXPECT_EQ(file_text(options_file_name), before);
}

TEST_F(OptionsDialogTest, TheSaveShortcutSavesFromTheRunningDialog)
{
    use_options(MEASURE_US, 0, 0, BOTH_MODES);
    com_port.status = PORT_IGNORED;

    bool pressed = false;
    {
        DialogDriver driver([&](DIALOG *running) {
            if (running != options_dialog || pressed)
                return;
            choose_row(ROW_METRIC);
            // The 's' key reaches the save button through its shortcut, the same path a user's key
            // takes.
            press_key(KEY_S, 's');
            pressed = true;
        });
        show_options_dialog();
    }

    EXPECT_TRUE(pressed);
    EXPECT_EQ(system_of_measurements, MEASURE_METRIC);
    EXPECT_EQ(com_port.status, PORT_READY);
    EXPECT_EQ(stored_option("general", "system_of_measurements"), MEASURE_METRIC);
    EXPECT_TRUE(rows_with(D_SELECTED).empty());
}

TEST_F(OptionsDialogTest, ASwitchFromTheRunningDialogLeavesThePictureUnderTheDialog)
{
    use_options(MEASURE_US, 0, 0, BOTH_MODES);
    clear_to_color(screen, 1);
    // A 231x376 dialog centred on 640x480 covers x 204..434 and y 52..427, so this rectangle lies
    // wholly beneath it.
    rectfill(screen, 250, 100, 400, 300, 42); // under the centred dialog

    bool pressed = false;
    {
        DialogDriver driver([&](DIALOG *running) {
            if (running != options_dialog || pressed)
                return;
            choose_row(ROW_WINDOWED);
            press_key(KEY_S, 's');
            pressed = true;
        });
        show_options_dialog();
    }

    EXPECT_EQ(mode_requests, std::vector<int>{GFX_AUTODETECT_WINDOWED});
    EXPECT_NE(display_mode & DISPLAY_WINDOWED_ACTIVE, 0);
    show_mouse(nullptr);
    // After the switch the rectangle shows, not the dialog, at a point inside both.
    EXPECT_EQ(getpixel(screen, 300, 200), 42);
    // (210, 60) is inside the dialog's top-left corner and outside the rectangle, so colour 1
    // there means the dialog was not drawn back.
    EXPECT_EQ(getpixel(screen, 210, 60), 1); // the dialog's corner is gone
    EXPECT_EQ(getpixel(screen, 600, 20), 1);
}

} // namespace

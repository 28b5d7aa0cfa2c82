// The program installed into a prefix of its own, as a package puts it:
// started from any folder it finds its data files beside its prefix and
// keeps its options and log in the user's XDG folders; started in a folder
// that holds the data files it works there as it always did.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "palette.h"

using e2e::App;
using e2e::Simulator;

namespace {

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> folder_entries(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

std::string real(const std::string &path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? resolved : path;
}

std::string make_folder(const std::string &path)
{
    mkdir(path.c_str(), 0755);
    return path;
}

std::string config_for(const std::string &device, const char *version)
{
    return std::string("version = ") + version + "\n[general]\ndisplay_mode = 1\n[comm]\ncom1_device = " +
           device + "\n";
}

// Installs the program into DIR/prefix, DIR being the app's folder (a new
// one unless it has one), beside an empty DIR/home and DIR/elsewhere; the
// app then runs the installed binary.
void install_for(App &app)
{
    if (app.dir.empty())
        app.dir = e2e::make_temp_folder("install");
    ASSERT_FALSE(app.dir.empty());
    std::string output;
    ASSERT_TRUE(e2e::install_program(app.dir + "/prefix", &output)) << output;
    app.program = app.dir + "/prefix/bin/quorvane";
    make_folder(app.dir + "/home");
    make_folder(app.dir + "/elsewhere");
}

// Runs the program up to its main menu (the logo strip drawn, the chip reset
// answered), keeps a screenshot, and leaves with Escape.
void run_to_main_menu_and_leave(App &app, Simulator &sim, const std::string &shot)
{
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(e2e::eventually([&] {
        for (const std::string &command : sim.commands())
            if (command == "atz")
                return true;
        return false;
    }, 20000)) << sim.read_transcript();
    ASSERT_TRUE(app.wait_for_pixel_change(25 + 29, 25 + 215, e2e::palette_rgb(1))) << "the logo strip";
    // The chip-reset pop-up goes once the simulator has answered.
    EXPECT_TRUE(app.wait_for_pixel_change(300, 260, e2e::palette_rgb(55))) << "the chip-reset pop-up";
    const std::string menu = app.screenshot(shot);
    EXPECT_EQ(App::pixel(menu, 5, 5), e2e::palette_rgb(1)) << "screen background";
    // The chip-reset pop-up may still be up: Escape until the program ends.
    for (int i = 0; i < 5 && !app.wait_exit(2000); i++)
        app.key("Escape");
    ASSERT_TRUE(app.wait_exit());
    EXPECT_EQ(app.process.exit_status, 0) << app.file("stderr.txt");
}

TEST(Installed, FromAnyFolderItFindsItsDataAndKeepsOptionsAndLogInTheXdgFolders)
{
    App app;
    ASSERT_NO_FATAL_FAILURE(install_for(app));
    const std::string home = app.dir + "/home";
    const std::string elsewhere = app.dir + "/elsewhere";
    // Options in a folder named by XDG_CONFIG_HOME, written by an older
    // version that the program rebuilds; the log in the default state folder.
    const std::string config_home = app.dir + "/config";
    Simulator sim;
    ASSERT_TRUE(sim.start(app.dir, {}));
    mkdir(config_home.c_str(), 0700);
    make_folder(config_home + "/quorvane");
    std::ofstream(config_home + "/quorvane/quorvane.cfg") << config_for(sim.tty, "1.07");

    app.work_dir = elsewhere;
    app.env = {"HOME=" + home, "XDG_CONFIG_HOME=" + config_home, "XDG_STATE_HOME="};
    run_to_main_menu_and_leave(app, sim, "installed_main_menu");

    const std::string log = read_text(home + "/.local/state/quorvane/log.txt");
    EXPECT_NE(log.find("\nLoading Data File... OK"), std::string::npos) << log;
    EXPECT_NE(log.find("\nOpening COM1... OK"), std::string::npos) << log;
    EXPECT_NE(log.find("\nShutting Down Allegro... OK"), std::string::npos) << log;
    EXPECT_EQ(read_text(config_home + "/quorvane/quorvane.cfg"),
              "version = 1.08\n\n[general]\nsystem_of_measurements = 1\ndisplay_mode = 1\n\n"
              "[comm]\ncomport_number = 0\ncom1_device = " + sim.tty + "\n");
    EXPECT_TRUE(folder_entries(elsewhere).empty()) << "nothing written in the working folder";
    EXPECT_FALSE(exists(home + "/.config")) << "XDG_CONFIG_HOME is set: no ~/.config";
    for (const char *made : {"/.local", "/.local/state", "/.local/state/quorvane"}) {
        struct stat st;
        ASSERT_EQ(stat((home + made).c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
    }
}

TEST(Installed, InAFolderHoldingTheDataFilesItWorksThereAsBefore)
{
    App app;
    Simulator sim;
    ASSERT_TRUE(app.prepare(""));
    ASSERT_TRUE(sim.start(app.dir, {}));
    std::ofstream(app.dir + "/quorvane.cfg") << config_for(sim.tty, "1.07");
    ASSERT_NO_FATAL_FAILURE(install_for(app));
    const std::string home = app.dir + "/home";

    app.env = {"HOME=" + home, "XDG_CONFIG_HOME=", "XDG_STATE_HOME="};
    run_to_main_menu_and_leave(app, sim, "installed_in_data_folder");

    EXPECT_NE(app.log().find("\nOpening COM1... OK"), std::string::npos) << app.log();
    EXPECT_EQ(app.file("quorvane.cfg").rfind("version = 1.08\n", 0), 0u) << app.file("quorvane.cfg");
    EXPECT_TRUE(folder_entries(home).empty()) << "nothing written under HOME";
}

TEST(Installed, WithNoDataAnywhereTheReportNamesBothFolders)
{
    App app;
    ASSERT_NO_FATAL_FAILURE(install_for(app));
    const std::string share = e2e::installed_data_folder_of(app.dir + "/prefix/bin");
    for (const char *name : {"quorvane.dat", "codes.dat"})
        ASSERT_EQ(unlink((share + name).c_str()), 0) << share + name;
    const std::string elsewhere = app.dir + "/elsewhere";
    const std::string home = app.dir + "/home";

    app.work_dir = elsewhere;
    app.env = {"HOME=" + home, "XDG_CONFIG_HOME=", "XDG_STATE_HOME="};
    ASSERT_TRUE(app.start(false));
    ASSERT_TRUE(app.wait_exit(20000));
    EXPECT_EQ(app.process.exit_status, 1);
    const std::string report = app.file("stderr.txt");
    EXPECT_NE(report.find("\nERROR: Error loading quorvane.dat! Looked in " + real(elsewhere) + "/ and " +
                          share + "\n\nPlease contact Quorvane"),
              std::string::npos)
        << report;
}

} // namespace

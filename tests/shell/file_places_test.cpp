// Where the data files, the options file and the log are found, over small
// folder trees: a working folder and an installed prefix, each with or
// without the data files, and every form of the XDG variables and HOME.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "shell/file_places.h"
#include "shell/shell.h"
#include "support/temp_folder.h"

namespace {

// Bit flags: BOTH is MAIN | CODES, and Tree::put tests each bit with &.
enum Files { NONE = 0, MAIN = 1, CODES = 2, BOTH = 3 };

// A temporary tree with a working folder and an installed prefix; the program sits in prefix/bin,
// so its installed folder is prefix/share/quorvane/.
struct Tree {
    TempFolder root;
    std::string work() const { return root.path + "/work"; }
    std::string prefix() const { return root.path + "/prefix"; }
    std::string program() const { return prefix() + "/bin/quorvane"; }
    std::string share() const { return prefix() + "/share/quorvane/"; }

    Tree(Files here, Files installed)
    {
        mkdir(work().c_str(), 0755);
        // make_private_folder also creates prefix and prefix/share on the way down.
        EXPECT_EQ(make_private_folder(share()), 0);
        put(work() + "/", here);
        put(share(), installed);
    }
    static void put(const std::string &folder, Files files)
    {
        if (files & MAIN)
            write_file(folder + "quorvane.dat", "data");
        if (files & CODES)
            write_file(folder + "codes.dat", "codes");
    }
    // HOME is a fixed absolute path, and the XDG variables keep the PlaceInputs defaults.
    PlaceInputs inputs() const
    {
        PlaceInputs in;
        in.working_folder = work();
        in.program_path = program();
        in.home = "/home/ana";
        return in;
    }
};

TEST(FilePlaces, DataFilesComeFromTheWorkingFolderOnlyWhenBothAreThere)
{
    struct Case {
        const char *what;
        Files here, installed;
        bool installed_run, found;
    };
    // From the table: a run is installed when the working folder lacks either file and the share
    // folder has quorvane.dat; data counts as found when either place has quorvane.dat.
    const Case cases[] = {
        {"both here", BOTH, NONE, false, true},
        {"both here and installed", BOTH, BOTH, false, true},
        {"only quorvane.dat here", MAIN, BOTH, true, true},
        {"only codes.dat here", CODES, BOTH, true, true},
        {"nothing here", NONE, BOTH, true, true},
        {"installed without codes.dat", NONE, MAIN, true, true},
        {"only quorvane.dat here, nothing installed", MAIN, NONE, false, true},
        {"installed codes.dat alone", NONE, CODES, false, false},
        {"nothing anywhere", NONE, NONE, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Tree tree(c.here, c.installed);
        const FilePlaces places = find_file_places(tree.inputs());
        EXPECT_EQ(places.installed, c.installed_run);
        EXPECT_EQ(places.data_found, c.found);
        // Both folders are reported with a trailing slash whichever one is used.
        EXPECT_EQ(places.working_folder, tree.work() + "/");
        EXPECT_EQ(places.installed_folder, tree.share());
        // Options and log folders are only filled in for an installed run and stay empty
        // otherwise.
        if (c.installed_run) {
            EXPECT_EQ(places.data_folder, tree.share());
            EXPECT_EQ(places.config_folder, "/home/ana/.config/quorvane/");
            EXPECT_EQ(places.state_folder, "/home/ana/.local/state/quorvane/");
        } else {
            EXPECT_EQ(places.data_folder, "");
            EXPECT_EQ(places.config_folder, "");
            EXPECT_EQ(places.state_folder, "");
        }
    }
}

TEST(FilePlaces, OptionsAndLogFoldersFollowTheXdgVariables)
{
    // One slash plus FILE_NAME_SIZE characters, so any folder built from it is over the limit.
    const std::string long_folder = "/" + std::string(FILE_NAME_SIZE, 'x');
    struct Case {
        const char *what;
        const char *config, *state, *home;
        std::string config_folder, state_folder;
    };
    // Empty or relative XDG values fall back to HOME, and a trailing slash is not doubled; with no
    // usable XDG value and no absolute HOME both folders are empty.
    const Case cases[] = {
        {"both set", "/x/conf", "/x/state/", "/home/ana", "/x/conf/quorvane/", "/x/state/quorvane/"},
        {"unset", nullptr, nullptr, "/home/ana", "/home/ana/.config/quorvane/",
         "/home/ana/.local/state/quorvane/"},
        {"empty", "", "", "/home/ana/", "/home/ana/.config/quorvane/", "/home/ana/.local/state/quorvane/"},
        {"relative", "conf", "./state", "/home/ana", "/home/ana/.config/quorvane/",
         "/home/ana/.local/state/quorvane/"},
        {"set, no home", "/x/conf", "/x/state", nullptr, "/x/conf/quorvane/", "/x/state/quorvane/"},
        {"unset, no home", nullptr, nullptr, nullptr, "", ""},
        {"unset, relative home", nullptr, nullptr, "home/ana", "", ""},
        {"too long", long_folder.c_str(), nullptr, long_folder.c_str(), "", ""},
    };
    // Nothing here and both files installed, so every case is an installed run.
    Tree tree(NONE, BOTH);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PlaceInputs in = tree.inputs();
        in.xdg_config_home = c.config;
        in.xdg_state_home = c.state;
        in.home = c.home;
        const FilePlaces places = find_file_places(in);
        EXPECT_TRUE(places.installed);
        EXPECT_EQ(places.config_folder, c.config_folder);
        EXPECT_EQ(places.state_folder, c.state_folder);
    }
}

TEST(FilePlaces, TheInstalledFolderIsUnderTheProgramsPrefix)
{
    const std::string long_path = "/" + std::string(FILE_NAME_SIZE, 'x') + "/bin/quorvane";
    // The prefix is the parent of the program's folder whatever that folder is called, a "
    // (deleted)" suffix is dropped, and a relative, empty or over-long path gives no folder.
    const struct {
        std::string program, folder;
    } cases[] = {
        {"/usr/bin/quorvane", "/usr/share/quorvane/"},
        {"/opt/q/bin/quorvane", "/opt/q/share/quorvane/"},
        {"/home/ana/build/quorvane", "/home/ana/share/quorvane/"},
        {"/usr/bin/quorvane (deleted)", "/usr/share/quorvane/"},
        {"/bin/quorvane", "/share/quorvane/"},
        {"/quorvane", "/share/quorvane/"},
        {"bin/quorvane", ""},
        {"", ""},
        {long_path, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(installed_data_folder(c.program), c.folder);
    }
}

TEST(FilePlaces, TheReportNamesTheFoldersLookedInOnlyWhenNothingWasFound)
{
    // file_places is the global that data_search_note reads, so it is restored after the test.
    const FilePlaces saved = file_places;
    {
        Tree tree(NONE, NONE);
        file_places = find_file_places(tree.inputs());
        EXPECT_EQ(std::string(data_search_note()),
                  " Looked in " + tree.work() + "/ and " + tree.share());
    }
    {
        Tree tree(CODES, NONE);
        PlaceInputs in = tree.inputs();
        // Without a program path there is no installed folder to mention, only the working folder.
        in.program_path.clear();
        file_places = find_file_places(in);
        EXPECT_EQ(std::string(data_search_note()), " Looked in " + tree.work() + "/");
    }
    {
        Tree tree(NONE, MAIN);
        file_places = find_file_places(tree.inputs());
        // The note is empty once quorvane.dat is found.
        EXPECT_EQ(std::string(data_search_note()), "");
    }
    file_places = saved;
}

TEST(FilePlaces, MissingFoldersAreMadeForTheUserOnly)
{
    TempFolder root;
    // A known mode on root lets the test check below that an existing folder is not changed.
    ASSERT_EQ(chmod(root.path.c_str(), 0755), 0);
    const std::string folder = root.path + "/state/deep/quorvane/";
    ASSERT_EQ(make_private_folder(folder), 0);
    // Each level that had to be made, not just the last one, is 0700.
    for (const std::string &made : {root.path + "/state", root.path + "/state/deep", folder}) {
        struct stat st;
        ASSERT_EQ(stat(made.c_str(), &st), 0) << made;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
    }
    // What exists is left alone; a file in the way is not a folder.
    EXPECT_EQ(make_private_folder(root.path), 0);
    struct stat st;
    ASSERT_EQ(stat(root.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    write_file(root.path + "/file", "x");
    // A file in the path, or a relative path, is an error.
    EXPECT_NE(make_private_folder(root.path + "/file/quorvane/"), 0);
    EXPECT_NE(make_private_folder("relative/quorvane/"), 0);
}

} // namespace

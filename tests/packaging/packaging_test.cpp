// What `cmake --install` and `cpack -G DEB` make of the build: every file in
// its usual place, a desktop entry that validates, icons of the right sizes,
// and a package whose dependencies were computed from the binaries.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "harness.h"

namespace {

// A temporary folder removed with everything in it.
struct Scratch {
    // Scratch gets its folder from e2e::make_temp_folder; an empty path stands for no folder, and
    // the destructor then runs no removal at all.
    std::string path = e2e::make_temp_folder("packaging");
    ~Scratch()
    {
        if (!path.empty())
            e2e::run("", "rm -rf '" + path + "'");
    }
};

// Runs the command through e2e::run with standard error redirected into standard output, so the
// returned text also holds the tool's error messages; when `status` is given it receives the
// status that the tests compare with 0 for success.
std::string shell(const std::string &command, int *status = nullptr)
{
    return e2e::run("", command + " 2>&1", status);
}

// What `file` says of the file, without its name.
std::string kind_of(const std::string &path)
{
    return shell("file -b '" + path + "'");
}

TEST(Packaging, InstallPutsEveryFileWhereADesktopLooksForIt)
{
    Scratch prefix;
    std::string output;
    ASSERT_TRUE(e2e::install_program(prefix.path, &output)) << output;
    const std::string p = prefix.path;
    const struct {
        const char *file;
        const char *kind; // in what `file` says
    } files[] = {
        {"/bin/quorvane", "ELF 64-bit"},
        {"/bin/obdsim", "ELF 64-bit"},
        {"/share/quorvane/quorvane.dat", ""},
        {"/share/quorvane/codes.dat", ""},
        {"/share/applications/quorvane.desktop", "text"},
        {"/share/icons/hicolor/48x48/apps/quorvane.png", "PNG image data, 48 x 48"},
        {"/share/icons/hicolor/256x256/apps/quorvane.png", "PNG image data, 256 x 256"},
        {"/share/icons/hicolor/scalable/apps/quorvane.svg", "SVG"},
        {"/share/man/man1/quorvane.1.gz", "gzip compressed data"},
        {"/share/man/man1/obdsim.1.gz", "gzip compressed data"},
        {"/share/doc/quorvane/copyright", "text"},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.file);
        struct stat st;
        ASSERT_EQ(stat((p + f.file).c_str(), &st), 0);
        EXPECT_GT(st.st_size, 0);
        // An empty `kind`, as for the two data files, matches any text because find("") returns 0.
        // The second kind_of call builds only the failure message, which gtest evaluates only when
        // the expectation fails.
        EXPECT_NE(kind_of(p + f.file).find(f.kind), std::string::npos) << kind_of(p + f.file);
    }
    // The data files are the built ones, byte for byte.
    for (const char *name : {"quorvane.dat", "codes.dat"}) {
        int status = -1;
        // cmp exits with 0 only when both files are identical; the -1 start value makes a status
        // that is never set count as a failure.
        shell("cmp '" + e2e::build_dir() + "/" + name + "' '" + p + "/share/quorvane/" + name + "'", &status);
        EXPECT_EQ(status, 0) << name;
    }
}

TEST(Packaging, TheDesktopEntryValidatesAndStartsTheProgramWithItsIcon)
{
    Scratch prefix;
    std::string output;
    ASSERT_TRUE(e2e::install_program(prefix.path, &output)) << output;
    const std::string entry = prefix.path + "/share/applications/quorvane.desktop";
    int status = -1;
    // Both the status and the text are checked: the validator can succeed and still print
    // warnings, and the test accepts no output at all.
    const std::string verdict = shell("desktop-file-validate '" + entry + "'", &status);
    EXPECT_EQ(status, 0) << verdict;
    EXPECT_EQ(verdict, "") << "no warnings either";
    const std::string text = shell("cat '" + entry + "'");
    // The newline on each side makes every key match a whole line, so "Exec=quorvane --x" or
    // "TryExec=quorvane" would not pass.
    for (const char *line : {"\nExec=quorvane\n", "\nIcon=quorvane\n", "\nTerminal=false\n",
                             "\nType=Application\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(Packaging, TheDebianPackageHasComputedDependenciesAndEveryFile)
{
    Scratch out;
    int status = -1;
    // QUORVANE_CPACK is a string literal pasted into the command. cpack runs inside the scratch
    // folder with -B pointing at it, so the package lands where the folder's removal cleans it up.
    const std::string log = shell("cd '" + out.path + "' && '" QUORVANE_CPACK "' -G DEB --config '" +
                                      e2e::build_dir() + "/CPackConfig.cmake' -B '" + out.path + "'",
                                  &status);
    ASSERT_EQ(status, 0) << log;
    // The expected file name is name_version_architecture.deb; tr strips the newline that dpkg
    // prints after the architecture.
    const std::string deb = out.path + "/quorvane_1.08_" + shell("dpkg --print-architecture | tr -d '\\n'") + ".deb";

    EXPECT_EQ(shell("dpkg-deb -f '" + deb + "' Package Version"), "Package: quorvane\nVersion: 1.08\n");
    const std::string depends = shell("dpkg-deb -f '" + deb + "' Depends");
    // Each entry ends in "(>=" so that a dependency with no version bound, such as a plain library
    // name, does not pass.
    for (const char *library : {"liballegro4.4 (>=", "libc6 (>=", "libstdc++6 (>="})
        EXPECT_NE(depends.find(library), std::string::npos) << depends;

    const std::string contents = shell("dpkg-deb -c '" + deb + "'");
    // The space before each path and the newline after it make the match cover a whole listed
    // path, not a prefix of a longer one.
    for (const char *file : {"./usr/bin/quorvane", "./usr/bin/obdsim", "./usr/share/quorvane/quorvane.dat",
                             "./usr/share/quorvane/codes.dat", "./usr/share/applications/quorvane.desktop",
                             "./usr/share/icons/hicolor/48x48/apps/quorvane.png",
                             "./usr/share/icons/hicolor/256x256/apps/quorvane.png",
                             "./usr/share/icons/hicolor/scalable/apps/quorvane.svg",
                             "./usr/share/man/man1/quorvane.1.gz", "./usr/share/man/man1/obdsim.1.gz",
                             "./usr/share/doc/quorvane/copyright"})
        EXPECT_NE(contents.find(std::string(" ") + file + "\n"), std::string::npos) << file << "\n" << contents;
    // Everything under /usr, owned by root, writable by no one else.
    EXPECT_EQ(shell("dpkg-deb -c '" + deb + "' | awk '{print $6}' | cut -d/ -f1-2 | sort -u"), "./usr\n");
    // In a mode such as "-rwxr-xr-x", character 6 is the group write bit and character 9 the
    // others' write bit; "--" as the only result means no entry is writable by group or others.
    EXPECT_EQ(shell("dpkg-deb -c '" + deb + "' | awk '{print substr($1, 6, 1) substr($1, 9, 1)}' | sort -u"),
              "--\n");
    // Column 2 of the listing is owner/group, so a single line "root/root" covers every entry.
    const std::string owners = shell("dpkg-deb -c '" + deb + "' | awk '{print $2}' | sort -u");
    EXPECT_EQ(owners, "root/root\n");
}

} // namespace

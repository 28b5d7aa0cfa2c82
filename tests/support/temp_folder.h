// The tests' one temporary folder: made fresh under /tmp, the working folder
// while it lives (unless asked to stay where we are), and removed with all it
// holds when it dies, read-only files and folders included.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

struct TempFolder {
    enum Where { ENTER, STAY };

    std::string path;     // empty when no folder could be made
    std::string previous; // the working folder before, when entered
    bool keep = false;    // leave the folder behind (to look at after a run)

    explicit TempFolder(Where where = ENTER, const char *prefix = "quorvane-test")
    {
        std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
        if (const char *dir = mkdtemp(pattern.data()))
            path = dir;
        if (where == ENTER && !path.empty()) {
            char here[4096];
            if (getcwd(here, sizeof here))
                previous = here;
            if (previous.empty() || chdir(path.c_str()) != 0)
                previous.clear();
        }
    }
    ~TempFolder()
    {
        if (!previous.empty() && chdir(previous.c_str()) != 0)
            return;
        if (path.empty() || keep)
            return;
        // A test may have made files or folders read-only.
        namespace fs = std::filesystem;
        std::error_code ignored;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (fs::recursive_directory_iterator it(path, ignored), end; it != end; it.increment(ignored))
            fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec,
                            fs::perm_options::add | fs::perm_options::nofollow, ignored);
        fs::remove_all(path, ignored);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    bool ok() const { return !path.empty(); }
    std::string file(const std::string &name) const { return path + "/" + name; }
};

inline std::string read_file(const std::string &name)
{
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::string &name, const std::string &text)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << text;
}

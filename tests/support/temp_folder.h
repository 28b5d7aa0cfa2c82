// A fresh temporary folder that is the working folder while it lives.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

struct TempFolder {
    std::string path;
    std::string previous;

    TempFolder()
    {
        char here[4096];
        if (getcwd(here, sizeof here))
            previous = here;
        char dir_template[] = "/tmp/quorvane-test-XXXXXX";
        if (const char *dir = mkdtemp(dir_template))
            path = dir;
        if (!path.empty() && chdir(path.c_str()) != 0)
            path.clear();
    }
    ~TempFolder()
    {
        if (!previous.empty() && chdir(previous.c_str()) != 0)
            return;
        if (!path.empty()) {
            std::string command = "chmod -R u+w '" + path + "' && rm -rf '" + path + "'";
            if (system(command.c_str()) != 0)
                return;
        }
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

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

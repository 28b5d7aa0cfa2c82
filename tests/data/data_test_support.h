// Helpers of the data-file tests: a temporary folder, running the builder,
// and Allegro set up without a display.
#pragma once

#include <allegro.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>

#include "tests/support/temp_folder.h"


inline bool file_exists(const std::string &path)
{
    return std::filesystem::exists(path);
}

struct RunResult {
    int exit_status = -1;
    std::string output;   // stdout and stderr together
};

// Runs the builder with the given arguments (already quoted where needed).
inline RunResult run_datbuild(const std::string &arguments)
{
    RunResult result;
    const std::string command = std::string("'") + DATBUILD_PROGRAM + "' " + arguments + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, got);
    const int status = pclose(pipe);
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Allegro's file, datafile and memory-bitmap functions without a display.
inline bool start_allegro()
{
    static const bool started = [] {
        if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
            return false;
        set_uformat(U_ASCII);
        set_color_depth(8);
        return true;
    }();
    return started;
}

// Everything an object of codes.dat holds, read with pack_getc; `found` is
// false when pack_fopen cannot open it.
inline std::string read_packed_object(const std::string &path, bool &found)
{
    std::string contents;
    packfile_password(nullptr);
    PACKFILE *file = pack_fopen(path.c_str(), "rp");
    found = file != nullptr;
    if (!file)
        return contents;
    int c;
    while ((c = pack_getc(file)) != EOF)
        contents.push_back(char(c));
    pack_fclose(file);
    return contents;
}

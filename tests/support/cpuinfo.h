// What the kernel says about this machine's processor, to check the
// program's own detection against.
#pragma once

#include <fstream>
#include <string>

// The value of a "key : value" line of /proc/cpuinfo ("" when missing).
inline std::string cpuinfo(const std::string &key)
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        name.erase(name.find_last_not_of(" \t") + 1);
        if (name != key)
            continue;
        const size_t value = line.find_first_not_of(" \t", colon + 1);
        return value == std::string::npos ? "" : line.substr(value);
    }
    return "";
}

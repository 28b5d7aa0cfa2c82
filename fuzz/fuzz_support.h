// Shared pieces of the fuzz targets: Allegro without a display, scratch file
// names, and a check that fails loudly.
#pragma once

#include <allegro.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// Allegro's files, configuration, datafiles and memory bitmaps,
// without a display; once per process.
inline void start_allegro_for_fuzzing()
{
    static const bool started = [] {
        if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
            std::abort();
        set_uformat(U_ASCII);
        set_color_depth(8);
        return true;
    }();
    (void)started;
}

// A file name of this process in memory (/dev/shm, else /tmp), short enough
// for the program's 32-character file-name buffers.
// The file and its temporary neighbour are removed when the process ends.
inline std::string scratch_file(const char *suffix)
{
    static std::vector<std::string> made;
    const char *folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    made.push_back(std::string(folder) + "/qvfz" + std::to_string(getpid()) + suffix);
    if (made.size() == 1)
        std::atexit([] {
            for (const std::string &name : made) {
                std::remove(name.c_str());
                std::remove((name + ".tmp").c_str());
            }
        });
    return made.back();
}

inline void write_scratch(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
}

// A broken promise of the code under test: end like a crash, so that the
// fuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                             \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

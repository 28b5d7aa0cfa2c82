// Driver of a fuzz target without a fuzzing engine: runs every file given
// (files or folders of files), then, with --mutate SECONDS, inputs made by
// flipping, inserting, deleting and splicing bytes of those files until the
// time is up. A crash or a failed check ends the process like any crash.
// Deterministic: the mutations come from a fixed seed.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Because the declaration is weak, its address is null when no sanitizer runtime is linked; main
// tests for that before calling it.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

// The input being run, written to a file when it crashes.
const std::vector<uint8_t> *current_input = nullptr;
// The buffer holds "crash-" followed by the process id.
char crash_file[64];

// Only open, write and close are used; POSIX lists them as async-signal-safe, so this function can
// also run from the SIGABRT handler.
void save_current_input()
{
    if (current_input == nullptr)
        return;
    const int fd = open(crash_file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        if (write(fd, current_input->data(), current_input->size()) >= 0) {
            // sizeof note - 1 leaves out the terminator; the note is printed only after the input
            // was written.
            const char note[] = "\nthe crashing input is in ";
            (void)!write(2, note, sizeof note - 1);
            (void)!write(2, crash_file, strlen(crash_file));
            (void)!write(2, "\n", 1);
        }
        close(fd);
    }
    // Clearing the pointer means a second call, from the death callback and then the abort
    // handler, writes nothing more.
    current_input = nullptr;
}

// After saving, the handler restores the default action and raises again, so the process still
// dies by SIGABRT.
void on_abort(int)
{
    save_current_input();
    signal(SIGABRT, SIG_DFL);
    raise(SIGABRT);
}

void run(const std::vector<uint8_t> &input)
{
    // current_input points at the caller's vector only for the duration of the call.
    current_input = &input;
    LLVMFuzzerTestOneInput(input.data(), input.size());
    current_input = nullptr;
}

// Inputs longer than 64 KiB are cut to this length, both files read from disk and mutation
// results.
constexpr size_t max_input = 64 * 1024;

bool read_input(const std::string &path, std::vector<uint8_t> &bytes)
{
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    bytes.clear();
    int c;
    // A longer file is read only up to max_input bytes, without any message.
    while (bytes.size() < max_input && (c = std::fgetc(file)) != EOF)
        bytes.push_back(uint8_t(c));
    std::fclose(file);
    return true;
}

// A missing path ends the program with status 2. A folder is walked recursively, skipping names
// that start with '.', which also skips "." and "..". A file that cannot be opened is skipped
// silently.
void collect(const std::string &path, std::vector<std::vector<uint8_t>> &inputs)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "%s: not found\n", path.c_str());
        std::exit(2);
    }
    if (S_ISDIR(st.st_mode)) {
        DIR *dir = opendir(path.c_str());
        std::vector<std::string> names;
        while (dirent *entry = dir ? readdir(dir) : nullptr)
            if (entry->d_name[0] != '.')
                names.push_back(path + "/" + entry->d_name);
        if (dir)
            closedir(dir);
        for (const std::string &name : names)
            collect(name, inputs);
        return;
    }
    std::vector<uint8_t> bytes;
    if (read_input(path, bytes))
        inputs.push_back(bytes);
}

// Takes one seed and applies 1 to 8 random edits. seeds must not be empty, since a modulo by its
// size picks the seed; main ensures this.
std::vector<uint8_t> mutate(const std::vector<std::vector<uint8_t>> &seeds, std::mt19937 &random)
{
    std::vector<uint8_t> out = seeds[random() % seeds.size()];
    const int edits = 1 + int(random() % 8);
    for (int i = 0; i < edits; i++) {
        // at may equal out.size() so that an insertion can go at the end; in-place edits reduce it
        // modulo the size.
        const size_t at = out.empty() ? 0 : random() % (out.size() + 1);
        switch (random() % 6) {
        case 0: // flip a bit
            if (!out.empty())
                out[at % out.size()] ^= uint8_t(1u << (random() % 8));
            break;
        case 1: // a byte of any value
            if (!out.empty())
                out[at % out.size()] = uint8_t(random());
            break;
        case 2: // insert bytes
            out.insert(out.begin() + long(at), 1 + random() % 16, uint8_t(random()));
            break;
        case 3: // delete bytes
            if (!out.empty()) {
                const size_t from = at % out.size();
                // count is capped at the bytes left: with size 10, from 7 and a draw of 12, only 3
                // bytes go.
                const size_t count = std::min<size_t>(out.size() - from, 1 + random() % 16);
                out.erase(out.begin() + long(from), out.begin() + long(from + count));
            }
            break;
        case 4: { // splice in a piece of another seed
            const std::vector<uint8_t> &other = seeds[random() % seeds.size()];
            if (!other.empty()) {
                const size_t from = random() % other.size();
                const size_t count = std::min<size_t>(other.size() - from, 1 + random() % 64);
                out.insert(out.begin() + long(at), other.begin() + long(from),
                           other.begin() + long(from + count));
            }
            break;
        }
        // The most significant byte is written first. from lies in 0..size-4, so all four bytes
        // fit; 0x7FFFFFFF becomes 7F FF FF FF.
        default: { // a 32-bit number at a random place, big-endian: sizes and counts
            if (out.size() >= 4) {
                const uint32_t values[] = {0, 1, 0x7F, 0xFF, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu,
                                           uint32_t(random())};
                const uint32_t v = values[random() % 8];
                const size_t from = at % (out.size() - 3);
                for (int b = 0; b < 4; b++)
                    out[from + size_t(b)] = uint8_t(v >> (24 - 8 * b));
            }
            break;
        }
        }
        // Trimming after each edit keeps every intermediate input within max_input.
        if (out.size() > max_input)
            out.resize(max_input);
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = 0;
    std::vector<std::vector<uint8_t>> inputs;
    for (int i = 1; i < argc; i++) {
        // A --mutate with no value after it is taken as a path.
        if (std::strcmp(argv[i], "--mutate") == 0 && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else
            collect(argv[i], inputs);
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: %s [--mutate SECONDS] FILE_OR_FOLDER...\n", argv[0]);
        return 2;
    }
    std::snprintf(crash_file, sizeof crash_file, "crash-%d", int(getpid()));
    if (__sanitizer_set_death_callback != nullptr)
        __sanitizer_set_death_callback(save_current_input);
    signal(SIGABRT, on_abort);
    for (const std::vector<uint8_t> &input : inputs)
        run(input);

    // The count starts with the seeds, which all run before any mutation.
    long runs = long(inputs.size());
    if (seconds > 0) {
        // With a fixed seed, the same seed files give the same sequence of inputs; only the time
        // limit decides how far along it the run gets.
        std::mt19937 random(20261212);
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            // The clock is read only every 64 runs, so up to 63 runs may happen past the deadline.
            for (int i = 0; i < 64; i++, runs++) {
                run(mutate(inputs, random));
            }
        }
    }
    std::printf("%ld inputs run, %zu of them seeds\n", runs, inputs.size());
    return 0;
}

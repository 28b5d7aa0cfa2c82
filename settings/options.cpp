// The option variables and their storage in quorvane.cfg.
//
// Allegro's configuration holds the options file in memory for the whole run;
// the file itself is only ever written here, whole, through a temporary file
// renamed over the old one, so that a crash or a full disk mid-write cannot
// leave it empty or cut. A file the user made read-only is never replaced.
#include "settings/options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include <allegro.h>

#include "link/serial_port.h"
#include "shell/shell.h"

char options_file_name[OPTIONS_PATH_SIZE];
int system_of_measurements = MEASURE_US;
int display_mode = 0;

namespace {

// Larger than any options file we write by far; a bigger file is read only
// this far.
constexpr long max_options_file_size = 1024L * 1024;

// The text last read from or written to the file: nothing is written while
// the configuration still reads the same.
std::string text_on_disk;
bool text_on_disk_known = false;

void append_entries(std::string &out, const char *section)
{
    const char **names = nullptr;
    const int count = list_config_entries(section, &names);
    for (int i = 0; i < count; i++) {
        out += names[i];
        out += " = ";
        out += get_config_string(section, names[i], "");
        out += '\n';
    }
    if (names != nullptr)
        free_config_entries(&names);
}

// A file without any write permission is read-only even for root, who could
// write it anyway: the user made it so on purpose.
bool read_only_file(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return false;
    return access(path, W_OK) != 0 || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// The keys of ours that a rebuild of the file keeps beside the three options:
// the device of each port and the line speed.
struct KeptKey {
    char name[16];
    std::string value;
    bool present;
};

} // namespace

std::string options_file_text()
{
    std::string out;
    append_entries(out, nullptr);
    const char **sections = nullptr;
    const int count = list_config_sections(&sections);
    for (int i = 0; i < count; i++) {
        // A section named twice in the file reads as its first copy: write it once.
        bool seen = false;
        for (int j = 0; j < i && !seen; j++)
            seen = std::strcmp(sections[i], sections[j]) == 0;
        if (seen || sections[i][0] == '\0')
            continue;
        // Allegro lists the sections with their brackets and takes a name
        // with or without them.
        out += '\n';
        out += sections[i];
        out += '\n';
        append_entries(out, sections[i]);
    }
    if (sections != nullptr)
        free_config_entries(&sections);
    return out;
}

// The speed the key `baud_rate` asks for: a whole number, maybe followed by
// blanks; 0 when the key is missing or holds anything else.
static int baud_rate_option()
{
    const char *text = get_config_string("comm", "baud_rate", nullptr);
    if (text == nullptr)
        return 0;
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    while (end != text && (*end == ' ' || *end == '\t'))
        end++;
    if (end == text || *end != '\0' || errno != 0 || value <= 0 || value > INT_MAX)
        return 0;
    return static_cast<int>(value);
}

// Hands the port devices and the line speed of the [comm] section to the
// serial port; a missing or empty key gives the default.
static void load_link_options()
{
    for (int i = 0; i < COM_PORT_COUNT; i++) {
        char key[16];
        std::snprintf(key, sizeof key, "com%d_device", i + 1);
        set_serial_device(i, get_config_string("comm", key, nullptr));
    }
    set_serial_baud_rate(baud_rate_option());
}

void bind_options_file()
{
    std::string text;
    if (FILE *file = std::fopen(options_file_name, "rb")) {
        char chunk[4096];
        size_t got;
        while (static_cast<long>(text.size()) < max_options_file_size &&
               (got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            text.append(chunk, got);
        std::fclose(file);
    }
    set_config_data(text.data(), static_cast<int>(text.size()));
    load_link_options();
    text_on_disk = options_file_text();
    text_on_disk_known = true;
}

int flush_options_file()
{
    const std::string text = options_file_text();
    if (text_on_disk_known && text == text_on_disk && access(options_file_name, F_OK) == 0)
        return 0;
    // A file the user made read-only stays as it is.
    if (read_only_file(options_file_name))
        return -1;

    char temporary[OPTIONS_PATH_SIZE + 8];
    std::snprintf(temporary, sizeof temporary, "%s.tmp", options_file_name);
    const int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    // The new file keeps the permissions the user gave the old one.
    struct stat old_file;
    if (stat(options_file_name, &old_file) == 0)
        fchmod(fd, old_file.st_mode & 07777);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    const bool written = done == text.size() && fsync(fd) == 0;
    if (close(fd) != 0 || !written || std::rename(temporary, options_file_name) != 0) {
        std::remove(temporary);
        return -1;
    }
    text_on_disk = text;
    text_on_disk_known = true;
    return 0;
}

int options_file_writable()
{
    if (read_only_file(options_file_name))
        return 0;
    // The new file is made beside the old one: its folder must take it.
    char folder[OPTIONS_PATH_SIZE];
    std::snprintf(folder, sizeof folder, "%s", options_file_name);
    char *slash = std::strrchr(folder, '/');
    if (slash == nullptr)
        std::snprintf(folder, sizeof folder, "%s", ".");
    else
        slash[slash == folder ? 1 : 0] = '\0';
    return access(folder, W_OK | X_OK) == 0;
}

void load_options()
{
    com_port.number = get_config_int("comm", "comport_number", 0);
    load_link_options();
    system_of_measurements = get_config_int("general", "system_of_measurements", MEASURE_US);
    if (get_config_int("general", "display_mode", 0) != 0)
        display_mode |= DISPLAY_WINDOWED_ACTIVE;
    else
        display_mode &= ~DISPLAY_WINDOWED_ACTIVE;
}

static void store_options()
{
    set_config_int("general", "system_of_measurements", system_of_measurements);
    set_config_int("general", "display_mode", (display_mode & DISPLAY_WINDOWED_ACTIVE) ? 1 : 0);
    set_config_int("comm", "comport_number", com_port.number);
}

int save_options()
{
    store_options();
    return flush_options_file();
}

void load_options_file(const char *path)
{
    std::snprintf(options_file_name, sizeof options_file_name, "%s", path);
    bind_options_file();
    load_options();
    check_options_version();
}

// Keys "sensor0", "sensor1"... of the [sensors] section.
static void sensor_key(char (&key)[24], int index)
{
    std::snprintf(key, sizeof key, "sensor%i", index);
}

int stored_sensor_state(int index)
{
    char key[24];
    sensor_key(key, index);
    return get_config_int("sensors", key, -1);
}

void store_sensor_state(int index, int state)
{
    char key[24];
    sensor_key(key, index);
    set_config_int("sensors", key, state);
}

void check_options_version()
{
    const char *version = get_config_string(nullptr, "version", "");
    if (std::strcmp(version, PROGRAM_VERSION) == 0)
        return;
    // A read-only file is the user's: run with what it holds, leave it alone.
    if (read_only_file(options_file_name))
        return;

    // Written by another version: start the file anew with the three options
    // already read into memory, and the keys of ours that only the user writes.
    KeptKey kept[COM_PORT_COUNT + 1];
    for (int i = 0; i <= COM_PORT_COUNT; i++) {
        if (i < COM_PORT_COUNT)
            std::snprintf(kept[i].name, sizeof kept[i].name, "com%d_device", i + 1);
        else
            std::snprintf(kept[i].name, sizeof kept[i].name, "%s", "baud_rate");
        const char *value = get_config_string("comm", kept[i].name, nullptr);
        kept[i].present = value != nullptr;
        if (value != nullptr)
            kept[i].value = value;
    }

    set_config_data("", 0);
    set_config_string(nullptr, "version", PROGRAM_VERSION);
    store_options();
    for (const KeptKey &key : kept)
        if (key.present)
            set_config_string("comm", key.name, key.value.c_str());
    flush_options_file();
}

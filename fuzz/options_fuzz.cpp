// The options loader over any options file: start-up's load with its version
// check, then the file read back as the next run would read it. Whatever the
// file held, the three options and the port devices and line speed survive.
#include <string>

#include "fuzz_support.h"
#include "link/serial_port.h"
#include "settings/options.h"
#include "shell/shell.h"

namespace {

struct Settings {
    int port, units, windowed;
    std::string kept[COM_PORT_COUNT + 1];

    static Settings read()
    {
        Settings s;
        display_mode = 0;
        load_options();
        s.port = com_port.number;
        s.units = system_of_measurements;
        s.windowed = display_mode & DISPLAY_WINDOWED_ACTIVE;
        for (int i = 0; i <= COM_PORT_COUNT; i++) {
            char key[16];
            if (i < COM_PORT_COUNT)
                std::snprintf(key, sizeof key, "com%d_device", i + 1);
            else
                std::snprintf(key, sizeof key, "%s", "baud_rate");
            s.kept[i] = get_config_string("comm", key, "(none)");
        }
        return s;
    }
    bool operator==(const Settings &o) const
    {
        for (int i = 0; i <= COM_PORT_COUNT; i++)
            if (kept[i] != o.kept[i])
                return false;
        return port == o.port && units == o.units && windowed == o.windowed;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start_allegro_for_fuzzing();
    static const std::string path = scratch_file(".cfg");
    write_scratch(path, data, size);

    // What the file holds, read straight from its bytes.
    set_config_data(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const Settings held = Settings::read();

    // Start-up's load, then a save, then the next run's load.
    load_options_file(path.c_str());
    FUZZ_CHECK(Settings::read() == held);
    save_options();
    load_options_file(path.c_str());
    FUZZ_CHECK(Settings::read() == held);
    FUZZ_CHECK(std::string(get_config_string(nullptr, "version", "")) == PROGRAM_VERSION);
    return 0;
}

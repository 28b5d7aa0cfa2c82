/*
 * Loads the palette from the build folder's quorvane.dat on the first call, through Allegro with
 * no display, and keeps it in function statics; every call then formats one entry as 8-bit "R,G,B"
 * text for comparing with screenshot pixels.
 */
#include "palette.h"

#include <allegro.h>

#include <cerrno>
#include <cstdio>

#include "harness.h"
#include "shell/resources.h"

namespace e2e {

std::string palette_rgb(int index)
{
    static bool loaded = false;
    static PALETTE palette;
    if (!loaded) {
        install_allegro(SYSTEM_NONE, &errno, atexit);
        set_color_depth(8);
        std::string path = build_dir() + "/quorvane.dat";
        DATAFILE *data = load_datafile(path.c_str());
        // A failed load leaves loaded false, so the next call tries the file again.
        if (data == nullptr)
            return "";
        for (int i = 0; i < PAL_SIZE; i++)
            palette[i] = static_cast<RGB *>(data[RES_PALETTE].dat)[i];
        unload_datafile(data);
        loaded = true;
    }
    // Allegro widens 6-bit palette entries the same way.
    auto widen = [](int c) { return (c << 2) | (c >> 4); };
    char text[32];
    // Widening example: 63 gives 252|3 = 255 and 32 gives 128|2 = 130.
    std::snprintf(text, sizeof text, "%d,%d,%d", widen(palette[index].r), widen(palette[index].g),
                  widen(palette[index].b));
    return text;
}

} // namespace e2e

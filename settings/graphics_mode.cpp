// Setting the graphics mode that the display option asks for.
#include "settings/graphics_mode.h"

#include "settings/options.h"
#include "shell/shell.h"

int choose_graphics_mode(GfxModeSetter set_mode)
{
    display_mode |= DISPLAY_FULLSCREEN_OK;

    append_log("\nTrying Windowed Graphics Mode... ");
    if (set_mode(GFX_AUTODETECT_WINDOWED, 640, 480, 0, 0) == 0) {
        display_mode |= DISPLAY_WINDOWED_OK;
        append_log("OK");
    } else {
        display_mode &= ~(DISPLAY_WINDOWED_OK | DISPLAY_WINDOWED_ACTIVE);
        append_log(allegro_error);
    }

    if (!(display_mode & DISPLAY_WINDOWED_ACTIVE)) {
        append_log("\nTrying Full Screen Graphics Mode... ");
        if (set_mode(GFX_AUTODETECT_FULLSCREEN, 640, 480, 0, 0) == 0) {
            display_mode |= DISPLAY_FULLSCREEN_OK;
            append_log("OK");
        } else {
            display_mode &= ~DISPLAY_FULLSCREEN_OK;
            append_log(allegro_error);
        }
    }

    const int available = display_mode & (DISPLAY_WINDOWED_OK | DISPLAY_FULLSCREEN_OK);
    if (available == 0)
        return -1;
    if (available == DISPLAY_WINDOWED_OK) {
        // Full screen was wanted but failed after windowed had worked. The
        // failed attempt closed the window: without it there is no screen.
        if (set_mode(GFX_AUTODETECT_WINDOWED, 640, 480, 0, 0) != 0) {
            display_mode &= ~DISPLAY_WINDOWED_OK;
            return -1;
        }
        display_mode |= DISPLAY_WINDOWED_ACTIVE;
    }
    return 0;
}

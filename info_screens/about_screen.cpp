// The about screen. For now it shows the logo strip and a way back.
#include "shell/screens.h"

#include <allegro.h>

#include "shell/resources.h"
#include "shell/shell.h"

// The upright logo of the main menu, turned a quarter clockwise into a
// 430x58 strip.
int logo_proc(int msg, DIALOG *d, int c)
{
    if (msg == MSG_START) {
        BITMAP *strip = create_bitmap(430, 58);
        if (strip != nullptr) {
            clear_to_color(strip, 1);
            // The logo's top-left corner goes to the strip's top-right corner.
            pivot_sprite(strip, static_cast<BITMAP *>(resource_data[RES_LOGO].dat), 430, 0, 0, 0,
                         itofix(64));
        }
        d->dp = strip;
    }
    // Without a strip (no memory for it) there is nothing to draw.
    if (d->dp == nullptr)
        return D_O_K;
    int result = d_bitmap_proc(msg, d, c);
    if (msg == MSG_END) {
        destroy_bitmap(static_cast<BITMAP *>(d->dp));
        d->dp = nullptr;
    }
    return result;
}

void show_about_screen()
{
    const DIALOG logo = {logo_proc, 105, 25, 430, 58, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr};
    show_placeholder_screen("Acerca de Quorvane", &logo, 1);
}

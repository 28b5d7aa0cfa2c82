// A plain full-screen dialog standing in for a screen that is not built yet.
#include "shell/screens.h"

#include <vector>

#include "shell/widgets.h"

void show_placeholder_screen(const char *title, const DIALOG *extra, int extra_count)
{
    std::vector<DIALOG> screen_dialog = {
        // proc             x    y    w    h   fg bg  key  flags   d1 d2 dp
        {d_clear_proc,      0,   0,   0,   0,  0, 1,  0,   0,      0, 0, nullptr, nullptr, nullptr},
        {centred_text_proc, 320, 200, 400, 20, 0, -1, 0,   0,      0, 0, (void *)title, nullptr, nullptr},
        {d_button_proc,     260, 400, 120, 40, 0, 99, 'm', D_EXIT, 0, 0, (void *)"&Menu Inicial", nullptr, nullptr},
    };
    screen_dialog.insert(screen_dialog.end(), extra, extra + extra_count);
    screen_dialog.push_back({nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr});
    do_dialog(screen_dialog.data(), -1);
}

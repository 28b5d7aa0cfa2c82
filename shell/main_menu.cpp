// The main menu. For now a plain full-screen dialog that Escape closes.
#include "shell/shell.h"

#include "shell/resources.h"

static DIALOG main_menu[] = {
    // proc           x  y  w  h  fg bg key flags d1 d2 dp       dp2      dp3
    {d_clear_proc,    0, 0, 0, 0, 0, 1, 0,  0,    0, 0, nullptr, nullptr, nullptr},
    {d_yield_proc,    0, 0, 0, 0, 0, 0, 0,  0,    0, 0, nullptr, nullptr, nullptr},
    {nullptr,         0, 0, 0, 0, 0, 0, 0,  0,    0, 0, nullptr, nullptr, nullptr},
};

void show_main_menu()
{
    do_dialog(main_menu, -1);
}

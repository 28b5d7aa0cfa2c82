// The trouble-code screen. For now it shows the two lamp pictures and a way back.
#include "shell/screens.h"

#include <allegro.h>

#include "shell/resources.h"
#include "shell/shell.h"

void show_trouble_codes_screen()
{
    const DIALOG lamps[] = {
        {d_bitmap_proc, 56, 390, 50, 30, 0, 0, 0, 0, 0, 0, resource_data[RES_LAMP_OFF].dat, nullptr, nullptr},
        {d_bitmap_proc, 116, 390, 50, 30, 0, 0, 0, 0, 0, 0, resource_data[RES_LAMP_ON].dat, nullptr, nullptr},
    };
    show_placeholder_screen("Códigos de falla", lamps, 2);
}

// The about screen.
#include "shell/screens.h"

void show_about_screen()
{
    show_placeholder_screen("Acerca de Quorvane");
}

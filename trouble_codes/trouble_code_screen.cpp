// The trouble-code screen.
#include "shell/screens.h"

void show_trouble_codes_screen()
{
    show_placeholder_screen("Códigos de falla");
}

// The sensor data screen.
#include "shell/screens.h"

void show_sensor_data_screen()
{
    show_placeholder_screen("Datos de sensores", nullptr, 0);
}

// The main menu: pictures, seven picture buttons with their descriptions, the
// port watch with the automatic chip reset, and the test-results pop-up.
#include "app/main_menu.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "freeze_frame/freeze_frame_screen.h"
#include "link/exchange.h"
#include "link/serial_port.h"
#include "info_screens/about_screen.h"
#include "live_data/sensor_screen.h"
#include "settings/options_dialog.h"
#include "shell/chip_reset.h"
#include "shell/idle_wake.h"
#include "shell/resources.h"
#include "shell/shell.h"
#include "shell/widgets.h"
#include "test_results/test_results_screen.h"
#include "trouble_codes/trouble_code_screen.h"

// Zero until options_button_proc has made the automatic chip reset. It then holds -1, which is
// nonzero, so later idle messages skip the reset.
int chip_reset_done = 0;

// ---- Descriptions --------------------------------------------------------------

static void set_description(char *buffer, const char *text)
{
    // The "%s" format copies the text as it stands, so a '%' in a description prints as written.
    // The copy is cut to MENU_DESCRIPTION_SIZE - 1 characters and always ends in a NUL, so
    // `buffer` must hold at least that many bytes.
    std::snprintf(buffer, MENU_DESCRIPTION_SIZE, "%s", text);
}

static void restore_default_description()
{
    // Called after a screen closes. The panel would otherwise keep the description of the button
    // that opened it, because only MSG_GOTMOUSE changes it.
    set_description(menu_description, default_menu_description);
}

// Passes the message to the picture button; on MSG_GOTMOUSE shows the
// button's description. Returns the button's result.
static int menu_button(int msg, DIALOG *d, int c, const char *description)
{
    // The picture button handles the message first, so its result, such as D_CLOSE on a click of a
    // D_EXIT object, is kept unchanged. The description only comes on top of it.
    int result = picture_button_proc(msg, d, c);
    if (msg == MSG_GOTMOUSE)
        set_description(menu_description, description);
    return result;
}

// ---- Port alerts ---------------------------------------------------------------

// Asks what to do about a port that did not open; returns when the user chose.
static void port_alert(const char *third_line)
{
    // Allegro's alert returns 1 for the first button and 2 for the second. 'c' and 'i' are their
    // keyboard shortcuts.
    int choice = alert("Puerto COM no puede ser abierto.",
                       "Favor de checar que la configuración del puerto sea correcta",
                       third_line, "&Configurar Puerto", "&Ignorar", 'c', 'i');
    // "Ignorar" sets PORT_IGNORED, which ends the loop in sensor_data_button_proc. "Configurar
    // Puerto" leaves the status to the options dialog.
    if (choice == 1)
        show_options_dialog();
    else
        com_port.status = PORT_IGNORED;
}

// ---- Buttons -------------------------------------------------------------------

int trouble_codes_button_proc(int msg, DIALOG *d, int c)
{
    // Each button proc follows this pattern. Any result other than D_CLOSE goes back to do_dialog
    // unchanged. D_CLOSE, the click on a D_EXIT object, opens the button's screen instead of
    // closing the menu. D_REDRAW then has every object redrawn over what the screen painted.
    int result = menu_button(msg, d, c,
        "Lee códigos y su definición, apaga la MIL y borra el dato del diagnostico.");
    if (result != D_CLOSE)
        return result;
    show_trouble_codes_screen();
    restore_default_description();
    return D_REDRAW;
}

int sensor_data_button_proc(int msg, DIALOG *d, int c)
{
    int result = menu_button(msg, d, c,
        "Despliega el valor actual del sensor (RPM, Carga del motor, Velocidad, etc.)");
    if (result != D_CLOSE)
        return result;

    // open_serial_port is only tried when the port is not already PORT_READY, and a nonzero result
    // counts as a failure.
    if (com_port.status != PORT_READY && open_serial_port() != 0) {
        com_port.status = PORT_NOT_OPEN;
        // The alert repeats while the status stays PORT_NOT_OPEN. It ends once the user ignores
        // the port or the options dialog leaves another status.
        while (com_port.status == PORT_NOT_OPEN)
            port_alert("y que no este siendo usado por otra aplicación");
    }
    // The screen opens whether the port ended up ready or ignored.
    show_sensor_data_screen();
    restore_default_description();
    return D_REDRAW;
}

int freeze_frame_button_proc(int msg, DIALOG *d, int c)
{
    int result = menu_button(msg, d, c,
        "Despliega el cuadro congelado: el código que lo guardó y los valores del motor en ese momento (RPM, carga, temperatura, etc.)");
    if (result != D_CLOSE)
        return result;
    show_freeze_frame_screen();
    restore_default_description();
    return D_REDRAW;
}

// The screen of the test-results pop-up item chosen last, or null.
static void (*chosen_test_screen)() = nullptr;

int test_results_button_proc(int msg, DIALOG *d, int c)
{
    // MSG_START comes once when do_dialog starts the menu. The pop-up is therefore centred, by its
    // x and y, before its first use.
    if (msg == MSG_START)
        centre_dialog(test_results_menu);
    int result = menu_button(msg, d, c,
        "Despliega modo 5, 6, & 7 de resultados de prueba.");
    if (result != D_CLOSE)
        return result;
    // Cleared before each pop-up. A null afterwards means the pop-up closed without an item, for
    // example through "Cerrar", so only this button is redrawn.
    chosen_test_screen = nullptr;
    // The -1 gives no object the focus when the pop-up opens.
    popup_dialog(test_results_menu, -1);
    if (chosen_test_screen == nullptr)
        return D_REDRAWME;
    // Allegro's popup_dialog has already closed and restored its area, so the chosen screen opens
    // over the menu alone.
    chosen_test_screen();
    restore_default_description();
    return D_REDRAW;
}

int options_button_proc(int msg, DIALOG *d, int c)
{
    // MSG_IDLE arrives repeatedly while do_dialog has nothing else to do, so this button also
    // watches the port. While the status stays PORT_NOT_OPEN, the alert comes back on every idle
    // message.
    if (msg == MSG_IDLE) {
        if (com_port.status == PORT_NOT_OPEN) {
            port_alert("y no este siendo utilizado por otra aplicación");
        } else if (com_port.status == PORT_READY && !chip_reset_done) {
            // This happens once per run: the first idle message after the port is seen ready makes
            // the reset, and the flag blocks any repeat.
            reset_chip_finding_speed();
            chip_reset_done = -1;
        }
    }
    int result = menu_button(msg, d, c,
        "Seleccione el sistema métrico (US o Internacional), y seleciona el puerto serial.");
    if (result != D_CLOSE)
        return result;
    show_options_dialog();
    // Only this button is redrawn, and the description is not restored.
    return D_REDRAWME;
}

int about_button_proc(int msg, DIALOG *d, int c)
{
    int result = menu_button(msg, d, c,
        "Aprender más acerca de este programa, y muestra donde usted puede comprar la interface OBD-II.");
    if (result != D_CLOSE)
        return result;
    show_about_screen();
    restore_default_description();
    return D_REDRAW;
}

int exit_button_proc(int msg, DIALOG *d, int c)
{
    int result = menu_button(msg, d, c, "Salir del programa.");
    if (result != D_CLOSE)
        return result;
    // A 1 means "&Si". D_CLOSE then ends do_dialog in show_main_menu, which returns to main. "No"
    // keeps the menu open.
    if (alert("¿Desea abandonar el programa?", nullptr, nullptr, "&Si", "&No", 's', 'n') == 1)
        return D_CLOSE;
    return D_REDRAWME;
}

// ---- Test-results pop-up -------------------------------------------------------

// An item closes the pop-up and names its screen, which the menu button
// opens: the menu is drawn whole again when the screen closes.
int test_results_item_proc(int msg, DIALOG *d, int c)
{
    // d_button_proc returns D_CLOSE when a D_EXIT object is clicked or its shortcut key is
    // pressed. All three items carry D_EXIT.
    int result = d_button_proc(msg, d, c);
    if (result != D_CLOSE)
        return result;
    // The item's key field picks the screen: 'o' picks the oxygen sensors and 't' the continuous
    // monitors. Any other key, here only 'n', picks the non-continuous monitors. "Cerrar" uses
    // plain d_button_proc, so it closes without choosing.
    switch (d->key) {
    case 'o':
        chosen_test_screen = show_oxygen_sensors_screen;
        break;
    case 't':
        chosen_test_screen = show_continuous_monitors_screen;
        break;
    default:
        chosen_test_screen = show_non_continuous_monitors_screen;
        break;
    }
    // D_CLOSE ends popup_dialog, and control goes back to test_results_button_proc.
    return D_CLOSE;
}

// Two shadow boxes draw the body and the title bar. In each dp text, '&' marks the shortcut
// letter, which matches the row's key. The all-null row ends the array, as do_dialog and
// popup_dialog require.
DIALOG test_results_menu[] = {
    // proc                  x    y    w    h    fg  bg   key  flags   d1 d2 dp
    {d_shadow_box_proc,      0,   0,   248, 248, 0,  55,  0,   0,      0, 0, nullptr, nullptr, nullptr},
    {d_shadow_box_proc,      0,   0,   248, 24,  0,  126, 0,   0,      0, 0, nullptr, nullptr, nullptr},
    {caption_proc,           124, 2,   121, 19,  1,  -1,  0,   0,      0, 0, (void *)"Resultados de Prueba", nullptr, nullptr},
    {test_results_item_proc, 16,  40,  216, 40,  0,  99,  'o', D_EXIT, 0, 0, (void *)"Sensores de &Oxigeno", nullptr, nullptr},
    {test_results_item_proc, 16,  88,  216, 40,  0,  54,  't', D_EXIT, 0, 0, (void *)"Moni&toreo Continuo", nullptr, nullptr},
    {test_results_item_proc, 16,  136, 216, 40,  0,  9,   'n', D_EXIT, 0, 0, (void *)"Monitoreo &No Continuo", nullptr, nullptr},
    {d_button_proc,          80,  192, 88,  40,  0,  1,   'c', D_EXIT, 0, 0, (void *)"&Cerrar", nullptr, nullptr},
    {nullptr,                0,   0,   0,   0,   0,  0,   0,   0,      0, 0, nullptr, nullptr, nullptr},
};

// ---- The menu ------------------------------------------------------------------

enum {
    // These indices must match the rows of main_menu, since show_main_menu writes pictures by
    // index. Row 0 is the d_clear_proc that fills the screen, so inserting a row shifts every
    // index after it.
    MENU_LOGO = 1, MENU_PICTURE = 2, MENU_PICTURE_2 = 3, MENU_PANEL = 4,
    MENU_TROUBLE_CODES = 5, MENU_SENSOR_DATA, MENU_FREEZE_FRAME, MENU_TEST_RESULTS,
    MENU_OPTIONS, MENU_ABOUT, MENU_EXIT
};

// The bitmaps' dp and the buttons' dp, dp2 and dp3 are null here. show_main_menu fills them from
// resource_data before the dialog runs. 'x' is the exit button's shortcut key.
DIALOG main_menu[] = {
    // proc                     x    y    w    h    fg   bg key flags   d1 d2 dp
    {d_clear_proc,              0,   0,   0,   0,   0,   1, 0,  0,      0, 0, nullptr, nullptr, nullptr},
    {d_bitmap_proc,             25,  25,  58,  430, 0,   0, 0,  0,      0, 0, nullptr, nullptr, nullptr},
    {d_bitmap_proc,             115, 25,  260, 106, 0,   0, 0,  0,      0, 0, nullptr, nullptr, nullptr},
    {d_bitmap_proc,             115, 141, 260, 142, 0,   0, 0,  0,      0, 0, nullptr, nullptr, nullptr},
    {description_panel_proc,    115, 283, 260, 147, 126, 1, 0,  0,      0, 0, shown_menu_description, nullptr, nullptr},
    {trouble_codes_button_proc, 408, 25,  207, 57,  0,   0, 0,  D_EXIT, 0, 0, nullptr, nullptr, nullptr},
    {sensor_data_button_proc,   408, 87,  207, 57,  0,   0, 0,  D_EXIT, 0, 0, nullptr, nullptr, nullptr},
    {freeze_frame_button_proc,  408, 149, 207, 57,  0,   0, 0,  D_EXIT, 0, 0, nullptr, nullptr, nullptr},
    {test_results_button_proc,  408, 211, 207, 57,  0,   0, 0,  D_EXIT, 0, 0, nullptr, nullptr, nullptr},
    {options_button_proc,       408, 273, 207, 57,  0,   0, 0,  D_EXIT, 0, 0, nullptr, nullptr, nullptr},
    {about_button_proc,         408, 335, 207, 57,  0,   0, 0,  D_EXIT, 0, 0, nullptr, nullptr, nullptr},
    {exit_button_proc,          408, 397, 207, 57,  0,   0, 'x', D_EXIT, 0, 0, nullptr, nullptr, nullptr},
    {nullptr,                   0,   0,   0,   0,   0,   0, 0,  0,      0, 0, nullptr, nullptr, nullptr},
};

// Each button takes three consecutive resources starting at `first`, in dp, dp2 and dp3. For
// example, RES_EXIT_BUTTON, RES_EXIT_BUTTON + 1 and RES_EXIT_BUTTON + 2, so a button's three
// pictures must be adjacent in the data file.
static void set_button_pictures(DIALOG *button, int first)
{
    button->dp = resource_data[first].dat;
    button->dp2 = resource_data[first + 1].dat;
    button->dp3 = resource_data[first + 2].dat;
}

void show_main_menu()
{
    // This must run after initialize_all_modules has loaded resource_data, because every picture
    // pointer is read from it.
    main_menu[MENU_LOGO].dp = resource_data[RES_LOGO].dat;
    main_menu[MENU_PICTURE].dp = resource_data[RES_MENU_PICTURE].dat;
    main_menu[MENU_PICTURE_2].dp = resource_data[RES_MENU_PICTURE_2].dat;
    set_button_pictures(&main_menu[MENU_TROUBLE_CODES], RES_TROUBLE_CODES_BUTTON);
    set_button_pictures(&main_menu[MENU_SENSOR_DATA], RES_SENSOR_DATA_BUTTON);
    set_button_pictures(&main_menu[MENU_FREEZE_FRAME], RES_FREEZE_FRAME_BUTTON);
    set_button_pictures(&main_menu[MENU_TEST_RESULTS], RES_TEST_RESULTS_BUTTON);
    set_button_pictures(&main_menu[MENU_OPTIONS], RES_OPTIONS_BUTTON);
    set_button_pictures(&main_menu[MENU_ABOUT], RES_ABOUT_BUTTON);
    set_button_pictures(&main_menu[MENU_EXIT], RES_EXIT_BUTTON);

    // The default text is stored once. restore_default_description later copies it back into the
    // shown buffer.
    set_description(default_menu_description,
                    "Coloca el cursor sobre la leyenda del menú para ver la descripción.");
    restore_default_description();
    // Nothing happens on the menu until the user acts or a signal comes:
    // its dialog loop may sleep longer.
    set_quiet_dialog(main_menu);
    // do_dialog returns once an object returns D_CLOSE, as exit_button_proc does after "Si".
    do_dialog(main_menu, -1);
    set_quiet_dialog(nullptr);
}

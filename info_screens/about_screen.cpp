// The about screen: what the program is, what it can do, where to get the
// interface, the turned logo, the version line, the processor report and the
// credits pop-up.
#include "info_screens/about_screen.h"

#include <cstdio>

#include "info_screens/system_info.h"
#include "shell/resources.h"
#include "shell/shell.h"
#include "shell/widgets.h"

// These are refilled by show_about_screen on each opening; the text box rows of about_dialog point
// at them.
char about_what_it_is[ABOUT_TEXT_SIZE];
char about_what_it_can_do[ABOUT_TEXT_SIZE];
char about_where_to_get_it[ABOUT_TEXT_SIZE];

namespace {

// PROGRAM_WEB_ADDRESS is joined to the text by literal concatenation, so it must expand to a
// string literal.
const char what_it_is[] =
    "El software Quorvane OBDII es un programa para trabajar con Veltrix, nuestra accesible "
    "alternativa como herramienta profesional OBDII. La última versión la encontrará en "
    PROGRAM_WEB_ADDRESS;

// The single %s receives PROGRAM_VERSION in show_about_screen.
const char what_it_can_do_format[] =
    "La version %s permite leer y borrar códigos de falla, desplegar en tiempo real datos de los "
    "sensores. Características avanzadas, tales como graficación y modos adicionales de prueba "
    "serán añadidos en las próximas versiones.";

const char where_to_get_it[] =
    "Usted puede construir su interface o comprarnosla. Aceptamos cheques, ordenes de pago, y la "
    "mayoria de tarjetas de crédito con PayPal.";

// Assembled at compile time from the two macros by literal concatenation.
const char version_caption[] =
    "Version " PROGRAM_VERSION " for " PROGRAM_PLATFORM ", © 2026 Quorvane";

} // namespace

// On MSG_START it builds a 430x58 strip, the size of its dialog row, and keeps it in d->dp;
// d_bitmap_proc draws it, and MSG_END frees it.
int logo_proc(int msg, DIALOG *d, int c)
{
    if (msg == MSG_START) {
        BITMAP *strip = create_bitmap(430, 58);
        if (strip != nullptr) {
            // The logo does not cover the whole strip; what it leaves shows
            // the screen's background.
            clear_to_color(strip, COLOUR_BACKGROUND);
            // The logo's top-left corner goes to the strip's top-right corner.
            pivot_sprite(strip, static_cast<BITMAP *>(resource_data[RES_LOGO].dat), 430, 0, 0, 0,
                         itofix(64));
        }
        // d->dp is set even when creation failed, so the null test below skips every later
        // message.
        d->dp = strip;
    }
    // Without a strip (no memory for it) the screen goes on without the logo.
    if (d->dp == nullptr)
        return D_O_K;
    const int result = d_bitmap_proc(msg, d, c);
    // The strip is freed only after d_bitmap_proc has handled MSG_END, and dp is reset so a later
    // MSG_START starts fresh.
    if (msg == MSG_END) {
        destroy_bitmap(static_cast<BITMAP *>(d->dp));
        d->dp = nullptr;
    }
    return result;
}

int heading_proc(int msg, DIALOG *d, int c)
{
    // In Allegro, d_text_proc draws with the font in dp2 when it is set; the font is set once at
    // MSG_START.
    if (msg == MSG_START)
        d->dp2 = resource_data[RES_PANEL_FONT].dat;
    return d_text_proc(msg, d, c);
}

int credits_button_proc(int msg, DIALOG *d, int c)
{
    const int result = d_button_proc(msg, d, c);
    // Centring at MSG_START moves credits_dialog, laid out from (0,0), to the middle of the screen
    // before its first pop-up.
    if (msg == MSG_START)
        centre_dialog(credits_dialog);
    // With D_EXIT set, d_button_proc returns D_CLOSE when pressed; every other result passes
    // through unchanged.
    if (result != D_CLOSE)
        return result;
    popup_dialog(credits_dialog, -1);
    // Returning D_REDRAWME instead of D_CLOSE keeps the about screen open and repaints it after
    // the pop-up closes.
    return D_REDRAWME;
}

// The first row clears the screen to colour 1. The only row that closes the screen is the last
// plain D_EXIT button; the two button procs above it turn their D_CLOSE into a redraw. The
// all-zero row ends the array.
DIALOG about_dialog[] = {
    // proc                   x    y    w    h    fg bg  key  flags   d1 d2 dp
    {d_clear_proc,            0,   0,   0,   0,   0, 1,  0,   0,      0, 0, nullptr, nullptr, nullptr},
    {logo_proc,               105, 25,  430, 58,  0, 0,  0,   0,      0, 0, nullptr, nullptr, nullptr},
    {centred_text_proc,       320, 86,  216, 18,  0, -1, 0,   0,      0, 0, (void *)version_caption, nullptr, nullptr},
    {heading_proc,            25,  112, 256, 24,  0, -1, 0,   0,      0, 0, (void *)"¿Que es esto?", nullptr, nullptr},
    {font_textbox_proc,       25,  136, 407, 80,  0, 1,  0,   0,      0, 0, about_what_it_is, nullptr, nullptr},
    {heading_proc,            25,  224, 256, 24,  0, -1, 0,   0,      0, 0, (void *)"¿Que puede hacer?", nullptr, nullptr},
    {font_textbox_proc,       25,  248, 407, 98,  0, 1,  0,   0,      0, 0, about_what_it_can_do, nullptr, nullptr},
    {heading_proc,            25,  354, 256, 24,  0, -1, 0,   0,      0, 0, (void *)"¿Donde lo puedo obtener?", nullptr, nullptr},
    {font_textbox_proc,       25,  378, 590, 44,  0, 1,  0,   0,      0, 0, about_where_to_get_it, nullptr, nullptr},
    {d_box_proc,              440, 136, 175, 175, 0, 55, 0,   0,      0, 0, nullptr, nullptr, nullptr},
    {system_info_button_proc, 448, 144, 160, 48,  0, 99, 'c', D_EXIT, 0, 0, (void *)"&Computadora", nullptr, nullptr},
    {credits_button_proc,     448, 200, 160, 48,  0, 54, 'r', D_EXIT, 0, 0, (void *)"C&reditos", nullptr, nullptr},
    {d_button_proc,           448, 256, 160, 48,  0, 9,  'm', D_EXIT, 0, 0, (void *)"&Menu Principal", nullptr, nullptr},
    {nullptr,                 0,   0,   0,   0,   0, 0,  0,   0,      0, 0, nullptr, nullptr, nullptr},
};

// Laid out from (0,0) and moved by centre_dialog; its D_EXIT "&Close" button ends popup_dialog.
DIALOG credits_dialog[] = {
    // proc            x    y    w    h    fg bg   key  flags   d1 d2 dp
    {d_shadow_box_proc, 0,   0,   608, 266, 0, 55,  0,   0,      0, 0, nullptr, nullptr, nullptr},
    {d_shadow_box_proc, 0,   0,   608, 24,  0, 126, 0,   0,      0, 0, nullptr, nullptr, nullptr},
    {caption_proc,      304, 2,   301, 19,  1, -1,  0,   0,      0, 0, (void *)"Agradecemos ampliamente a las siguientes personas y organizaciones:", nullptr, nullptr},
    {d_text_proc,       24,  36,  560, 24,  0, -1,  0,   0,      0, 0, (void *)"- El compilador g++, del proyecto GCC de GNU", nullptr, nullptr},
    {d_text_proc,       24,  60,  560, 24,  0, -1,  0,   0,      0, 0, (void *)"- CMake, de Kitware, y GNU Make, con los que se construye el programa", nullptr, nullptr},
    {d_text_proc,       24,  84,  560, 24,  0, -1,  0,   0,      0, 0, (void *)"- Allegro 4.4, la biblioteca de gráficos y de diálogos, de la comunidad Allegro", nullptr, nullptr},
    {d_text_proc,       24,  108, 560, 24,  0, -1,  0,   0,      0, 0, (void *)"- Nuestra propia capa de puerto serie, sobre la interfaz termios del sistema", nullptr, nullptr},
    {d_text_proc,       24,  132, 560, 24,  0, -1,  0,   0,      0, 0, (void *)"- Nuestra herramienta datbuild, que arma las fuentes y los dibujos de quorvane.dat", nullptr, nullptr},
    {d_text_proc,       24,  156, 560, 24,  0, -1,  0,   0,      0, 0, (void *)"- Las fuentes del proyecto DejaVu y la documentación de la comunidad Allegro", nullptr, nullptr},
    {d_text_proc,       24,  180, 560, 24,  0, -1,  0,   0,      0, 0, (void *)"- Los textos en español: el equipo de Quorvane", nullptr, nullptr},
    {d_button_proc,     248, 211, 112, 40,  0, 54,  'c', D_EXIT, 0, 0, (void *)"&Close", nullptr, nullptr},
    {nullptr,           0,   0,   0,   0,   0, 0,   0,   0,      0, 0, nullptr, nullptr, nullptr},
};

void show_about_screen()
{
    // Copying on every opening keeps the shared buffers in step with the fixed texts; snprintf
    // cuts anything beyond ABOUT_TEXT_SIZE - 1 characters.
    std::snprintf(about_what_it_is, ABOUT_TEXT_SIZE, "%s", what_it_is);
    std::snprintf(about_what_it_can_do, ABOUT_TEXT_SIZE, what_it_can_do_format, PROGRAM_VERSION);
    std::snprintf(about_where_to_get_it, ABOUT_TEXT_SIZE, "%s", where_to_get_it);
    // Runs before the dialog, so cpu_vendor, cpu_family and cpu_model are set before the
    // "&Computadora" button reads them.
    complete_cpu_detection();
    // Blocks until an exit object closes the dialog.
    do_dialog(about_dialog, -1);
}

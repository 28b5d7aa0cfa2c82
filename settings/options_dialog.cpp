// The options dialog: units, COM port and display mode, saved to quorvane.cfg.
#include "settings/options_dialog.h"

#include <cstdio>

#include "link/serial_port.h"
#include "settings/options.h"
#include "shell/resources.h"
#include "shell/shell.h"
#include "shell/widgets.h"

// Every mode change the dialog makes goes through this pointer, so a setter put in place of
// set_gfx_mode sees and answers each attempt.
GfxModeSetter options_set_gfx_mode = set_gfx_mode;

namespace {

// The value each radio row stands for, pointed to by the row's dp3.
int option_values[COM_PORT_COUNT] = {0, 1, 2, 3, 4, 5, 6, 7};

// The size of every mode the dialog sets; choose_graphics_mode sets the same 640 x 480 at
// start-up.
constexpr int SCREEN_WIDTH = 640;
constexpr int SCREEN_HEIGHT = 480;

// Lets string literals fill the dialog's dp field, whose pointer type is not const-qualified.
constexpr char *text(const char *literal)
{
    return const_cast<char *>(literal);
}

// The address of the row's value, read back through dp3 by option_radio_proc. v must lie in
// 0..COM_PORT_COUNT-1; the units and display rows use only 0 and 1.
constexpr void *value(int v)
{
    return &option_values[v];
}

// Only sets the flag. Clearing is left to MSG_END in option_radio_proc, so each opening starts
// unselected.
void select_row_if(DIALOG *d, bool wanted)
{
    if (wanted)
        d->flags |= D_SELECTED;
}

// d1 names the row's group and picks the option it mirrors. A display row compares with the
// WINDOWED_PENDING bit, which is 0 or 1: with display_mode 9, "Ventana" (value 1) starts selected.
void start_option_row(DIALOG *d, int row_value)
{
    switch (d->d1) {
    case OPTION_GROUP_UNITS:
        select_row_if(d, row_value == system_of_measurements);
        break;
    case OPTION_GROUP_COM_PORT:
        select_row_if(d, row_value == com_port.number);
        break;
    case OPTION_GROUP_DISPLAY:
        select_row_if(d, row_value == (display_mode & DISPLAY_WINDOWED_PENDING));
        // A mode never set, or refused at the last attempt, is greyed out. For example, "Ventana"
        // is disabled when WINDOWED_OK (4) is clear.
        if ((row_value == 1 && !(display_mode & DISPLAY_WINDOWED_OK)) ||
            (row_value == 0 && !(display_mode & DISPLAY_FULLSCREEN_OK)))
            d->flags |= D_DISABLED;
        break;
    default:
        break;
    }
}

// Only the selected row of each group writes its value. For the display group, only bit 1 is
// replaced: 14 with "Ventana" selected becomes 15, and with "Pantalla completa" selected stays 14.
void commit_option_row(const DIALOG *d, int row_value)
{
    if (!(d->flags & D_SELECTED))
        return;
    switch (d->d1) {
    case OPTION_GROUP_UNITS:
        system_of_measurements = row_value;
        break;
    case OPTION_GROUP_COM_PORT:
        com_port.number = row_value;
        break;
    case OPTION_GROUP_DISPLAY:
        display_mode = (display_mode & ~DISPLAY_WINDOWED_PENDING) | row_value;
        break;
    default:
        break;
    }
}

// Sets the display mode `card` again after the driver refused the other one:
// the refused attempt has already closed the mode the program ran in.
void restore_previous_mode(int card, BITMAP *saved_screen)
{
    // Returns on success. On a second refusal there is no screen left: the saved picture is freed
    // and the error is reported as fatal.
    if (options_set_gfx_mode(card, SCREEN_WIDTH, SCREEN_HEIGHT, 0, 0) == 0)
        return;
    destroy_bitmap(saved_screen);
    report_fatal_error(allegro_error);
}

// Switches between windowed and full screen as DISPLAY_WINDOWED_PENDING asks,
// keeping the picture on the screen.
void switch_screen_mode()
{
    // The picture is copied at the current size. If no bitmap can be had, the mode stays
    // unchanged; store_options then saves WINDOWED_ACTIVE, so the file keeps the mode actually
    // running.
    BITMAP *saved_screen = create_bitmap(SCREEN_W, SCREEN_H);
    if (saved_screen == nullptr) {
        alert("Error al cambiar el modo de pantalla.",
              "Memoria insuficiente para guardar la ventana.", nullptr, "OK", nullptr, 0, 0);
        return;
    }

    // Hides the pointer so that the copy holds no cursor.
    scare_mouse();
    blit(screen, saved_screen, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
    unscare_mouse();

    // Success moves WINDOWED_ACTIVE. Failure clears the matching OK flag, so the next opening
    // disables that row.
    if (display_mode & DISPLAY_WINDOWED_PENDING) {
        if (options_set_gfx_mode(GFX_AUTODETECT_WINDOWED, SCREEN_WIDTH, SCREEN_HEIGHT, 0, 0) == 0) {
            display_mode |= DISPLAY_WINDOWED_ACTIVE;
        } else {
            display_mode &= ~DISPLAY_WINDOWED_OK;
            restore_previous_mode(GFX_AUTODETECT_FULLSCREEN, saved_screen);
        }
    } else {
        if (options_set_gfx_mode(GFX_AUTODETECT_FULLSCREEN, SCREEN_WIDTH, SCREEN_HEIGHT, 0, 0) == 0) {
            display_mode &= ~DISPLAY_WINDOWED_ACTIVE;
        } else {
            display_mode &= ~DISPLAY_FULLSCREEN_OK;
            restore_previous_mode(GFX_AUTODETECT_WINDOWED, saved_screen);
        }
    }

    // The new mode starts with a new screen, so the palette, GUI colours and default mouse sprite
    // are set again before the picture goes back.
    if (resource_data != nullptr)
        set_palette(static_cast<RGB *>(resource_data[RES_PALETTE].dat));
    gui_fg_color = COLOUR_TEXT;
    gui_mg_color = COLOUR_DISABLED;
    gui_bg_color = COLOUR_BACKGROUND;
    set_mouse_sprite(nullptr);

    blit(saved_screen, screen, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
    show_mouse(screen);
    destroy_bitmap(saved_screen);
}

} // namespace

// d1 is both Allegro's radio group and the group start_option_row and commit_option_row switch on:
// 0 units, 1 COM port, 2 display. The display rows hold 1 for windowed and 0 for full screen,
// matching the WINDOWED_PENDING bit. Entry 0 is the panel whose area show_options_dialog keeps.
// The all-null row ends the table.
DIALOG options_dialog[OPTIONS_DIALOG_OBJECTS + 1] = {
    // proc               x    y    w    h    fg bg   key  flags   d1 d2 dp                                dp2      dp3
    {d_shadow_box_proc,   0,   0,   231, 376, 0, 55,  0,   0,      0, 0, nullptr,                          nullptr, nullptr},
    {d_shadow_box_proc,   0,   0,   231, 24,  0, 126, 0,   0,      0, 0, nullptr,                          nullptr, nullptr},
    {caption_proc,        115, 2,   113, 19,  1, -1,  0,   0,      0, 0, text("Opciones de programa"),     nullptr, nullptr},
    {d_text_proc,         16,  32,  200, 16,  0, -1,  0,   0,      0, 0, text("Sistema Métrico:"),         nullptr, nullptr},
    {option_radio_proc,   48,  56,  80,  10,  0, 55,  0,   0,      0, 0, text("Internacional"),            nullptr, value(0)},
    {option_radio_proc,   48,  72,  88,  10,  0, 55,  0,   0,      0, 0, text("US"),                       nullptr, value(1)},
    {d_text_proc,         16,  96,  152, 16,  0, -1,  0,   0,      0, 0, text("Parámetros puerto COM:"),   nullptr, nullptr},
    {option_radio_proc,   48,  120, 80,  10,  0, 55,  0,   0,      1, 0, text("COM1"),                     nullptr, value(0)},
    {option_radio_proc,   48,  136, 80,  10,  0, 55,  0,   0,      1, 0, text("COM2"),                     nullptr, value(1)},
    {option_radio_proc,   48,  152, 80,  10,  0, 55,  0,   0,      1, 0, text("COM3"),                     nullptr, value(2)},
    {option_radio_proc,   48,  168, 80,  10,  0, 55,  0,   0,      1, 0, text("COM4"),                     nullptr, value(3)},
    {option_radio_proc,   48,  184, 80,  10,  0, 55,  0,   0,      1, 0, text("COM5"),                     nullptr, value(4)},
    {option_radio_proc,   48,  200, 80,  10,  0, 55,  0,   0,      1, 0, text("COM6"),                     nullptr, value(5)},
    {option_radio_proc,   48,  216, 80,  10,  0, 55,  0,   0,      1, 0, text("COM7"),                     nullptr, value(6)},
    {option_radio_proc,   48,  232, 80,  10,  0, 55,  0,   0,      1, 0, text("COM8"),                     nullptr, value(7)},
    {d_text_proc,         16,  256, 200, 16,  0, -1,  0,   0,      0, 0, text("Modo de pantalla:"),        nullptr, nullptr},
    {option_radio_proc,   48,  280, 80,  10,  0, 55,  0,   0,      2, 0, text("Ventana"),                  nullptr, value(1)},
    {option_radio_proc,   48,  296, 80,  10,  0, 55,  0,   0,      2, 0, text("Pantalla completa"),        nullptr, value(0)},
    {save_options_proc,   16,  320, 92,  40,  0, 99,  's', D_EXIT, 0, 0, text("&Salvar"),                  nullptr, nullptr},
    {d_button_proc,       123, 320, 92,  40,  0, 54,  'c', D_EXIT, 0, 0, text("&Cancelar"),                nullptr, nullptr},
    {nullptr,             0,   0,   0,   0,   0, 0,   0,   0,      0, 0, nullptr,                          nullptr, nullptr},
};

// Rows without dp3 act as plain radio buttons. MSG_END drops the selection and the greying, since
// the next opening sets both again from the options.
int option_radio_proc(int msg, DIALOG *d, int c)
{
    if (d->dp3 != nullptr) {
        const int row_value = *static_cast<const int *>(d->dp3);
        switch (msg) {
        case MSG_START:
            start_option_row(d, row_value);
            break;
        case MSG_END:
            d->flags &= ~(D_SELECTED | D_DISABLED);
            break;
        case MSG_COMMIT_OPTION:
            commit_option_row(d, row_value);
            break;
        default:
            break;
        }
    }
    return d_radio_proc(msg, d, c);
}

// Acts only when the button closes the dialog. Values are committed first, so the port reopens
// with the new number and the mode switch sees the new pending choice.
int save_options_proc(int msg, DIALOG *d, int c)
{
    const int result = d_button_proc(msg, d, c);
    if (result != D_CLOSE)
        return result;

    broadcast_dialog_message(MSG_COMMIT_OPTION, 0);

    // Reopened on every save: the port may have been missing before.
    close_serial_port();
    open_serial_port();

    // The mode switches only when pending and active disagree. Pending 1 with active 0 gives 1, so
    // the screen goes windowed; 9 or 0 leave it alone.
    const int wanted = display_mode & (DISPLAY_WINDOWED_PENDING | DISPLAY_WINDOWED_ACTIVE);
    if (wanted == DISPLAY_WINDOWED_PENDING || wanted == DISPLAY_WINDOWED_ACTIVE)
        switch_screen_mode();

    // A file that cannot be written, or whose writing fails (a full disk),
    // is reported: the choice holds for this run only.
    if (!options_file_writable() || save_options() != 0) {
        alert("Las opciones no pueden ser salvadas, por que el archivo", options_file_name,
              "no puede ser usarse para escritura", "OK", nullptr, 0, 0);
    }
    // The dialog closes even when the save failed; the choices stay in memory for this run.
    return D_CLOSE;
}

void show_options_dialog()
{
    // The pending choice starts from the running mode, so opening and saving without a change
    // never switches the screen.
    if (display_mode & DISPLAY_WINDOWED_ACTIVE)
        display_mode |= DISPLAY_WINDOWED_PENDING;
    else
        display_mode &= ~DISPLAY_WINDOWED_PENDING;
    centre_dialog(options_dialog);

    // What popup_dialog does, except that the area under the dialog goes back
    // onto the screen as it is when the dialog closes: popup_dialog would
    // write it into the screen bitmap of before, which a change of the screen
    // mode on save has destroyed.
    const DIALOG &panel = options_dialog[0];
    // Without this bitmap the dialog still runs, but the area under it is not put back.
    BITMAP *under = create_bitmap(panel.w, panel.h);
    if (under != nullptr) {
        scare_mouse_area(panel.x, panel.y, panel.w, panel.h);
        blit(gui_get_screen(), under, panel.x, panel.y, 0, 0, panel.w, panel.h);
        unscare_mouse();
    }

    do_dialog(options_dialog, -1);

    if (under != nullptr) {
        scare_mouse_area(panel.x, panel.y, panel.w, panel.h);
        blit(under, gui_get_screen(), 0, 0, panel.x, panel.y, panel.w, panel.h);
        unscare_mouse();
        destroy_bitmap(under);
    }
}

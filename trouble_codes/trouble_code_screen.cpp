// The trouble-code screen and the clear confirmation.
//
// Every display takes its content only on MSG_REFRESH_CODES, from code_count,
// mil_on, selected_code and the code list. The list's selection rule is one
// idempotent step that each display applies before it reads selected_code,
// so that the current code and its texts belong to the same entry whatever
// order the objects receive the refresh in.
#include "trouble_codes/trouble_code_screen.h"

#include <cstdio>
#include <cstdlib>

#include "link/serial_port.h"
#include "shell/resources.h"
#include "shell/screens.h"
#include "shell/shell.h"
#include "shell/widgets.h"
#include "trouble_codes/code_controls.h"
#include "trouble_codes/code_list.h"
#include "trouble_codes/code_reader.h"

// Index in the code list of the entry whose code and texts are shown. code_list_proc copies it
// from the list's d1, and apply_selection_rule resets it to 0.
int selected_code = 0;
// The count the selection rule last saw. It starts at 0, so the first refresh with any non-zero
// count selects the first code.
int list_code_count = 0;

const char manufacturer_code_text[] =
    "Código específico del fabricante.  Consulte el manual de servicio de su vehículo para más "
    "información";

namespace {

// Buffer sizes include the terminator. The count holds up to 7 digits and snprintf cuts off
// anything longer; "MIL apagada" needs 12 of the 16 bytes.
enum { COUNT_TEXT_SIZE = 8, MIL_TEXT_SIZE = 16 };

// This empty string is writable so it can sit in d->dp and in char * returns. Objects fall back to
// it when there is no text and after their buffer is freed.
char empty_text[] = "";

// Null when the resources are not loaded, so fonts and lamp bitmaps are then null.
void *resource_object(int position)
{
    return resource_data != nullptr ? resource_data[position].dat : nullptr;
}

// The list's rule: a new non-zero count equal to the last one keeps the
// selection; any other count selects the first code.
void apply_selection_rule()
{
    // The rule is idempotent. After one call in a refresh, list_code_count equals code_count, so
    // later calls in the same refresh either return at once (count 3, last 3) or reset to the same
    // zero state (count 0). A changed count resets: count 3 after a last count of 5 selects code
    // 0.
    DIALOG *list = &trouble_code_dialog[CODE_SCREEN_LIST];
    if (code_count != 0 && code_count == list_code_count)
        return;
    // For d_list_proc, d1 is the selected item and d2 the scroll position, so both go back to the
    // top of the list.
    list->d1 = 0;
    list->d2 = 0;
    selected_code = 0;
    list_code_count = code_count;
}

// The entry whose code and texts are shown, or null when there is none.
TroubleCode *shown_entry()
{
    // The rule runs first so that selected_code matches the current count before it indexes the
    // list.
    apply_selection_rule();
    return code_count != 0 ? trouble_code_at(selected_code) : nullptr;
}

// A centred text on a band of its bg colour, 2w wide and centred on x.
int banded_text(int msg, DIALOG *d, int c)
{
    // The band spans x - w to x + w - 1 because centred_text_proc centres on x. For example, x 81
    // and w 54 fill columns 27 to 134.
    if (msg == MSG_DRAW)
        rectfill(gui_get_screen(), d->x - d->w, d->y, d->x + d->w - 1, d->y + d->h - 1, d->bg);
    return centred_text_proc(msg, d, c);
}

char *new_text_buffer(int size, const char *text, const char *failure)
{
    // The failure text goes to allocate_dialog_text. The copy is truncated to size - 1 characters.
    char *buffer = allocate_dialog_text(size, failure);
    snprintf(buffer, size, "%s", text);
    return buffer;
}

void free_text_buffer(DIALOG *d)
{
    free_dialog_text(static_cast<char *>(d->dp));
    // dp is pointed back at empty_text so the object never keeps the freed buffer.
    d->dp = empty_text;
}

// Turns the MIL off with the last code gone, whatever the vehicle said.
void settle_mil()
{
    // Both MIL displays call this before reading mil_on, so the lamp and its text agree whichever
    // receives the refresh first.
    if (code_count == 0)
        mil_on = 0;
}

}  // namespace

int current_code_proc(int msg, DIALOG *d, int c)
{
    if (msg == MSG_START) {
        d->dp2 = resource_object(RES_PANEL_FONT);
        // The text stays empty until the first MSG_REFRESH_CODES.
        d->dp = empty_text;
    } else if (msg == MSG_REFRESH_CODES) {
        TroubleCode *entry = shown_entry();
        d->dp = entry ? entry->code : empty_text;
        // D_REDRAWME makes the dialog redraw the object with its new text.
        return D_REDRAWME;
    }
    return banded_text(msg, d, c);
}

int num_of_codes_proc(int msg, DIALOG *d, int c)
{
    if (msg == MSG_START) {
        d->dp2 = resource_object(RES_PANEL_FONT);
        // Shows "0" until the first refresh writes code_count.
        d->dp = new_text_buffer(COUNT_TEXT_SIZE, "0",
                                "Memoria insuficiente para el buffer de num_of_codes_proc");
    } else if (msg == MSG_END) {
        free_text_buffer(d);
    } else if (msg == MSG_REFRESH_CODES) {
        snprintf(static_cast<char *>(d->dp), COUNT_TEXT_SIZE, "%i", code_count);
        return D_REDRAWME;
    }
    return banded_text(msg, d, c);
}

int mil_text_proc(int msg, DIALOG *d, int c)
{
    if (msg == MSG_START) {
        d->dp = new_text_buffer(MIL_TEXT_SIZE, "MIL apagada",
                                "Memoria insuficiente para el buffer de mil_text_proc");
    } else if (msg == MSG_END) {
        free_text_buffer(d);
    } else if (msg == MSG_REFRESH_CODES) {
        settle_mil();
        // mil_on is 0 or -1, so any non-zero value reads as active.
        snprintf(static_cast<char *>(d->dp), MIL_TEXT_SIZE, "%s", mil_on ? "MIL activa" : "MIL apagada");
        return D_REDRAWME;
    }
    return banded_text(msg, d, c);
}

int mil_picture_proc(int msg, DIALOG *d, int c)
{
    if (msg == MSG_START) {
        d->dp = resource_object(RES_LAMP_OFF);
    } else if (msg == MSG_REFRESH_CODES) {
        settle_mil();
        // The bitmap comes from the resources, so it is null when they are not loaded.
        d->dp = resource_object(mil_on ? RES_LAMP_ON : RES_LAMP_OFF);
        return D_REDRAWME;
    }
    return d_bitmap_proc(msg, d, c);
}

namespace {

// A text box showing one text of the selected entry; a new text is shown from
// its first line.
int entry_text_box(int msg, DIALOG *d, int c, char *(*text_of)(TroubleCode *entry))
{
    if (msg == MSG_START) {
        d->dp = empty_text;
    } else if (msg == MSG_REFRESH_CODES) {
        TroubleCode *entry = shown_entry();
        d->dp = entry ? text_of(entry) : empty_text;
        // For d_textbox_proc, d2 is the first visible line; zeroing it shows each new text from
        // the top.
        d->d2 = 0;
        return D_REDRAWME;
    }
    return d_textbox_proc(msg, d, c);
}

char *definition_of(TroubleCode *entry)
{
    // The cast only matches the char * return type; the text is read, not written.
    return entry->definition ? entry->definition : const_cast<char *>(manufacturer_code_text);
}

char *solution_of(TroubleCode *entry)
{
    return entry->solution ? entry->solution : empty_text;
}

}  // namespace

int code_definition_proc(int msg, DIALOG *d, int c)
{
    return entry_text_box(msg, d, c, definition_of);
}

int code_solution_proc(int msg, DIALOG *d, int c)
{
    return entry_text_box(msg, d, c, solution_of);
}

int code_list_proc(int msg, DIALOG *d, int c)
{
    if (msg == MSG_REFRESH_CODES) {
        // On a refresh the list applies the rule and redraws; it does not compare d1, so the
        // broadcast below does not start another one.
        apply_selection_rule();
        return D_REDRAWME;
    }
    // After the list handles keys and clicks, a changed d1 becomes selected_code and every display
    // refreshes. Because the count is unchanged and non-zero, the rule then keeps that selection.
    int result = d_list_proc(msg, d, c);
    if (d->d1 != selected_code) {
        selected_code = d->d1;
        broadcast_dialog_message(MSG_REFRESH_CODES, 0);
    }
    return result;
}

char *code_list_getter(int index, int *list_size)
{
    // A negative index asks for the list size. A code_count of 0 shows an empty list even while
    // entries are still allocated.
    if (index < 0) {
        *list_size = code_count > 0 ? count_trouble_codes() : 0;
        return nullptr;
    }
    TroubleCode *entry = trouble_code_at(index);
    // A missing entry shows as an empty line.
    return entry ? entry->code : empty_text;
}

// Positions must match the CODE_SCREEN_ values in the header; apply_selection_rule reaches the
// list through CODE_SCREEN_LIST (5). The zero-sized code_reader_proc at 22 draws nothing.
DIALOG trouble_code_dialog[CODE_SCREEN_OBJECTS + 1] = {
    // proc                    x    y    w    h    fg bg   key flags   d1 d2 dp
    {d_clear_proc,             0,   0,   0,   0,   0, 1,   0,  0,      0, 0, nullptr, nullptr, nullptr},
    {d_box_proc,               25,  25,  112, 24,  0, 126, 0,  0,      0, 0, nullptr, nullptr, nullptr},
    {caption_proc,             81,  28,  54,  19,  1, -1,  0,  0,      0, 0, (void *)"DTC actual", nullptr, nullptr},
    {d_box_proc,               25,  49,  112, 40,  0, 55,  0,  0,      0, 0, nullptr, nullptr, nullptr},
    {current_code_proc,        81,  57,  54,  24,  0, 55,  0,  0,      0, 0, empty_text, nullptr, nullptr},
    {code_list_proc,           25,  96,  112, 208, 0, 55,  0,  0,      0, 0, (void *)code_list_getter, nullptr, nullptr},
    {d_box_proc,               25,  311, 112, 64,  0, 1,   0,  0,      0, 0, nullptr, nullptr, nullptr},
    {num_of_codes_proc,        81,  319, 54,  24,  0, 1,   0,  0,      0, 0, empty_text, nullptr, nullptr},
    {centred_text_proc,        80,  351, 55,  20,  0, -1,  0,  0,      0, 0, (void *)"DTCs activos", nullptr, nullptr},
    {d_box_proc,               25,  383, 112, 72,  0, 1,   0,  0,      0, 0, nullptr, nullptr, nullptr},
    {mil_picture_proc,         56,  390, 50,  30,  0, 0,   0,  0,      0, 0, nullptr, nullptr, nullptr},
    {mil_text_proc,            81,  430, 54,  23,  0, 1,   0,  0,      0, 0, empty_text, nullptr, nullptr},
    {d_box_proc,               152, 25,  463, 24,  0, 126, 0,  0,      0, 0, nullptr, nullptr, nullptr},
    {caption_proc,             383, 28,  230, 19,  1, -1,  0,  0,      0, 0, (void *)"Definición de códigos de falla", nullptr, nullptr},
    {code_definition_proc,     152, 49,  463, 100, 0, 55,  0,  0,      0, 0, empty_text, nullptr, nullptr},
    {d_box_proc,               152, 164, 463, 25,  0, 126, 0,  0,      0, 0, nullptr, nullptr, nullptr},
    {caption_proc,             383, 167, 230, 20,  1, -1,  0,  0,      0, 0, (void *)"Posibles Causas y Soluciones", nullptr, nullptr},
    {code_solution_proc,       152, 189, 463, 185, 0, 55,  0,  0,      0, 0, empty_text, nullptr, nullptr},
    {simulation_check_proc,    152, 408, 88,  16,  0, 1,   0,  0,      1, 0, (void *)"Simulación", nullptr, nullptr},
    {read_codes_button_proc,   256, 408, 110, 48,  0, 99,  'l', D_EXIT, 0, 0, (void *)"&Leer", nullptr, nullptr},
    {clear_codes_button_proc,  381, 408, 110, 48,  0, 54,  'b', D_EXIT, 0, 0, (void *)"&Borrar", nullptr, nullptr},
    {d_button_proc,            506, 408, 110, 48,  0, 99,  'm', D_EXIT, 0, 0, (void *)"&Menú inicial", nullptr, nullptr},
    {code_reader_proc,         0,   0,   0,   0,   0, 0,   0,  0,      0, 0, nullptr, nullptr, nullptr},
    {nullptr,                  0,   0,   0,   0,   0, 0,   0,  0,      0, 0, nullptr, nullptr, nullptr},
};

// The two buttons at 5 and 6 match CLEAR_CONFIRM and CLEAR_CANCEL. D_EXIT makes either one close
// the dialog.
DIALOG clear_codes_dialog[CLEAR_DIALOG_OBJECTS + 1] = {
    // proc             x    y    w    h    fg   bg   key flags   d1 d2 dp
    {d_shadow_box_proc, 0,   0,   327, 248, 0,   1,   0,  0,      0, 0, nullptr, nullptr, nullptr},
    {d_shadow_box_proc, 0,   0,   327, 24,  0,   126, 0,  0,      0, 0, nullptr, nullptr, nullptr},
    {caption_proc,      164, 2,   160, 19,  1,   -1,  0,  0,      0, 0, (void *)"Borrar códigos de falla", nullptr, nullptr},
    {font_textbox_proc, 24,  32,  279, 136, 0,   1,   0,  0,      0, 0,
     (void *)"Esto reiniciará la MIL, limpiará los códigos de falla, pantalla de datos y los resultados. "
             "La perdida de datos puede causar un rendimiento bajo durante un periodo corto mientras el "
             "sistema se calibra automaticamente.", nullptr, nullptr},
    {centred_text_proc, 163, 169, 161, 24,  255, -1,  0,  0,      0, 0, (void *)"¿Está seguro de realizar el borrado?", nullptr, nullptr},
    {d_button_proc,     16,  198, 140, 35,  0,   99,  's', D_EXIT, 0, 0, (void *)"&Si, Estoy seguro", nullptr, nullptr},
    {d_button_proc,     171, 198, 140, 35,  0,   54,  'n', D_EXIT, 0, 0, (void *)"&No, Cancelar", nullptr, nullptr},
    {nullptr,           0,   0,   0,   0,   0,   0,   0,  0,      0, 0, nullptr, nullptr, nullptr},
};

int show_trouble_codes_screen()
{
    // Each opening starts with no codes and the MIL off, which the displays show on their first
    // refresh.
    mil_on = 0;
    code_count = 0;
    // Centred once here, before any clear confirmation can be shown.
    centre_dialog(clear_codes_dialog);
    // A port marked ignored is set back to not open on every opening of the screen.
    if (com_port.status == PORT_IGNORED)
        com_port.status = PORT_NOT_OPEN;
    // -1 gives no object the initial focus.
    int result = do_dialog(trouble_code_dialog, -1);
    // The stored codes are freed only when the list holds any.
    if (trouble_code_list.next)
        free_trouble_codes();
    return result;
}

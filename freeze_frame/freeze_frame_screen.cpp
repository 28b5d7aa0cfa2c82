// The freeze-frame screen: the port state, the unit shown, the code that
// stored its frame with its definition, nine rows of the frame's values a
// page, and the buttons. The reader (frame_reader.h) does the talking; the
// objects here only show what it found.
#include "freeze_frame/freeze_frame_screen.h"

#include <cstdio>
#include <cstring>

#include "freeze_frame/frame_reader.h"
#include "link/serial_port.h"
#include "live_data/sensor_screen.h"
#include "shell/idle_wake.h"
#include "shell/resources.h"
#include "shell/termination.h"
#include "shell/widgets.h"
#include "trouble_codes/code_list.h"
#include "trouble_codes/trouble_code_screen.h"

int frame_page = 0;
int frame_shown_unit = 0;

namespace {

const int UNIT_TEXT_SIZE = 48;
const int PAGE_NUMBER_SIZE = 64;

const char NO_FRAME_TEXT[] = "El vehículo no tiene cuadro congelado guardado.";
const char READING_TEXT[] = "Leyendo el cuadro congelado...";

// The table rows shown for the unit on screen.
int shown_rows[256];
int shown_row_count = 0;

char heading[8 + CODE_FIELD_SIZE];
char definition_code[FRAME_CODE_SIZE]; // the code whose definition `heading` holds

// "&Menú inicial" or Escape came while a read was under way: the screen
// closes once the reader has put the chip back as it found it.
bool closing = false;

// Passes the message on to `next`; after MSG_END gives the object's text back.
int with_own_text(int (*next)(int, DIALOG *, int), int msg, DIALOG *d, int c)
{
    int result = next(msg, d, c);
    if (msg == MSG_END) {
        free_dialog_text(static_cast<char *>(d->dp));
        d->dp = nullptr;
    }
    return result;
}

void fill_object(const DIALOG *d)
{
    rectfill(gui_get_screen(), d->x, d->y, d->x + d->w - 1, d->y + d->h - 1, d->bg);
}

int page_count()
{
    const int pages = (shown_row_count + FRAME_ROWS_PER_PAGE - 1) / FRAME_ROWS_PER_PAGE;
    return pages > 0 ? pages : 1;
}

// The code's definition from codes.dat, or the manufacturer text; read once
// per code shown.
void write_heading(const char *code)
{
    if (std::strcmp(code, definition_code) == 0)
        return;
    std::snprintf(definition_code, sizeof definition_code, "%s", code);
    char definition[CODE_FIELD_SIZE];
    if (!look_up_code_definition(code, definition, sizeof definition))
        std::snprintf(definition, sizeof definition, "%s", manufacturer_code_text);
    std::snprintf(heading, sizeof heading, "%s %s", code, definition);
}

// Takes in what the reader found: the unit shown, its rows, the page.
void show_what_was_read()
{
    const int units = frame_unit_count();
    if (frame_shown_unit >= units)
        frame_shown_unit = 0;
    shown_row_count = 0;
    const FrameUnit *unit = frame_unit(frame_shown_unit);
    if (unit != nullptr) {
        for (int row = 0; sensor_table[row].formula; row++)
            if (pid_supported(unit->supported, sensor_pid(&sensor_table[row])))
                shown_rows[shown_row_count++] = row;
        write_heading(unit->code);
    }
    if (frame_page >= page_count())
        frame_page = page_count() - 1;
    broadcast_dialog_message(MSG_FRAME_CHANGED, 0);
}

bool reading()
{
    return frame_reader_status().reading;
}

int frame_request_due()
{
    return active_dialog == frame_dialog && frame_reader_request_due() ? -1 : 0;
}

// Starts closing the screen; true when it may close at once.
bool close_now()
{
    if (!reading() || termination_requested)
        return true;
    frame_reader_finish();
    closing = true;
    return false;
}

} // namespace

int frame_row_count()
{
    return shown_row_count;
}

int frame_row_at(int index)
{
    return index >= 0 && index < shown_row_count ? shown_rows[index] : -1;
}

const char *frame_heading()
{
    if (frame_unit_count() > 0)
        return heading;
    const FrameReaderStatus status = frame_reader_status();
    if (status.codes_read)
        return NO_FRAME_TEXT;
    return status.reading ? READING_TEXT : "";
}

// ---- Objects -------------------------------------------------------------------

// Invisible: gives the reader its idle steps and closes the screen once a
// read cut short has ended.
int frame_reader_proc(int msg, DIALOG *d, int c)
{
    (void)d;
    (void)c;
    switch (msg) {
    case MSG_START:
        closing = false;
        frame_reader_open();
        frame_reader_start();
        break;
    case MSG_IDLE:
        if (frame_reader_step())
            show_what_was_read();
        if (closing && !reading())
            return D_CLOSE;
        break;
    case MSG_END:
        frame_reader_let_go();
        break;
    }
    return D_O_K;
}

// Page Up and Page Down press "&Anterior" and "&Sig."; Escape during a read
// closes the screen as "&Menú inicial" does.
int frame_keyboard_proc(int msg, DIALOG *d, int c)
{
    if (msg != MSG_XCHAR)
        return D_O_K;
    if (c >> 8 == KEY_ESC)
        return close_now() ? D_O_K : D_USED_CHAR;
    return sensor_keyboard_proc(msg, d, c);
}

int frame_port_status_proc(int msg, DIALOG *d, int c)
{
    const bool responding = frame_reader_status().responding;
    switch (msg) {
    case MSG_START:
        d->dp = allocate_dialog_text(PORT_STATUS_SIZE,
                                     "Memoria insuficiente para el control del estado del puerto");
        d->d1 = -1;
        d->d2 = -1;
        object_message(d, MSG_IDLE, 0);
        break;
    case MSG_IDLE:
        if (update_port_status_text(d, responding))
            return D_REDRAWME;
        break;
    case MSG_DRAW:
        draw_port_status(d, responding);
        break;
    }
    return with_own_text(d_text_proc, msg, d, c);
}

int frame_read_button_proc(int msg, DIALOG *d, int c)
{
    int result = d_button_proc(msg, d, c);
    if (result != D_CLOSE)
        return result;
    if (!reading() && !closing) {
        frame_reader_start();
        show_what_was_read();
    }
    return D_REDRAWME;
}

// "7E8 (1 de 2)": the unit shown and how many stored a frame.
int frame_unit_text_proc(int msg, DIALOG *d, int c)
{
    switch (msg) {
    case MSG_START:
        d->dp = allocate_dialog_text(UNIT_TEXT_SIZE,
                                     "Memoria insuficiente para el control de la unidad");
        // fall through
    case MSG_FRAME_CHANGED: {
        const FrameUnit *unit = frame_unit(frame_shown_unit);
        char *text = static_cast<char *>(d->dp);
        if (unit)
            std::snprintf(text, UNIT_TEXT_SIZE, "%s (%i de %i)", unit->unit, frame_shown_unit + 1,
                          frame_unit_count());
        else
            text[0] = '\0';
        d->flags |= D_DIRTY;
        return D_O_K;
    }
    case MSG_DRAW:
        fill_object(d);
        break;
    }
    return with_own_text(d_text_proc, msg, d, c);
}

// The code and its definition, the no-frame line, or nothing; word-wrapped.
int frame_heading_proc(int msg, DIALOG *d, int c)
{
    if (msg == MSG_START || msg == MSG_FRAME_CHANGED) {
        const char *text = frame_heading();
        if (d->dp != text || msg == MSG_START)
            d->d2 = 0; // a new text is shown from its first line
        d->dp = const_cast<char *>(text);
        d->flags |= D_DIRTY;
        if (msg == MSG_FRAME_CHANGED)
            return D_O_K;
    }
    return d_textbox_proc(msg, d, c);
}

// Row d1 of the page: the sensor's caption and the frame's value.
int frame_row_proc(int msg, DIALOG *d, int c)
{
    (void)c;
    if (msg == MSG_FRAME_CHANGED) {
        d->flags |= D_DIRTY;
    } else if (msg == MSG_DRAW) {
        fill_object(d);
        const int row = frame_row_at(frame_page * FRAME_ROWS_PER_PAGE + d->d1);
        const FrameUnit *unit = frame_unit(frame_shown_unit);
        if (row < 0 || unit == nullptr)
            return D_O_K;
        const SensorEntry *entry = &sensor_table[row];
        char value[SENSOR_VALUE_TEXT_SIZE];
        format_frame_value(unit->answers[sensor_pid(entry)], entry, value, sizeof value);
        BITMAP *s = gui_get_screen();
        const int label_right = d->x + 245;
        gui_textout_ex(s, entry->label, label_right - gui_strlen(entry->label), d->y, d->fg, d->bg,
                       FALSE);
        gui_textout_ex(s, value, d->x + 253, d->y, d->fg, d->bg, FALSE);
    }
    return D_O_K;
}

// "&Unidad": the next unit that stored a frame.
int frame_unit_button_proc(int msg, DIALOG *d, int c)
{
    if (msg == MSG_START || msg == MSG_FRAME_CHANGED) {
        if (frame_unit_count() > 1) {
            d->flags &= ~D_DISABLED;
            d->bg = COLOUR_BUTTON_2;
        } else {
            d->flags |= D_DISABLED;
            d->bg = COLOUR_BODY;
        }
        d->flags |= D_DIRTY;
        if (msg == MSG_FRAME_CHANGED)
            return D_O_K;
    }
    int result = d_button_proc(msg, d, c);
    if (result != D_CLOSE)
        return result;
    if (frame_unit_count() > 0) {
        frame_shown_unit = (frame_shown_unit + 1) % frame_unit_count();
        frame_page = 0;
        show_what_was_read();
    }
    return D_REDRAWME;
}

int frame_menu_button_proc(int msg, DIALOG *d, int c)
{
    int result = d_button_proc(msg, d, c);
    if (result != D_CLOSE)
        return result;
    return close_now() ? D_CLOSE : D_REDRAWME;
}

// "&Anterior" (d1 = -1) and "&Sig." (d1 = 1).
int frame_page_button_proc(int msg, DIALOG *d, int c)
{
    if (msg == MSG_START || msg == MSG_FRAME_CHANGED) {
        const bool at_end = d->d1 < 0 ? frame_page <= 0 : frame_page >= page_count() - 1;
        if (at_end)
            d->flags |= D_DISABLED;
        else
            d->flags &= ~D_DISABLED;
        d->flags |= D_DIRTY;
        if (msg == MSG_FRAME_CHANGED)
            return D_O_K;
    }
    int result = d_button_proc(msg, d, c);
    if (result != D_CLOSE)
        return result;
    int page = frame_page + d->d1;
    if (page >= 0 && page < page_count()) {
        frame_page = page;
        broadcast_dialog_message(MSG_FRAME_CHANGED, 0);
    }
    return D_REDRAWME;
}

int frame_page_number_proc(int msg, DIALOG *d, int c)
{
    switch (msg) {
    case MSG_START:
        d->dp = allocate_dialog_text(PAGE_NUMBER_SIZE,
                                     "Memoria insuficiente para el control de numero de página");
        // fall through
    case MSG_FRAME_CHANGED:
        std::snprintf(static_cast<char *>(d->dp), PAGE_NUMBER_SIZE, "%i of %i", frame_page + 1,
                      page_count());
        d->flags |= D_DIRTY;
        return D_O_K;
    case MSG_DRAW:
        rectfill(gui_get_screen(), d->x - d->w, d->y, d->x + d->w - 1, d->y + d->h - 1, d->bg);
        break;
    }
    return with_own_text(centred_text_proc, msg, d, c);
}

// Rows k = 0 to 8: a frame box (10 + 2k) and the row (11 + 2k), 31 pixels apart.
#define FRAME_ROW(k)                                                                              \
    {d_box_proc, 40, 130 + 31 * (k), 560, 28, 0, 55, 0, 0, 0, 0, nullptr, nullptr, nullptr},      \
    {frame_row_proc, 95, 134 + 31 * (k), 504, 22, 0, 55, 0, 0, (k), 0, nullptr, nullptr, nullptr}

DIALOG frame_dialog[] = {
    // proc                   x    y    w    h   fg  bg  key  flags   d1  d2 dp
    {d_clear_proc,            0,   0,   0,   0,  0,  1,  0,   0,      0,  0, nullptr, nullptr, nullptr},
    {frame_keyboard_proc,     0,   0,   0,   0,  0,  0,  0,   0,      0,  0, nullptr, nullptr, nullptr},
    {frame_reader_proc,       0,   0,   0,   0,  0,  0,  0,   0,      0,  0, nullptr, nullptr, nullptr},
    {d_shadow_box_proc,       40,  20,  560, 56, 0,  55, 0,   0,      0,  0, nullptr, nullptr, nullptr},
    {d_rtext_proc,            50,  25,  96,  20, 0,  -1, 0,   0,      0,  0, const_cast<char *>("Puerto:"), nullptr, nullptr},
    {frame_port_status_proc,  180, 25,  300, 20, 0,  55, 0,   0,      0,  0, nullptr, nullptr, nullptr},
    {frame_read_button_proc,  490, 28,  100, 40, 0,  99, 'l', D_EXIT, 0,  0, const_cast<char *>("&Leer"), nullptr, nullptr},
    {d_rtext_proc,            50,  51,  96,  20, 0,  -1, 0,   0,      0,  0, const_cast<char *>("Unidad:"), nullptr, nullptr},
    {frame_unit_text_proc,    160, 51,  320, 20, 0,  55, 0,   0,      0,  0, nullptr, nullptr, nullptr},
    {frame_heading_proc,      40,  84,  560, 42, 0,  55, 0,   0,      0,  0, nullptr, nullptr, nullptr},
    FRAME_ROW(0), FRAME_ROW(1), FRAME_ROW(2), FRAME_ROW(3), FRAME_ROW(4),
    FRAME_ROW(5), FRAME_ROW(6), FRAME_ROW(7), FRAME_ROW(8),
    {frame_unit_button_proc,  40,  420, 100, 40, 0,  54, 'u', D_EXIT, 0,  0, const_cast<char *>("&Unidad"), nullptr, nullptr},
    {d_shadow_box_proc,       260, 420, 230, 40, 0,  55, 0,   0,      0,  0, nullptr, nullptr, nullptr},
    {frame_menu_button_proc,  500, 420, 100, 40, 0,  54, 'm', D_EXIT, 0,  0, const_cast<char *>("&Menú inicial"), nullptr, nullptr},
    {centred_text_proc,       300, 422, 38,  20, 0,  -1, 0,   0,      0,  0, const_cast<char *>("Página"), nullptr, nullptr},
    {frame_page_button_proc,  340, 425, 75,  30, 0,  54, 'a', D_EXIT, -1, 0, const_cast<char *>("&Anterior"), nullptr, nullptr},
    {frame_page_button_proc,  425, 425, 55,  30, 0,  99, 's', D_EXIT, 1,  0, const_cast<char *>("&Sig."), nullptr, nullptr},
    {frame_page_number_proc,  300, 440, 36,  18, 0,  55, 0,   0,      0,  0, nullptr, nullptr, nullptr},
    {nullptr,                 0,   0,   0,   0,  0,  0,  0,   0,      0,  0, nullptr, nullptr, nullptr},
};

#undef FRAME_ROW

void show_freeze_frame_screen()
{
    frame_page = 0;
    frame_shown_unit = 0;
    shown_row_count = 0;
    definition_code[0] = '\0';
    idle_work_due = frame_request_due;
    do_dialog(frame_dialog, -1);
    idle_work_due = nullptr;
}

// The sensor data screen: nine rows of the sensor table at a time, each with
// an ON/OFF button, polled one request at a time by the rows themselves, with
// the port state, the measured refresh rates and the page controls.
#include "live_data/sensor_screen.h"

#include <cstdio>
#include <cstring>

#include <strings.h>

#include "live_data/sensor_poller.h"
#include "link/serial_port.h"
#include "settings/options.h"
#include "settings/options_dialog.h"
#include "shell/chip_reset.h"
#include "shell/idle_wake.h"
#include "shell/resources.h"
#include "shell/shell.h"
#include "shell/widgets.h"

// Number of table rows before the terminating row with a null formula; show_sensor_data_screen
// recounts it on each entry. page_count and assign_sensor_rows read it.
int sensor_count = 0;
int current_page = 0;
// Starts at -1 (set), so the first idle message a row object gets resets the chip.
// chip_reset_button_proc sets it again later, and sensor_row_proc clears it.
int chip_reset_requested = -1;

namespace {

// Sizes of the text buffers each object allocates at MSG_START. TOGGLE_CAPTION_SIZE is 4 so that
// "OFF" and its terminator fit.
const int RATE_TEXT_SIZE = 64;
const int TOGGLE_CAPTION_SIZE = 4;
const int TOGGLE_ALL_CAPTION_SIZE = 64;
const int PAGE_NUMBER_SIZE = 64;

const char NOT_AVAILABLE[] = "N/A";
const char NOT_MONITORED[] = "sin monitorear";

// Frees the object's allocated text and puts `static_text` in dp. With the default null, the next
// MSG_START has to allocate again before the text is used.
void free_text(DIALOG *d, void *static_text = nullptr)
{
    free_dialog_text(static_cast<char *>(d->dp));
    d->dp = static_text;
}

// Passes the message on to `next`; after MSG_END gives the object's text back.
int pass_on(int (*next)(int, DIALOG *, int), int msg, DIALOG *d, int c)
{
    int result = next(msg, d, c);
    if (msg == MSG_END)
        free_text(d);
    return result;
}

// Clears the object's whole rectangle with its background colour, so shorter new text leaves no
// remains of the old.
void fill_object(const DIALOG *d)
{
    rectfill(gui_get_screen(), d->x, d->y, d->x + d->w - 1, d->y + d->h - 1, d->bg);
}

void set_text(DIALOG *d, int size, const char *text)
{
    std::snprintf(static_cast<char *>(d->dp), size, "%s", text);
}

SensorEntry *row_entry(const DIALOG *d)
{
    return static_cast<SensorEntry *>(d->dp3);
}

void set_value_text(SensorEntry *entry, const char *text)
{
    std::snprintf(entry->value_text, sizeof entry->value_text, "%s", text);
}

// Rounds up. The 72 rows of sensor_table give (72 + 8) / 9 = 8 pages, so last_page is 7.
int page_count()
{
    return (sensor_count + ROWS_PER_PAGE - 1) / ROWS_PER_PAGE;
}

int last_page()
{
    return page_count() - 1;
}

// ---- Row procedure helpers ------------------------------------------------------

// Marks a flip when the row's switched-off state disagrees with its sensor.
void note_pending_flip(DIALOG *d)
{
    // A row object is off when D_DISABLED is set. A table entry counts as on for any nonzero
    // `enabled`. On a mismatch, d2 asks the next MSG_DRAW to broadcast a flip for this position,
    // which also moves the row's ON/OFF button.
    const bool off = (d->flags & D_DISABLED) != 0;
    const SensorEntry *entry = row_entry(d);
    if ((entry->enabled != 0 && off) || (entry->enabled == 0 && !off))
        d->d2 = 1;
    d->flags |= D_DIRTY;
}

void draw_row(DIALOG *d)
{
    fill_object(d);
    const SensorEntry *entry = row_entry(d);
    if (entry == nullptr)
        return;
    // The label is right-aligned to end 245 pixels into the row, and the value text starts 8
    // pixels further right. Off rows draw their value in the mid grey.
    const int label_right = d->x + 245;
    BITMAP *s = gui_get_screen();
    gui_textout_ex(s, entry->label, label_right - gui_strlen(entry->label), d->y, d->fg, d->bg,
                   FALSE);
    const int value_fg = (d->flags & D_DISABLED) ? gui_mg_color : d->fg;
    gui_textout_ex(s, entry->value_text, d->x + 253, d->y, value_fg, d->bg, FALSE);
}

int toggle_row(DIALOG *d, int c)
{
    const bool off = (d->flags & D_DISABLED) != 0;
    // Flips on its own position, on "all off" while on, or on "all on" while off. Any other
    // message returns -1 so the caller falls through to its shared tail.
    const bool flips = c == d->d1 || (c == TOGGLE_ALL_OFF && !off) || (c == TOGGLE_ALL_ON && off);
    if (!flips)
        return -1;
    SensorEntry *entry = row_entry(d);
    if (off) {
        d->flags &= ~D_DISABLED;
        // Switched on: the entry is marked -1 and shows N/A until the poller fills in a value.
        entry->enabled = -1;
        rows_off_count--;
        set_value_text(entry, NOT_AVAILABLE);
    } else {
        d->flags |= D_DISABLED;
        set_value_text(entry, NOT_MONITORED);
        entry->enabled = 0;
        rows_off_count++;
        // Once every row on the page is off, the poller is told, since no row is left to take a
        // turn.
        if (rows_off_count == rows_on_page)
            sensor_poll_all_rows_off();
    }
    d->flags |= D_DIRTY;
    return D_REDRAWME;
}

void set_caption(DIALOG *d, int size, const char *caption, int background)
{
    set_text(d, size, caption);
    d->bg = background;
}

} // namespace

// ---- Rows ----------------------------------------------------------------------

int sensor_row_proc(int msg, DIALOG *d, int c)
{
    // Any row object can take the pending chip reset on its idle message. The poller is released
    // before the reset, and the flag is cleared so the reset happens once.
    if (msg == MSG_IDLE && chip_reset_requested) {
        chip_reset_requested = 0;
        sensor_poll_let_go();
        reset_interface_chip();
        return D_O_K;
    }
    // Rows past the end of the table (null dp3) ignore everything except drawing, which clears
    // their rectangle.
    if (row_entry(d) == nullptr && msg != MSG_DRAW)
        return D_O_K;

    switch (msg) {
    case MSG_START:
        // Only row position 0 opens the poller and reports page changes, so each happens once per
        // event rather than once per row.
        if (d->d1 == 0)
            sensor_poll_open();
        // Every row starts as on, and note_pending_flip then schedules a flip for each sensor
        // stored as off.
        d->flags &= ~D_DISABLED;
        d->d2 = 0;
        [[fallthrough]];
    case MSG_PAGE_CHANGED:
        if (d->d1 == 0)
            sensor_poll_page_changed();
        note_pending_flip(d);
        break;
    case MSG_END:
        // The last row with a sensor releases the poller. A page with no sensors has no such row.
        if (d->d1 == rows_on_page - 1)
            sensor_poll_let_go();
        d->dp3 = nullptr;
        break;
    case MSG_DRAW:
        if (d->d2) {
            d->d2 = 0;
            broadcast_dialog_message(MSG_TOGGLE_SENSOR, d->d1);
        }
        draw_row(d);
        if (row_entry(d) == nullptr)
            return D_O_K;
        break;
    case MSG_IDLE:
        // Only the row whose position matches the poller's current turn hands over its entry and
        // its off state.
        if (d->d1 == sensor_poll_status().row) {
            int result = sensor_poll_turn(row_entry(d), (d->flags & D_DISABLED) != 0);
            if (result != D_O_K) {
                // One answer may bring the values of several rows.
                for (DIALOG *row = sensor_dialog; row->proc != nullptr; row++)
                    if (row->proc == sensor_row_proc && row != d)
                        row->flags |= D_DIRTY;
                return result;
            }
        }
        break;
    case MSG_TOGGLE_SENSOR: {
        int result = toggle_row(d, c);
        if (result >= 0)
            return result;
        break;
    }
    default:
        break;
    }
    // Keeps the "not monitored" text on off rows, whatever text the message handling above left
    // behind.
    if (row_entry(d) != nullptr && (d->flags & D_DISABLED))
        set_value_text(row_entry(d), NOT_MONITORED);
    return D_O_K;
}

// Used as the dialog loop's idle_work_due hook: -1 means work is due now. It answers 0 whenever
// another dialog, such as the options dialog, is running.
int sensor_request_due()
{
    if (active_dialog != sensor_dialog)
        return 0;
    if (chip_reset_requested)
        return -1;
    return sensor_poll_request_due() ? -1 : 0;
}

// ---- Screen objects -------------------------------------------------------------

int sensor_keyboard_proc(int msg, DIALOG *d, int c)
{
    (void)d;
    if (msg != MSG_XCHAR)
        return D_O_K;
    // PgUp and PgDn are turned into the 'a' and 's' shortcut keys of the "&Anterior" and "&Sig."
    // page buttons.
    switch (c >> 8) {
    case KEY_PGUP:
        simulate_keypress((KEY_A << 8) | 'a');
        return D_USED_CHAR;
    case KEY_PGDN:
        simulate_keypress((KEY_S << 8) | 's');
        return D_USED_CHAR;
    default:
        return D_O_K;
    }
}

int port_status_proc(int msg, DIALOG *d, int c)
{
    switch (msg) {
    case MSG_START:
        // The failure text is the message given when allocation fails.
        d->dp = allocate_dialog_text(PORT_STATUS_SIZE,
                              "Memoria insuficiente para el control del estado del sensor");
        // d1 takes the current responding state and d2 is set to -1. The MSG_IDLE sent at once
        // fills in the text before the first draw.
        d->d1 = sensor_poll_status().device_responding;
        d->d2 = -1;
        object_message(d, MSG_IDLE, 0);
        break;
    case MSG_IDLE:
        // When update_port_status_text reports a change, the object redraws itself.
        if (update_port_status_text(d, sensor_poll_status().device_responding))
            return D_REDRAWME;
        break;
    case MSG_DRAW:
        draw_port_status(d, sensor_poll_status().device_responding);
        break;
    default:
        break;
    }
    return pass_on(d_text_proc, msg, d, c);
}

int chip_reset_button_proc(int msg, DIALOG *d, int c)
{
    int result = d_button_proc(msg, d, c);
    // The click only raises the request, which the next row idle message carries out. Returning
    // D_REDRAWME instead of D_CLOSE keeps the screen open.
    if (result == D_CLOSE) {
        chip_reset_requested = -1;
        return D_REDRAWME;
    }
    return result;
}

// Shared by both rate objects. The text reads "name: N/A" until the poller broadcasts
// MSG_RATES_UPDATED, then for example "Promedio: 12.50Hz" with two decimals.
static int rate_proc(int msg, DIALOG *d, int c, const char *name, float (*rate)(),
                     const char *failure)
{
    char text[RATE_TEXT_SIZE];
    switch (msg) {
    case MSG_START:
        d->dp = allocate_dialog_text(RATE_TEXT_SIZE, failure);
        std::snprintf(text, sizeof text, "%s: N/A", name);
        set_text(d, RATE_TEXT_SIZE, text);
        break;
    case MSG_RATES_UPDATED:
        std::snprintf(text, sizeof text, "%s: %.2fHz", name, rate());
        set_text(d, RATE_TEXT_SIZE, text);
        d->flags |= D_DIRTY;
        break;
    case MSG_DRAW:
        fill_object(d);
        break;
    default:
        break;
    }
    return pass_on(d_text_proc, msg, d, c);
}

int instant_rate_proc(int msg, DIALOG *d, int c)
{
    return rate_proc(msg, d, c, "Instantaneo", sensor_instant_rate,
                     "Memoria insuficiente para el control de velocidad instantanea de comunicación");
}

int average_rate_proc(int msg, DIALOG *d, int c)
{
    return rate_proc(msg, d, c, "Promedio", sensor_average_rate,
                     "Memoria insuficiente para el control de refresqueo promedio");
}

// d1: the row position; d2: 1 shows "ON", 0 shows "OFF".
int sensor_toggle_proc(int msg, DIALOG *d, int c)
{
    switch (msg) {
    case MSG_START:
        d->d2 = 1;
        // The failure message is written before allocating so that it can name the button's row
        // position.
        std::snprintf(fatal_message_buffer, FATAL_MESSAGE_SIZE,
                      "Could not allocate enough memory for toggle button caption: %i", d->d1);
        d->dp = allocate_dialog_text(TOGGLE_CAPTION_SIZE, fatal_message_buffer);
        set_caption(d, TOGGLE_CAPTION_SIZE, "ON", COLOUR_BUTTON_1);
        [[fallthrough]];
    case MSG_PAGE_CHANGED:
        // Buttons at positions without a sensor on this page are disabled and blank in the body
        // colour. A button that returns to the page while showing OFF is counted again in
        // rows_off_count.
        if (d->d1 < rows_on_page) {
            if ((d->flags & D_DISABLED) && d->d2 == 0)
                rows_off_count++;
            d->flags &= ~D_DISABLED;
            if (d->d2 == 1)
                set_caption(d, TOGGLE_CAPTION_SIZE, "ON", COLOUR_BUTTON_1);
            else
                set_caption(d, TOGGLE_CAPTION_SIZE, "OFF", COLOUR_BUTTON_2);
        } else {
            d->flags |= D_DISABLED;
            set_caption(d, TOGGLE_CAPTION_SIZE, "", COLOUR_BODY);
            if (d->d2 == 0)
                rows_off_count--;
        }
        d->flags |= D_DIRTY;
        return D_O_K;
    case MSG_TOGGLE_SENSOR:
        // Uses the same selection rule as toggle_row, but judged by the caption state d2. Off-page
        // buttons pass the message on unchanged.
        if (!(d->flags & D_DISABLED) &&
            (c == d->d1 || (c == TOGGLE_ALL_OFF && d->d2 == 1) || (c == TOGGLE_ALL_ON && d->d2 == 0))) {
            if (d->d2 == 0) {
                d->d2 = 1;
                set_caption(d, TOGGLE_CAPTION_SIZE, "ON", COLOUR_BUTTON_1);
            } else {
                d->d2 = 0;
                set_caption(d, TOGGLE_CAPTION_SIZE, "OFF", COLOUR_BUTTON_2);
            }
            d->flags |= D_DIRTY;
            return D_REDRAWME;
        }
        return d_button_proc(msg, d, c);
    case MSG_END:
        free_text(d);
        return D_O_K;
    default:
        break;
    }
    // A click broadcasts the button's own position. The broadcast flips this button and the row
    // with the same d1 together, and D_O_K keeps the dialog open.
    if (d_button_proc(msg, d, c) == D_CLOSE) {
        broadcast_dialog_message(MSG_TOGGLE_SENSOR, d->d1);
        return D_O_K;
    }
    return D_O_K;
}

// d2 = 1: the next click switches every row of the page off.
int toggle_all_proc(int msg, DIALOG *d, int c)
{
    // At MSG_END this text goes back into dp, which MSG_START replaces with an allocated buffer.
    static const char static_caption[] = "&All ON";
    switch (msg) {
    case MSG_START:
        d->d2 = 1;
        d->dp = allocate_dialog_text(TOGGLE_ALL_CAPTION_SIZE,
                              "Could not allocate enough memory for toggle_all button caption");
        set_text(d, TOGGLE_ALL_CAPTION_SIZE, "All OFF");
        [[fallthrough]];
    case MSG_PAGE_CHANGED:
        // A page with no sensors disables the button. Otherwise a MSG_TOGGLE_SENSOR with argument
        // 0 recomputes the caption from the counts.
        if (rows_on_page == 0) {
            d->flags |= D_DISABLED;
            d->bg = COLOUR_BODY;
        } else {
            d->flags &= ~D_DISABLED;
            if (d->bg == COLOUR_BODY)
                d->bg = COLOUR_BUTTON_2;
            object_message(d, MSG_TOGGLE_SENSOR, 0);
        }
        d->flags |= D_DIRTY;
        return D_O_K;
    case MSG_TOGGLE_SENSOR:
        // A row position (c >= 0) changes the caption only at the extremes. With nine rows on the
        // page, zero off gives "All OFF" and nine off gives "All ON"; any mix leaves the caption
        // as it was. The all-on and all-off broadcasts set the caption directly.
        if (c == TOGGLE_ALL_ON || (c >= 0 && rows_off_count <= 0)) {
            set_caption(d, TOGGLE_ALL_CAPTION_SIZE, "All OFF", COLOUR_BUTTON_2);
            d->d2 = 1;
        } else if (c == TOGGLE_ALL_OFF || (c >= 0 && rows_off_count >= rows_on_page)) {
            set_caption(d, TOGGLE_ALL_CAPTION_SIZE, "All ON", COLOUR_BUTTON_1);
            d->d2 = 0;
        }
        d->flags |= D_DIRTY;
        return d_button_proc(msg, d, c);
    case MSG_END:
        free_text(d, const_cast<char *>(static_caption));
        return D_O_K;
    default:
        break;
    }
    if (d_button_proc(msg, d, c) == D_CLOSE) {
        // d2 chooses which broadcast to send. The button also receives that broadcast itself,
        // which sets the caption to the opposite action.
        broadcast_dialog_message(MSG_TOGGLE_SENSOR, d->d2 == 0 ? TOGGLE_ALL_ON : TOGGLE_ALL_OFF);
        return D_REDRAWME;
    }
    return D_O_K;
}

int sensor_options_button_proc(int msg, DIALOG *d, int c)
{
    int result = d_button_proc(msg, d, c);
    // The options dialog runs on top of this one. D_REDRAWME repaints the screen after it closes,
    // without closing this screen.
    if (result == D_CLOSE) {
        show_options_dialog();
        return D_REDRAWME;
    }
    return result;
}

int page_number_proc(int msg, DIALOG *d, int c)
{
    switch (msg) {
    case MSG_START:
        d->dp = allocate_dialog_text(PAGE_NUMBER_SIZE,
                              "Memoria insuficiente para el control de numero de página");
        [[fallthrough]];
    case MSG_PAGE_CHANGED:
        // Shows the page 1-based, for example "3 of 8".
        std::snprintf(static_cast<char *>(d->dp), PAGE_NUMBER_SIZE, "%i of %i", current_page + 1,
                      page_count());
        d->flags |= D_DIRTY;
        break;
    case MSG_DRAW:
        rectfill(gui_get_screen(), d->x - d->w, d->y, d->x + d->w - 1, d->y + d->h - 1, d->bg);
        break;
    default:
        break;
    }
    return pass_on(centred_text_proc, msg, d, c);
}

// d1: the step, -1 for "&Anterior", +1 for "&Sig.".
int page_button_proc(int msg, DIALOG *d, int c)
{
    if (msg == MSG_START || msg == MSG_PAGE_CHANGED) {
        // The previous button is disabled on the first page and the next button on the last page.
        const bool at_end = d->d1 < 0 ? current_page <= 0 : current_page >= last_page();
        if (at_end)
            d->flags |= D_DISABLED;
        else
            d->flags &= ~D_DISABLED;
        d->flags |= D_DIRTY;
    }
    if (d_button_proc(msg, d, c) != D_CLOSE)
        return D_O_K;
    // The page is clamped, the row objects are reassigned, and the page change is broadcast. That
    // broadcast updates the rows, the buttons, "All" and the page number.
    current_page += d->d1;
    if (current_page < 0)
        current_page = 0;
    if (current_page > last_page())
        current_page = last_page();
    assign_sensor_rows(current_page);
    broadcast_dialog_message(MSG_PAGE_CHANGED, 0);
    return D_REDRAWME;
}

// ---- The dialog -------------------------------------------------------------------

#define SENSOR_ROW(k)                                                                                 \
    {d_box_proc,         40, 87 + 36 * (k), 560, 32, 0, 55, 0, 0,      0,   0, nullptr, nullptr, nullptr}, \
    {sensor_toggle_proc, 45, 91 + 36 * (k), 45,  24, 0, 1,  0, D_EXIT, (k), 0, nullptr, nullptr, nullptr}, \
    {sensor_row_proc,    95, 94 + 36 * (k), 504, 24, 0, 55, 0, 0,      (k), 0, nullptr, nullptr, nullptr}

// Nine header objects come first. SENSOR_ROW adds a frame, a button and a value row per position,
// 36 pixels apart, for 27 objects. Eight footer objects follow, for the 44 the header counts. Both
// the toggle and the row of position k carry k in d1. "&Menu Inicial" is a plain exit button that
// ends do_dialog.
DIALOG sensor_dialog[SENSOR_DIALOG_OBJECTS + 1] = {
    // proc                      x    y   w    h   fg bg  key  flags   d1  d2 dp
    {d_clear_proc,               0,   0,  0,   0,  0, 1,  0,   0,      0,  0, nullptr, nullptr, nullptr},
    {sensor_keyboard_proc,       0,   0,  0,   0,  0, 0,  0,   0,      0,  0, nullptr, nullptr, nullptr},
    {d_shadow_box_proc,          40,  20, 560, 56, 0, 55, 0,   0,      0,  0, nullptr, nullptr, nullptr},
    {d_rtext_proc,               50,  25, 96,  20, 0, -1, 0,   0,      0,  0, (void *)"Puerto:", nullptr, nullptr},
    {port_status_proc,           180, 25, 300, 20, 0, 55, 0,   0,      0,  0, nullptr, nullptr, nullptr},
    {chip_reset_button_proc,     490, 28, 100, 40, 0, 99, 'r', D_EXIT, 0,  0, (void *)"Chip &Reset", nullptr, nullptr},
    {d_rtext_proc,               50,  51, 96,  20, 0, -1, 0,   0,      0,  0, (void *)"Ref. vel.:", nullptr, nullptr},
    {instant_rate_proc,          160, 51, 175, 20, 0, 55, 0,   0,      0,  0, nullptr, nullptr, nullptr},
    {average_rate_proc,          335, 51, 150, 20, 0, 55, 0,   0,      0,  0, nullptr, nullptr, nullptr},
    SENSOR_ROW(0), SENSOR_ROW(1), SENSOR_ROW(2),
    SENSOR_ROW(3), SENSOR_ROW(4), SENSOR_ROW(5),
    SENSOR_ROW(6), SENSOR_ROW(7), SENSOR_ROW(8),
    {toggle_all_proc,            40,  420, 100, 40, 0, 54, 'e', D_EXIT, 0,  0, (void *)"&All ON", nullptr, nullptr},
    {sensor_options_button_proc, 150, 420, 100, 40, 0, 99, 'o', D_EXIT, 0,  0, (void *)"&Opciones", nullptr, nullptr},
    {d_shadow_box_proc,          260, 420, 230, 40, 0, 55, 0,   0,      0,  0, nullptr, nullptr, nullptr},
    {d_button_proc,              500, 420, 100, 40, 0, 54, 'm', D_EXIT, 0,  0, (void *)"&Menu Inicial", nullptr, nullptr},
    {centred_text_proc,          300, 422, 38,  20, 0, -1, 0,   0,      0,  0, (void *)"Página", nullptr, nullptr},
    {page_button_proc,           340, 425, 75,  30, 0, 54, 'a', D_EXIT, -1, 0, (void *)"&Anterior", nullptr, nullptr},
    {page_button_proc,           425, 425, 55,  30, 0, 99, 's', D_EXIT, 1,  0, (void *)"&Sig.", nullptr, nullptr},
    {page_number_proc,           300, 440, 36,  18, 0, 55, 0,   0,      0,  0, nullptr, nullptr, nullptr},
    {nullptr,                    0,   0,   0,   0,  0, 0,  0,   0,      0,  0, nullptr, nullptr, nullptr},
};

#undef SENSOR_ROW

void assign_sensor_rows(int page)
{
    int k = 0;
    int given = 0;
    SensorEntry *rows[ROWS_PER_PAGE] = {};
    // Row objects are found by their proc, in array order, so k is the row position 0 to 8. Page
    // 1, for example, shows table rows 9 to 17.
    for (DIALOG *d = sensor_dialog; d->proc != nullptr; d++) {
        if (d->proc != sensor_row_proc)
            continue;
        const int row = page * ROWS_PER_PAGE + k;
        if (row < sensor_count) {
            SensorEntry *entry = &sensor_table[row];
            // Every row newly put on the page starts at N/A until it is polled.
            set_value_text(entry, NOT_AVAILABLE);
            d->dp3 = entry;
            rows[given++] = entry;
        } else {
            d->dp3 = nullptr;
            // Rows with no sensor are marked dirty so that their old text is cleared.
            d->flags |= D_DIRTY;
        }
        k++;
    }
    // rows_on_page is the count of sensors on the page. The poller gets the same entries in
    // position order.
    rows_on_page = given;
    sensor_poll_set_rows(rows, given);
}

void load_sensor_states()
{
    // The table index is the key of each stored state, so row order must stay fixed.
    for (int i = 0; sensor_table[i].formula != nullptr; i++)
        sensor_table[i].enabled = stored_sensor_state(i);
}

void save_sensor_states()
{
    for (int i = 0; sensor_table[i].formula != nullptr; i++)
        store_sensor_state(i, sensor_table[i].enabled);
}

void show_sensor_data_screen()
{
    sensor_count = 0;
    while (sensor_table[sensor_count].formula != nullptr)
        sensor_count++;
    current_page = 0;
    // A new visit resets the chip on its first idle message.
    chip_reset_requested = -1;
    load_sensor_states();
    assign_sensor_rows(current_page);

    // The idle hook is installed only while this dialog runs. The -1 passed to do_dialog gives no
    // object the initial focus.
    idle_work_due = sensor_request_due;
    do_dialog(sensor_dialog, -1);
    idle_work_due = nullptr;

    save_sensor_states();
    // Written now, so that the states survive whatever happens later in the run.
    flush_options_file();
}

// The test-result screens: thin dialog procedures over the reader
// (result_reader.h) and the lines built from its results (result_lines.h).
//
// Every display takes its content on MSG_RESULTS_CHANGED, which the reader
// object broadcasts whenever a step of the reader changed what is known.
#include "test_results/test_results_screen.h"

#include <cstdio>
#include <cstring>

#include "link/serial_port.h"
#include "shell/resources.h"
#include "shell/shell.h"
#include "shell/widgets.h"
#include "test_results/result_reader.h"
#include "trouble_codes/code_list.h"
#include "trouble_codes/trouble_code_screen.h"

// Shared with the line builders through the header: after refresh_lines these are the built lines
// plus the blank LINE_NOTE lines added so that no heading ends a page, and result_line_count
// counts both.
ResultLine result_lines[RESULT_MAX_LINES];
int result_line_count = 0;
// Kept within 0 .. result_page_count() - 1 by refresh_lines and go_to_page; run_screen and each
// new read set it back to 0.
int result_page = 0;

namespace {

enum { STATUS_TEXT_SIZE = 256, PAGE_TEXT_SIZE = 40 }; // "Página N de M" for any two ints

// Left edges of the five columns within the table: the values take 93
// pixels each, room for the widest a scaling gives ("7995.270 mV", eleven
// characters of 8 pixels, and the gap), and "Resultado" fits before the
// table's edge.
constexpr int column_x[LINE_COLUMN_COUNT] = {8, 235, 328, 421, 514};
// Inset of the lines inside the table box, on each side, so the rows get the box height less twice
// this.
constexpr int TABLE_MARGIN = 3;

// A writable empty text that text objects point at when they hold no allocated text; MSG_END sets
// dp back to it after freeing, so dp never points at freed memory.
char empty_text[] = "";

// Both layouts keep the table at RESULTS_TABLE, so the running dialog's table is used; with no
// dialog running, sizes come from results_dialog's 17-row table.
DIALOG *table_object()
{
    return active_dialog != nullptr ? &active_dialog[RESULTS_TABLE] : &results_dialog[RESULTS_TABLE];
}

// A heading (with the column titles under it) never ends a page: blank
// lines move it to the top of the next.
void keep_headings_with_their_rows()
{
    // The lines are read from this copy because padding makes the write index run ahead of the
    // read index, which would overwrite lines not yet read.
    static ResultLine built[RESULT_MAX_LINES];
    const int rows = result_rows_per_page();
    const int count = result_line_count;
    std::memcpy(built, result_lines, sizeof(ResultLine) * count);
    int out = 0;
    // `out` counts written lines, so `out % rows` is the row on the current page where the next
    // line lands.
    for (int i = 0; i < count && out < RESULT_MAX_LINES; ++i) {
        int group = 1;
        // The group grows up to and including the first row or note after the heading. For
        // heading, column titles and row it ends at 3, and it never exceeds one page.
        while (i + group < count && group < rows && built[i + group - 1].kind != LINE_ROW &&
               built[i + group - 1].kind != LINE_NOTE)
            ++group; // the heading and column lines, and the first row after them
        const bool opens_group = built[i].kind == LINE_HEADING && group > 1;
        if (opens_group && out % rows + group > rows) {
            while (out % rows != 0 && out < RESULT_MAX_LINES) {
                // Padding is a zeroed note, whose empty first column draws as a blank line.
                std::memset(&result_lines[out], 0, sizeof result_lines[out]);
                result_lines[out++].kind = LINE_NOTE;
            }
        }
        // Once padding fills RESULT_MAX_LINES, the remaining lines are dropped.
        if (out < RESULT_MAX_LINES)
            result_lines[out++] = built[i];
    }
    result_line_count = out;
}

// The order matters. The lines are built, then padded, and only then is the page clamped, because
// the page count depends on the padded count, and a new read can shrink it below the current page.
void refresh_lines()
{
    result_line_count = build_result_lines(test_results(), result_lines, RESULT_MAX_LINES);
    keep_headings_with_their_rows();
    const int last = result_page_count() - 1;
    if (result_page > last)
        result_page = last;
    if (result_page < 0)
        result_page = 0;
}

// Draws `text` from (x, y), cut so that it ends before `right`.
void draw_cut_text(BITMAP *bmp, const char *text, int x, int y, int right, int colour)
{
    // The copy is cut to LINE_TEXT_SIZE - 1 characters; then characters are taken off the end
    // until the text ends left of `right`, possibly down to nothing.
    char shown[LINE_TEXT_SIZE];
    std::snprintf(shown, sizeof shown, "%s", text);
    int length = static_cast<int>(std::strlen(shown));
    while (length > 0 && x + text_length(font, shown) >= right)
        shown[--length] = '\0';
    textout_ex(bmp, font, shown, x, y, colour, -1);
}

// TONE_DIM and TONE_ALERT get their own colours; any other tone gets the normal text colour.
int tone_colour(LineTone tone)
{
    switch (tone) {
    case TONE_DIM:
        return COLOUR_DISABLED;
    case TONE_ALERT:
        return COLOUR_EMPHASIS;
    default:
        return COLOUR_TEXT;
    }
}

// Where column `c` of `line` must end: a column runs into the next ones
// while they are empty.
int column_end(const DIALOG *d, const ResultLine *line, int c)
{
    // Example: with the table at x 25, column 1 ends at 25 + 421 - 4 = 442 when column 2 is empty
    // and column 3 holds text. When every later column is empty, it ends at the right margin.
    for (int n = c + 1; n < LINE_COLUMN_COUNT; ++n)
        if (line->column[n][0] != '\0')
            return d->x + column_x[n] - 4;
    return d->x + d->w - TABLE_MARGIN;
}

void draw_line(BITMAP *bmp, const DIALOG *d, const ResultLine *line, int y)
{
    const int left = d->x + TABLE_MARGIN;
    const int right = d->x + d->w - TABLE_MARGIN;
    // Centres the font in the 18-pixel row; an 8-pixel font starts 5 pixels down.
    const int text_y = y + (RESULT_ROW_H - text_height(font)) / 2;
    switch (line->kind) {
    // Headings and notes draw only column 0, across the full width. A heading is a title-coloured
    // bar with background-coloured text, and a note ignores its tone.
    case LINE_HEADING:
        rectfill(bmp, left, y + 1, right - 1, y + RESULT_ROW_H - 2, COLOUR_TITLE_BAR);
        draw_cut_text(bmp, line->column[0], d->x + column_x[0], text_y, right, COLOUR_BACKGROUND);
        return;
    case LINE_NOTE:
        draw_cut_text(bmp, line->column[0], d->x + column_x[0], text_y, right, COLOUR_TEXT);
        return;
    default:
        break;
    }
    // Column titles take the title-bar colour; rows take the colour of their tone.
    const int colour = line->kind == LINE_COLUMNS ? COLOUR_TITLE_BAR : tone_colour(line->tone);
    for (int c = 0; c < LINE_COLUMN_COUNT; ++c)
        draw_cut_text(bmp, line->column[c], d->x + column_x[c], text_y, column_end(d, line, c), colour);
}

// "&Leer" is off while a read runs.
void follow_reading(DIALOG *d)
{
    const bool reading = result_reader_status().reading;
    if (reading)
        d->flags |= D_DISABLED;
    else
        d->flags &= ~D_DISABLED;
}

// The page is clamped, so Page Up on the first page stays there. The broadcast makes the table,
// the page number and both page buttons update.
void go_to_page(int page)
{
    const int last = result_page_count() - 1;
    result_page = page < 0 ? 0 : page > last ? last : page;
    broadcast_dialog_message(MSG_RESULTS_CHANGED, 0);
}

// The title becomes the caption's text, and the mode goes into the reader object's d1, which it
// reads at MSG_START. The value returned is do_dialog's, and the trouble codes left in
// trouble_code_list are freed when its next link is set.
int run_screen(DIALOG *dialog, ResultMode mode, const char *title)
{
    dialog[RESULTS_TITLE].dp = const_cast<char *>(title);
    dialog[RESULTS_READER].d1 = mode;
    result_page = 0;
    result_line_count = 0;
    const int result = do_dialog(dialog, -1);
    if (trouble_code_list.next)
        free_trouble_codes();
    return result;
}

}  // namespace

// Example: the 318-pixel table gives (318 - 6) / 18 = 17 rows and the 168-pixel one gives 9. The
// floor of 1 keeps the divisions by rows from dividing by zero.
int result_rows_per_page()
{
    const int rows = (table_object()->h - 2 * TABLE_MARGIN) / RESULT_ROW_H;
    return rows > 0 ? rows : 1;
}

// The same bound that draw_cut_text cuts at, so this is true exactly when the drawn text is not
// cut.
bool result_column_fits(const ResultLine *line, int column)
{
    const DIALOG *d = table_object();
    return d->x + column_x[column] + text_length(font, line->column[column]) < column_end(d, line, column);
}

// Rounds up: 35 lines at 17 rows give (35 + 16) / 17 = 3 pages. No lines still gives one page, so
// the last page index is never negative.
int result_page_count()
{
    const int rows = result_rows_per_page();
    const int pages = (result_line_count + rows - 1) / rows;
    return pages > 0 ? pages : 1;
}

// The status text is allocated at MSG_START and rebuilt on each read or change. Before drawing, it
// clears a band from x - w to x + w - 1 (30 to 609 here) around the centred text, so a shorter new
// text leaves none of the old.
int result_status_proc(int msg, DIALOG *d, int c)
{
    switch (msg) {
    case MSG_START:
        d->dp = allocate_dialog_text(STATUS_TEXT_SIZE, "Memoria insuficiente para el estado de los resultados");
        result_status_text(test_results(), result_reader_status().reading, static_cast<char *>(d->dp),
                           STATUS_TEXT_SIZE);
        break;
    case MSG_END:
        free_dialog_text(static_cast<char *>(d->dp));
        d->dp = empty_text;
        break;
    case MSG_RESULTS_CHANGED:
    case MSG_RESULTS_READ:
        result_status_text(test_results(), result_reader_status().reading, static_cast<char *>(d->dp),
                           STATUS_TEXT_SIZE);
        return D_REDRAWME;
    case MSG_DRAW: {
        const int half = d->w;
        rectfill(gui_get_screen(), d->x - half, d->y, d->x + half - 1, d->y + d->h - 1, d->bg);
        break;
    }
    }
    return centred_text_proc(msg, d, c);
}

int result_table_proc(int msg, DIALOG *d, int c)
{
    (void)c;
    if (msg == MSG_RESULTS_CHANGED || msg == MSG_RESULTS_READ)
        return D_REDRAWME;
    if (msg != MSG_DRAW)
        return D_O_K;
    BITMAP *bmp = gui_get_screen();
    rectfill(bmp, d->x, d->y, d->x + d->w - 1, d->y + d->h - 1, d->bg);
    rect(bmp, d->x, d->y, d->x + d->w - 1, d->y + d->h - 1, d->fg);
    const int rows = result_rows_per_page();
    for (int i = 0; i < rows; ++i) {
        const int index = result_page * rows + i;
        if (index >= result_line_count)
            break;
        draw_line(bmp, d, &result_lines[index], d->y + TABLE_MARGIN + i * RESULT_ROW_H);
    }
    return D_O_K;
}

// d2 marks a pending first read. The first idle message broadcasts MSG_RESULTS_READ, which reaches
// this object too and starts the reader with the page reset. Each later idle runs one reader step
// and, when it reports a change, rebuilds the lines and tells every object.
int result_reader_proc(int msg, DIALOG *d, int c)
{
    (void)c;
    switch (msg) {
    case MSG_START:
        // The first read starts at the first idle message: a broadcast now
        // would reach objects that have not started.
        result_reader_open(static_cast<ResultMode>(d->d1));
        refresh_lines();
        d->d2 = 1;
        break;
    case MSG_RESULTS_READ:
        result_reader_start();
        result_page = 0;
        refresh_lines();
        break;
    case MSG_END:
        result_reader_let_go();
        break;
    case MSG_IDLE:
        if (d->d2) {
            d->d2 = 0;
            broadcast_dialog_message(MSG_RESULTS_READ, 0);
        } else if (result_reader_step()) {
            refresh_lines();
            broadcast_dialog_message(MSG_RESULTS_CHANGED, 0);
        }
        break;
    }
    return D_O_K;
}

int result_read_button_proc(int msg, DIALOG *d, int c)
{
    // A read start switches the button off outright. Otherwise the button follows the reader's
    // reading flag, and a redraw is asked only when the flags changed.
    if (msg == MSG_START || msg == MSG_RESULTS_CHANGED || msg == MSG_RESULTS_READ) {
        const int before = d->flags;
        if (msg == MSG_RESULTS_READ)
            d->flags |= D_DISABLED;
        else
            follow_reading(d);
        if (d->flags != before)
            return D_REDRAWME;
        return D_O_K;
    }
    const int result = d_button_proc(msg, d, c);
    // A click gives D_CLOSE through D_EXIT. It is turned into a read broadcast and a redraw, so
    // the dialog stays open.
    if (result != D_CLOSE)
        return result;
    broadcast_dialog_message(MSG_RESULTS_READ, 0);
    return D_REDRAWME;
}

// MSG_START allocates the text and falls through to fill it, but returns through
// centred_text_proc; only the later messages ask for a redraw. Drawing clears the band around the
// centre, as the status line does.
int result_page_number_proc(int msg, DIALOG *d, int c)
{
    switch (msg) {
    case MSG_START:
        d->dp = allocate_dialog_text(PAGE_TEXT_SIZE, "Memoria insuficiente para el numero de página");
        [[fallthrough]];
    case MSG_RESULTS_CHANGED:
    case MSG_RESULTS_READ:
        std::snprintf(static_cast<char *>(d->dp), PAGE_TEXT_SIZE, "Página %d de %d", result_page + 1,
                      result_page_count());
        if (msg != MSG_START)
            return D_REDRAWME;
        break;
    case MSG_END:
        free_dialog_text(static_cast<char *>(d->dp));
        d->dp = empty_text;
        break;
    case MSG_DRAW:
        rectfill(gui_get_screen(), d->x - d->w, d->y, d->x + d->w - 1, d->y + d->h - 1, d->bg);
        break;
    }
    return centred_text_proc(msg, d, c);
}

// d1: the step, -1 ("&Anterior") or +1 ("&Sig.").
int result_page_button_proc(int msg, DIALOG *d, int c)
{
    if (msg == MSG_START || msg == MSG_RESULTS_CHANGED || msg == MSG_RESULTS_READ) {
        const int before = d->flags;
        // The previous button is off on the first page and the next button on the last; with one
        // page both are off. The click then turns the page by d1 instead of closing.
        const bool at_end = d->d1 < 0 ? result_page <= 0 : result_page >= result_page_count() - 1;
        if (at_end)
            d->flags |= D_DISABLED;
        else
            d->flags &= ~D_DISABLED;
        return d->flags != before ? D_REDRAWME : D_O_K;
    }
    const int result = d_button_proc(msg, d, c);
    if (result != D_CLOSE)
        return result;
    go_to_page(result_page + d->d1);
    return D_REDRAWME;
}

// Page Up and Page Down turn the pages.
int result_keyboard_proc(int msg, DIALOG *d, int c)
{
    (void)d;
    if (msg != MSG_XCHAR)
        return D_O_K;
    // For MSG_XCHAR the scancode is in the high byte of c. Other keys return D_O_K, so other
    // objects still get them.
    const int scancode = c >> 8;
    if (scancode == KEY_PGUP)
        go_to_page(result_page - 1);
    else if (scancode == KEY_PGDN)
        go_to_page(result_page + 1);
    else
        return D_O_K;
    return D_USED_CHAR;
}

// ---- Pending codes -----------------------------------------------------------------

char *pending_list_getter(int index, int *list_size)
{
    // A negative index asks for the size, which is 0 while no pending code was read, whatever
    // trouble_code_list holds. An index with no entry gives the empty text.
    if (index < 0) {
        *list_size = test_results()->pending_count > 0 ? count_trouble_codes() : 0;
        return nullptr;
    }
    TroubleCode *entry = trouble_code_at(index);
    return entry ? entry->code : empty_text;
}

int pending_list_proc(int msg, DIALOG *d, int c)
{
    // A new read puts the selection (d1) and the scroll (d2) back at the top. A changed selection
    // is broadcast so the definition follows it.
    if (msg == MSG_RESULTS_READ) {
        d->d1 = 0;
        d->d2 = 0;
        return D_REDRAWME;
    }
    if (msg == MSG_RESULTS_CHANGED)
        return D_REDRAWME;
    const int selected = d->d1;
    const int result = d_list_proc(msg, d, c);
    if (d->d1 != selected)
        broadcast_dialog_message(MSG_RESULTS_CHANGED, 0);
    return result;
}

// The definition of the code selected in the list, as the trouble-code
// screen shows it.
int pending_definition_proc(int msg, DIALOG *d, int c)
{
    // The entry is read through active_dialog, so this runs only inside the running continuous
    // dialog. A code with no definition shows manufacturer_code_text, and the scroll d2 is reset
    // only when the text differs, so the same selection keeps its scroll.
    if (msg == MSG_START) {
        d->dp = empty_text;
    } else if (msg == MSG_RESULTS_CHANGED || msg == MSG_RESULTS_READ) {
        const TroubleCode *entry = test_results()->pending_count > 0
                                       ? trouble_code_at(active_dialog[RESULTS_PENDING_LIST].d1)
                                       : nullptr;
        const char *text = empty_text;
        if (entry != nullptr)
            text = entry->definition ? entry->definition : manufacturer_code_text;
        if (d->dp != text) {
            d->dp = const_cast<char *>(text);
            d->d2 = 0;
        }
        return D_REDRAWME;
    }
    return font_textbox_proc(msg, d, c);
}

// ---- The dialogs -------------------------------------------------------------------

#define RESULTS_COMMON_OBJECTS(TABLE_H)                                                                                  \
    {d_clear_proc,             0,   0,   0,   0,       0, 1,   0,   0,      0,  0, nullptr, nullptr, nullptr},            \
    {d_box_proc,               25,  25,  590, 24,      0, 126, 0,   0,      0,  0, nullptr, nullptr, nullptr},            \
    {caption_proc,             320, 28,  290, 19,      1, -1,  0,   0,      0,  0, empty_text, nullptr, nullptr},         \
    {d_box_proc,               25,  55,  590, 32,      0, 55,  0,   0,      0,  0, nullptr, nullptr, nullptr},            \
    {result_status_proc,       320, 60,  290, 24,      0, 55,  0,   0,      0,  0, empty_text, nullptr, nullptr},         \
    {result_table_proc,        25,  93,  590, TABLE_H, 0, 55,  0,   0,      0,  0, nullptr, nullptr, nullptr},            \
    {result_reader_proc,       0,   0,   0,   0,       0, 0,   0,   0,      0,  0, nullptr, nullptr, nullptr},            \
    {result_read_button_proc,  25,  420, 110, 40,      0, 99,  'l', D_EXIT, 0,  0, (void *)"&Leer", nullptr, nullptr},   \
    {d_shadow_box_proc,        150, 420, 340, 40,      0, 55,  0,   0,      0,  0, nullptr, nullptr, nullptr},            \
    {result_page_number_proc,  214, 431, 60,  18,      0, 55,  0,   0,      0,  0, empty_text, nullptr, nullptr},         \
    {result_page_button_proc,  290, 425, 95,  30,      0, 54,  'a', D_EXIT, -1, 0, (void *)"&Anterior", nullptr, nullptr}, \
    {result_page_button_proc,  395, 425, 85,  30,      0, 99,  's', D_EXIT, 1,  0, (void *)"&Sig.", nullptr, nullptr},   \
    {d_button_proc,            505, 420, 110, 40,      0, 99,  'm', D_EXIT, 0,  0, (void *)"&Menú inicial", nullptr, nullptr}, \
    {result_keyboard_proc,     0,   0,   0,   0,       0, 0,   0,   0,      0,  0, nullptr, nullptr, nullptr}

// "Monitoreo No Continuo" and "Sensores de Oxigeno": 17 rows.
DIALOG results_dialog[RESULTS_DIALOG_OBJECTS + 1] = {
    RESULTS_COMMON_OBJECTS(318),
    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr},
};

// "Monitoreo Continuo": 9 rows, then the pending codes and the definition of
// the one selected.
DIALOG continuous_dialog[CONTINUOUS_DIALOG_OBJECTS + 1] = {
    RESULTS_COMMON_OBJECTS(168),
    {d_box_proc,              25,  267, 590, 24,  0, 126, 0, 0, 0, 0, nullptr, nullptr, nullptr},
    {caption_proc,            320, 270, 290, 19,  1, -1,  0, 0, 0, 0,
     (void *)"Códigos pendientes (ciclo de manejo actual)", nullptr, nullptr},
    {pending_list_proc,       25,  291, 112, 121, 0, 55,  0, 0, 0, 0, (void *)pending_list_getter, nullptr, nullptr},
    {pending_definition_proc, 137, 291, 478, 121, 0, 55,  0, 0, 0, 0, empty_text, nullptr, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr},
};

#undef RESULTS_COMMON_OBJECTS

// The non-continuous and oxygen screens share results_dialog and differ only in the title and in
// the mode that the reader object gets.
void show_continuous_monitors_screen()
{
    run_screen(continuous_dialog, RESULTS_CONTINUOUS, "Monitoreo Continuo");
}

void show_non_continuous_monitors_screen()
{
    run_screen(results_dialog, RESULTS_NON_CONTINUOUS, "Monitoreo No Continuo");
}

void show_oxygen_sensors_screen()
{
    run_screen(results_dialog, RESULTS_OXYGEN, "Sensores de Oxigeno");
}

// Dialog procedures shared by every screen: picture buttons, text boxes and
// centred texts in their own fonts, the caption and the description panel.
#include "shell/widgets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <allegro/internal/aintern.h>

#include "link/serial_port.h"
#include "shell/resources.h"
#include "shell/shell.h"

char menu_description[MENU_DESCRIPTION_SIZE];
char shown_menu_description[MENU_DESCRIPTION_SIZE];
char default_menu_description[MENU_DESCRIPTION_SIZE];

namespace {

// Width kept free for the scroll bar of a text box whose text does not fit.
constexpr int SCROLL_BAR_W = 12;
constexpr int TAB_SIZE = 8;

// Makes `replacement` (when set) the current font; returns the font to put
// back afterwards.
FONT *use_font(void *replacement)
{
    FONT *previous = font;
    if (replacement != nullptr)
        font = static_cast<FONT *>(replacement);
    return previous;
}

void *resource_object(int position)
{
    return resource_data != nullptr ? resource_data[position].dat : nullptr;
}

// Room Allegro's text box keeps free beside the text: a character needs less
// than the box's width minus this to be put on a line.
constexpr int TEXTBOX_MARGIN = 8;

// Whether Allegro's text box can lay `text` out in the current font on lines
// `w` pixels wide. It never ends a line that cannot take even one character,
// and would go on making empty lines for ever on a character wider than the
// box; it also divides by the height of a line.
bool text_can_be_laid_out(const char *text, int w)
{
    if (text_height(font) < 1)
        return false;
    const int room = w - TEXTBOX_MARGIN;
    if (room < 1)
        return false;
    for (const char *p = text; ugetc(p) != 0; p += uwidth(p)) {
        char one[16];
        usetc(one + usetc(one, ugetc(p)), 0);
        if (text_length(font, one) >= room)
            return false;
    }
    return true;
}

// A text box whose text cannot be laid out shows an empty box instead.
int draw_empty_textbox(DIALOG *d)
{
    const int fg = (d->flags & D_DISABLED) ? gui_mg_color : d->fg;
    rectfill(gui_get_screen(), d->x, d->y, d->x + d->w - 1, d->y + d->h - 1, d->bg);
    if (d->key != 0)
        rect(gui_get_screen(), d->x, d->y, d->x + d->w - 1, d->y + d->h - 1, fg);
    return D_O_K;
}

int draw_font_textbox(DIALOG *d)
{
    const int visible_lines = (d->h - 8) / text_height(font);
    const int wrap = !(d->flags & D_SELECTED);
    const int disabled = d->flags & D_DISABLED;
    const int fg = disabled ? gui_mg_color : d->fg;
    char *text = static_cast<char *>(d->dp);

    // Count the lines first: only then is it known whether a bar is needed.
    _draw_textbox(text, &d->d1, 0, d->d2, wrap, TAB_SIZE,
                  d->x, d->y, d->w, d->h, disabled, 0, 0, 0);

    int bar = 0;
    if (d->d1 > visible_lines)
        bar = SCROLL_BAR_W;
    else
        d->d2 = 0;

    _draw_textbox(text, &d->d1, 1, d->d2, wrap, TAB_SIZE,
                  d->x, d->y, d->w - bar, d->h, disabled, fg, d->bg, gui_mg_color);

    if (d->key != 0)
        _draw_scrollable_frame(d, d->d1, d->d2, visible_lines, fg, d->bg);
    return D_O_K;
}

} // namespace

int picture_button_proc(int msg, DIALOG *d, int c)
{
    if (msg != MSG_DRAW || (d->flags & D_HIDDEN))
        return d_button_proc(msg, d, c);

    void *picture = d->dp;
    if (d->dp2 != nullptr && (d->flags & D_GOTFOCUS))
        picture = d->dp2;
    if (d->dp3 != nullptr && (d->flags & D_SELECTED))
        picture = d->dp3;

    if (picture != nullptr) {
        BITMAP *bmp = static_cast<BITMAP *>(picture);
        blit(bmp, gui_get_screen(), 0, 0, d->x, d->y, bmp->w, bmp->h);
    }
    return D_O_K;
}

int font_textbox_proc(int msg, DIALOG *d, int c)
{
    FONT *previous = use_font(d->dp2);
    int result = D_O_K;
    const bool drawable = d->dp == nullptr ||
                          text_can_be_laid_out(static_cast<const char *>(d->dp), d->w - SCROLL_BAR_W);
    if (!drawable)
        result = msg == MSG_DRAW ? draw_empty_textbox(d) : D_O_K;
    else if (msg != MSG_DRAW)
        result = d_textbox_proc(msg, d, c);
    else if (d->dp != nullptr)
        result = draw_font_textbox(d);
    font = previous;
    return result;
}

int centred_text_proc(int msg, DIALOG *d, int c)
{
    (void)c;
    if (msg == MSG_DRAW && d->dp != nullptr) {
        FONT *previous = use_font(d->dp2);
        const int fg = (d->flags & D_DISABLED) ? gui_mg_color : d->fg;
        gui_textout_ex(gui_get_screen(), static_cast<const char *>(d->dp),
                       d->x, d->y, fg, d->bg, TRUE);
        font = previous;
    }
    return D_O_K;
}

int caption_proc(int msg, DIALOG *d, int c)
{
    if (msg == MSG_START)
        d->dp2 = resource_object(RES_CAPTION_FONT);
    return centred_text_proc(msg, d, c);
}

int description_panel_proc(int msg, DIALOG *d, int c)
{
    const int result = font_textbox_proc(msg, d, c);
    if (msg == MSG_START)
        d->dp2 = resource_object(RES_PANEL_FONT);

    // The last byte of each buffer is never compared nor copied, so a
    // description that filled its buffer without a terminator cannot make
    // the panel redraw for ever.
    if (std::strncmp(shown_menu_description, menu_description, MENU_DESCRIPTION_SIZE - 1) != 0) {
        std::snprintf(shown_menu_description, MENU_DESCRIPTION_SIZE, "%.*s",
                      MENU_DESCRIPTION_SIZE - 1, menu_description);
        return D_REDRAWME;
    }
    return result;
}

char *allocate_dialog_text(int size, const char *failure)
{
    char *text = static_cast<char *>(std::calloc(static_cast<size_t>(size), 1));
    if (text == nullptr)
        report_fatal_error(failure);
    return text;
}

void free_dialog_text(char *text)
{
    std::free(text);
}

bool update_port_status_text(DIALOG *d, int responding)
{
    if (d->d1 == responding && d->d2 == com_port.status)
        return false;
    d->d1 = responding;
    d->d2 = com_port.status;
    const char *format = " COM%i listo (no responde dispositivo)";
    if (com_port.status != PORT_READY)
        format = " COM%i no puede ser abierto";
    else if (responding)
        format = " COM%i listo (dispositivo conectado)";
    std::snprintf(static_cast<char *>(d->dp), PORT_STATUS_SIZE, format, com_port.number + 1);
    return true;
}

void draw_port_status(const DIALOG *d, int responding)
{
    BITMAP *s = gui_get_screen();
    const int cx = d->x - d->h / 2, cy = d->y + d->h / 2 - 3, r = d->h / 2 - 2;
    int colour = COLOUR_BUTTON_2;
    if (com_port.status == PORT_READY && responding)
        colour = COLOUR_BUTTON_1;
    else if (com_port.status != PORT_READY)
        colour = COLOUR_EMPHASIS;
    circlefill(s, cx, cy, r, colour);
    circle(s, cx, cy, r, COLOUR_TEXT);
    rectfill(s, d->x, d->y, d->x + d->w - 1, d->y + d->h - 1, d->bg);
}

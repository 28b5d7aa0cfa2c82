// Dialog procedures shared by every screen.
#pragma once

#include <allegro.h>

enum { MENU_DESCRIPTION_SIZE = 256, PORT_STATUS_SIZE = 48 };

// Text buffers of the description panel: the text to show, the text shown,
// and the text to go back to.
extern char menu_description[MENU_DESCRIPTION_SIZE];
extern char shown_menu_description[MENU_DESCRIPTION_SIZE];
extern char default_menu_description[MENU_DESCRIPTION_SIZE];

// A dialog object's text buffer of `size` bytes, taken at MSG_START: empty,
// and `failure` goes to the fatal report when memory runs out. Given back
// with free_dialog_text at MSG_END.
char *allocate_dialog_text(int size, const char *failure);
void free_dialog_text(char *text);

// A button drawn as a bitmap: dp normal, dp2 while focused (or null), dp3
// while pressed (or null). Everything but drawing is d_button_proc's.
int picture_button_proc(int msg, DIALOG *d, int c);
// A text box drawing in its own font dp2 (null: the current font); key != 0
// draws the scroll frame; D_SELECTED clear means word wrap.
int font_textbox_proc(int msg, DIALOG *d, int c);
// Text dp centred on x (not x + w/2), top at y, in font dp2 (or the current one).
int centred_text_proc(int msg, DIALOG *d, int c);
// centred_text_proc in the caption font of quorvane.dat.
int caption_proc(int msg, DIALOG *d, int c);
// The main menu's description panel: shows menu_description.
int description_panel_proc(int msg, DIALOG *d, int c);

// The port status line of the screens that talk to the car. d->dp is a text of
// PORT_STATUS_SIZE bytes; d->d1 and d->d2 keep the answering flag and the
// port status last shown (-1 at the start shows them whatever they are).
// Writes " COMn listo (dispositivo conectado)", "... (no responde
// dispositivo)" or " COMn no puede ser abierto" when either changed; true then.
bool update_port_status_text(DIALOG *d, int responding);
// Clears the line's box and draws its dot left of it: button colour 1 while
// the device answers, button colour 2 while it does not, emphasis while the
// port is not open.
void draw_port_status(const DIALOG *d, int responding);

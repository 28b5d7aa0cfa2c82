// The trouble-code screen's controls: the invisible object that gives the
// reader (code_reader.h) its messages, "Simulación" with its built-in codes,
// "&Leer" and "&Borrar".
#pragma once

#include <allegro.h>

// Four lines of the older protocols holding the twelve built-in codes.
extern const char simulated_code_reply[];

// The invisible reader object, placed last in the trouble-code dialog.
int code_reader_proc(int msg, DIALOG *d, int c);

// Loads the simulated codes (non-zero) or sets the count to 0, then
// broadcasts MSG_REFRESH_CODES.
void set_simulated_codes(int on);

int simulation_check_proc(int msg, DIALOG *d, int c);
int read_codes_button_proc(int msg, DIALOG *d, int c);
int clear_codes_button_proc(int msg, DIALOG *d, int c);

// The trouble-code screen: the current code, the list, the count, the MIL, the
// definition and the causes of the selected code, and the clear confirmation.
#pragma once

#include <allegro.h>

// Objects of trouble_code_dialog (23 and the terminator).
enum {
    CODE_SCREEN_CURRENT_CODE = 4,
    CODE_SCREEN_LIST = 5,
    CODE_SCREEN_COUNT = 7,
    CODE_SCREEN_MIL_PICTURE = 10,
    CODE_SCREEN_MIL_TEXT = 11,
    CODE_SCREEN_DEFINITION = 14,
    CODE_SCREEN_SOLUTION = 17,
    CODE_SCREEN_SIMULATION = 18,
    CODE_SCREEN_READ = 19,
    CODE_SCREEN_CLEAR = 20,
    CODE_SCREEN_MENU = 21,
    CODE_SCREEN_READER = 22,
    CODE_SCREEN_OBJECTS = 23
};

// Objects of clear_codes_dialog (7 and the terminator).
enum { CLEAR_CONFIRM = 5, CLEAR_CANCEL = 6, CLEAR_DIALOG_OBJECTS = 7 };

extern DIALOG trouble_code_dialog[CODE_SCREEN_OBJECTS + 1];
extern DIALOG clear_codes_dialog[CLEAR_DIALOG_OBJECTS + 1];

extern int selected_code;    // index in the code list of the code shown
extern int list_code_count;  // code_count at the list's last refresh

// Definition shown for a code that codes.dat does not define.
extern const char manufacturer_code_text[];

// Runs the trouble-code screen until it closes; returns do_dialog's result.
int show_trouble_codes_screen();

int current_code_proc(int msg, DIALOG *d, int c);
int num_of_codes_proc(int msg, DIALOG *d, int c);
int mil_picture_proc(int msg, DIALOG *d, int c);
int mil_text_proc(int msg, DIALOG *d, int c);
int code_definition_proc(int msg, DIALOG *d, int c);
int code_solution_proc(int msg, DIALOG *d, int c);
int code_list_proc(int msg, DIALOG *d, int c);
char *code_list_getter(int index, int *list_size);

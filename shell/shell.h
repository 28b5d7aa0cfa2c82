// The base of the program: its name and version, the names of its files, the
// loaded resource file, the log writer and the fatal-error report.
#pragma once

#include <allegro.h>

#define PROGRAM_VERSION "1.08"
#define PROGRAM_PLATFORM "DOS"
#define PROGRAM_TITLE "Quorvane 1.08"
#define PROGRAM_WEB_ADDRESS "https://www.quorvane.com/support"

enum { FILE_NAME_SIZE = 4096, FATAL_MESSAGE_SIZE = 256, FATAL_REPORT_SIZE = 512 };

extern char log_file_name[FILE_NAME_SIZE];
extern char data_file_name[FILE_NAME_SIZE];
extern char code_defs_file_name[FILE_NAME_SIZE];

// The loaded quorvane.dat; null until start-up has loaded and checked it.
extern DATAFILE *resource_data;

// Out-of-memory messages that carry a number are formatted here before they
// go to report_fatal_error.
extern char fatal_message_buffer[FATAL_MESSAGE_SIZE];

// Appends `text` unchanged to the log file, opening and closing it each time.
// A log that cannot be opened is fatal.
void append_log(const char *text);

// Shows the fatal report around `text` (and writes it to standard error), then
// ends the program with exit status 1. Never returns.
[[noreturn]] void report_fatal_error(const char *text);

// From now on the fatal report is shown in a window as well (once Allegro has
// a system driver).
void show_fatal_reports_in_window();

// The log file and the fatal-error report, and the names of the program's
// files that every part reads.
#include "shell/shell.h"

#include <cstdio>
#include <cstdlib>

char log_file_name[FILE_NAME_SIZE] = "log.txt";
char data_file_name[FILE_NAME_SIZE];
char code_defs_file_name[FILE_NAME_SIZE];
DATAFILE *resource_data = nullptr;
char fatal_message_buffer[FATAL_MESSAGE_SIZE];

// Set once Allegro has a system driver; before that allegro_message has
// nowhere to show the report but standard output, which we already cover.
static bool allegro_ready = false;

void show_fatal_reports_in_window()
{
    allegro_ready = true;
}

void append_log(const char *text)
{
    FILE *log = std::fopen(log_file_name, "a");
    if (log == nullptr)
        report_fatal_error("Could not open log file for writing!");
    std::fputs(text, log);
    std::fclose(log);
}

void report_fatal_error(const char *text)
{
    if (resource_data != nullptr) {
        unload_datafile(resource_data);
        resource_data = nullptr;
    }

    char report[FATAL_REPORT_SIZE];
    std::snprintf(report, sizeof report,
                  "\nERROR: %s"
                  "\n\nPlease contact Quorvane via our website at " PROGRAM_WEB_ADDRESS
                  "\nInclude the following information:"
                  "\n\t- Exact error message"
                  "\n\t- CPU type/speed, i.e. \"Pentium 100Mhz\""
                  "\n\t- OS, i.e. \"Windows 95\""
                  "\n\t- Total amount of RAM installed, i.e. \"4Mb\"\n\n",
                  text);

    // Whoever started the program from a terminal sees why it ended.
    std::fputs(report, stderr);
    std::fflush(stderr);
    if (allegro_ready)
        allegro_message("%s", report);
    std::exit(1);
}

// The lines the test-result screens show, built from what the reader found:
// headings, rows of up to five columns, and notes saying what the car does
// not report. Pure: no Allegro, no link.
#pragma once

#include <cstddef>

#include "test_results/result_reader.h"

enum LineKind {
    LINE_HEADING = 0, // a title across the table (a unit, a monitor, a sensor)
    LINE_COLUMNS = 1, // the column titles of the rows that follow
    LINE_ROW = 2,     // a row: name, then values
    LINE_NOTE = 3     // a sentence across the table
};

// How a row reads: plain, not supported (dimmed), or failing / incomplete
// (emphasised).
enum LineTone { TONE_PLAIN = 0, TONE_DIM = 1, TONE_ALERT = 2 };

enum { LINE_COLUMN_COUNT = 5, LINE_TEXT_SIZE = 96, RESULT_MAX_LINES = 1024 };

struct ResultLine {
    LineKind kind;
    LineTone tone;
    char column[LINE_COLUMN_COUNT][LINE_TEXT_SIZE]; // Latin-1; unused ones empty
};

// Rebuilds the screen's lines from `results` into `lines` (room for
// max_lines); returns how many were written. Nothing while a read has found
// nothing yet: the screen then shows its status alone.
int build_result_lines(const TestResults *results, ResultLine *lines, int max_lines);

// The status line above the table: "Leyendo..." while reading; after a read
// of "Monitoreo No Continuo" the verdict ("Listo para verificación" or what
// is incomplete); otherwise the MIL and the stored codes, or what failed.
void result_status_text(const TestResults *results, bool reading, char *out, std::size_t out_size);

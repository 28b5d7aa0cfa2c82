// The list of trouble codes decoded from a "03" reply, with the definition and
// the possible causes and solutions of each code read from codes.dat.
#pragma once

#include <allegro.h>

// One code of the list. The list owns the entry and both of its texts.
struct TroubleCode {
    char code[8];        // five characters and a NUL, e.g. "P0125"
    char *definition;    // from codes.dat, allocated to its length, or null
    char *solution;      // causes and solutions from codes.dat, or null
    TroubleCode *next;   // following entry, or null at the end
};

// Head record: its `next` is the first entry (null when the list is empty).
extern TroubleCode trouble_code_list;

// Size of the buffers each field of a codes.dat line is read into; longer
// fields are cut to CODE_FIELD_SIZE - 1 bytes.
enum { CODE_FIELD_SIZE = 1024 };

// Rebuilds the list from a normalised "03" reply (hex digits, lines joined by
// single TABs), sorts it and looks up the texts. Understands the lines of the
// older protocols (43 and three codes, 0000 as filler) and both CAN forms (43,
// a count byte and the codes in one line; or a byte count line followed by
// frames "0:", "1:", ...). Returns the number of codes decoded.
int parse_trouble_codes(const char *reply);

// Allocates a new entry holding the code, definition and solution of `entry`,
// links it at the end of the list and returns it. The list takes over the
// texts (they must be null or allocated with malloc).
TroubleCode *append_trouble_code(const TroubleCode *entry);

// The entry at 0-based position `index`, or null when the list is shorter.
TroubleCode *trouble_code_at(int index);

int count_trouble_codes();

// Frees every entry and its texts and empties the list.
void free_trouble_codes();

// Exchanges the code texts of two entries.
void swap_code_strings(TroubleCode *a, TroubleCode *b);

// The definition of one code from codes.dat, written into `definition` (at
// most size - 1 bytes). False, with an empty text, when codes.dat or its
// object for the code's letter is missing or has no definition for the code.
bool look_up_code_definition(const char *code, char *definition, size_t size);

// The open codes.dat object for a code letter ('P', 'C', 'B' or 'U'), opened
// when needed; null when it cannot be opened. Letter 0 closes it.
PACKFILE *open_code_definitions(int letter);

// pending_codes.h - the pending trouble codes of service 07, read with the
// trouble-code list's decoding.
//
// Principles
//   * An answer to "07" has the layouts of an answer to "03" with the service
//     byte 47 instead of 43: K-line lines "47" and three codes; a CAN line
//     "47", a count and the codes; or a CAN byte-count line and frames whose
//     frame "0:" begins with 47.
//   * pending_codes_as_stored rewrites one unit's normalised reply into the
//     "03" form, so parse_trouble_codes (trouble_codes/code_list.h) lists the
//     codes with their definitions as the trouble-code screen does. Only the
//     messages that begin with 47 are kept; every other line (error words,
//     negative answers "7F07..", stray frames, a stored-code answer "43..")
//     is dropped, so no code of another service is ever listed as pending.
//   * The output is never longer than the input: a buffer of
//     strlen(reply) + 1 bytes always suffices.
#pragma once

#include <cstddef>

// Writes the "03" form of a normalised "07" reply into out (lines joined by
// tabs, NUL-terminated). Returns the number of messages kept (0: the unit
// reported none in a readable form), or -1 when out is too small (out is then
// left empty when out_size > 0).
int pending_codes_as_stored(const char *reply, char *out, std::size_t out_size);

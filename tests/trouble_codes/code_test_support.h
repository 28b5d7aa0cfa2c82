// Helpers shared by the code-list tests: a scratch working directory and a
// writer for small codes.dat fixtures.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/temp_folder.h"

// A fresh working directory, removed with its files at the end.
using ScratchDirectory = TempFolder;

// Writes an uncompressed Allegro datafile whose objects are DATA blocks with
// the given names and contents.
void write_test_datafile(const std::string &file_name,
                         const std::vector<std::pair<std::string, std::string>> &objects);

// Builds a normalised "03" reply of the older protocols ("43" and three codes
// per line, the last padded with 0000, lines joined by TABs) that decodes to
// the given codes, e.g. "P0125" -> "0125".
std::string reply_for_codes(const std::vector<std::string> &codes);

// The same codes as one CAN control unit answers them with headers off: one
// line "43", count, codes for up to two codes; otherwise the byte count line
// and the frames "0:" (six bytes), "1:", ... (seven bytes each).
std::string can_reply_for_codes(const std::vector<std::string> &codes);

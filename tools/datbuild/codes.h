// Compiler of the trouble-code definition sources (UTF-8 text, one code per
// line) into the Latin-1 objects of codes.dat.
#pragma once

#include "tools/datbuild/glossary.h"

#include <string>
#include <vector>

constexpr size_t CODE_FIELD_LIMIT = 1023;   // bytes per field after conversion

struct CodeListResult {
    std::string data;                  // "code TAB definition [TAB causes] LF" lines
    std::vector<std::string> errors;   // "file:line: reason", empty when accepted
    int code_count = 0;
};

// `letter` is the upper-case code letter of the file (P, C, B or U); `path`
// names the file in the messages. A line that uses a word the glossary has
// replaced is refused, with the word to write instead.
CodeListResult compile_code_list(const std::string &source, const std::string &path, char letter,
                                 const std::vector<GlossaryEntry> &glossary = {});

// UTF-8 decoding and Latin-1 helpers shared by the code-list compiler and the
// font and caption code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Result of decoding one UTF-8 text.
struct DecodedText {
    std::vector<uint32_t> code_points;
    bool valid = true;          // false: malformed UTF-8
    size_t error_offset = 0;    // byte offset of the first malformed sequence
};

// Strict decoder: rejects overlong forms, surrogates, values over U+10FFFF
// and truncated sequences.
DecodedText decode_utf8(const std::string &text);

// Code points of a UTF-8 literal known to be valid (captions in the tool's
// own tables). Invalid input yields an empty vector.
std::vector<uint32_t> utf8_code_points(const char *text);

// The lines of a text, without their line feeds; a last line without a line
// feed counts, an empty text after the last line feed does not.
std::vector<std::string> split_lines(const std::string &text);

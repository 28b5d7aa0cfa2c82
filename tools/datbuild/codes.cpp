/*
 * Compiles one trouble-code source into the Latin-1 text of a code list. Each line is decoded from
 * UTF-8, converted, split into tab-separated fields and checked; an accepted line is appended to
 * result.data and counted. A refused line adds one or more "path:line: reason" messages and is
 * skipped, so a single pass reports every faulty line instead of stopping at the first.
 * previous_code and previous_line advance only on accepted lines, so the ascending-order check
 * compares against the last line that was actually kept. The glossary check runs last, after all
 * format checks have passed.
 */
#include "tools/datbuild/codes.h"

#include "tools/datbuild/text.h"

#include <cstdio>

namespace {

std::string located(const std::string &path, int line, const std::string &reason)
{
    return path + ":" + std::to_string(line) + ": " + reason;
}

std::string hex_code_point(uint32_t cp)
{
    char buffer[16];
    // %04X pads to at least four digits but never cuts: 0x41 gives "U+0041" and 0x1F600 gives
    // "U+1F600".
    std::snprintf(buffer, sizeof buffer, "U+%04X", unsigned(cp));
    return buffer;
}

bool is_upper_hex(char c)
{
    // Lower-case hex letters do not pass, so "P0a2f" is refused as malformed.
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool is_blank(const std::string &line)
{
    // An empty line also counts as blank, which is why the caller can read line[0] after this
    // test.
    for (char c : line)
        if (c != ' ' && c != '\t')
            return false;
    return true;
}

// Converts a decoded line to Latin-1; returns an empty reason on success.
std::string to_latin1(const std::vector<uint32_t> &code_points, std::string &latin1)
{
    // Tab is the only control character kept, because it separates the fields. C0 controls, DEL
    // and the C1 range 0x80..0x9F are refused.
    latin1.clear();
    for (uint32_t cp : code_points) {
        if (cp > 0xFF)
            return "character " + hex_code_point(cp) + " has no Latin-1 form";
        if (cp == 0xFF)
            return "character U+00FF (byte 0xFF) is not allowed: the reader takes it for the end of the object";
        if ((cp < 0x20 && cp != '\t') || (cp >= 0x7F && cp < 0xA0))
            return "control character " + hex_code_point(cp);
        latin1.push_back(char(cp));
    }
    return {};
}

std::string check_code(const std::string &code, char letter)
{
    // For example "P0A2F" passes when letter is 'P'. "P4A2F" fails on the digit, "P0A2" fails on
    // the length, and "C0A2F" fails on the letter.
    const bool ok = code.size() == 5 && code[0] == letter && code[1] >= '0' && code[1] <= '3' &&
                    is_upper_hex(code[2]) && is_upper_hex(code[3]) && is_upper_hex(code[4]);
    if (ok)
        return {};
    return "malformed code \"" + code + "\": expected " + std::string(1, letter) +
           ", a digit 0-3 and three upper-case hex digits";
}

std::string check_length(const char *what, const std::string &field)
{
    // The limit counts Latin-1 bytes, so an é counts as one byte here although it took two in the
    // UTF-8 source.
    if (field.size() <= CODE_FIELD_LIMIT)
        return {};
    return std::string(what) + " is " + std::to_string(field.size()) + " bytes long (at most " +
           std::to_string(CODE_FIELD_LIMIT) + ")";
}

} // namespace

CodeListResult compile_code_list(const std::string &source, const std::string &path, char letter,
                                 const std::vector<GlossaryEntry> &glossary)
{
    CodeListResult result;
    std::string previous_code;
    int previous_line = 0;
    int line_number = 0;
    // line_number counts every line, including blank and comment lines, so each message points at
    // the real line of the file.
    for (const std::string &line : split_lines(source)) {
        ++line_number;

        // The CR test runs before the blank test, so a CRLF file is reported even on its empty
        // lines.
        if (line.find('\r') != std::string::npos) {
            result.errors.push_back(located(path, line_number,
                "carriage return in the line (save the file with LF line ends)"));
            continue;
        }
        // A comment must have '#' in the first column. An indented '#' line is neither blank nor a
        // comment, so it goes on to the code check and fails there.
        if (is_blank(line) || line[0] == '#')
            continue;

        const DecodedText decoded = decode_utf8(line);
        if (!decoded.valid) {
            result.errors.push_back(located(path, line_number,
                "invalid UTF-8 at byte " + std::to_string(decoded.error_offset + 1)));
            continue;
        }
        std::string latin1;
        std::string reason = to_latin1(decoded.code_points, latin1);
        if (!reason.empty()) {
            result.errors.push_back(located(path, line_number, reason));
            continue;
        }

        // With no tab, tab1 is npos and the whole line becomes the code. The format check then
        // runs before the missing-field check, so a malformed code gets the more useful message.
        const size_t tab1 = latin1.find('\t');
        const std::string code = latin1.substr(0, tab1);
        reason = check_code(code, letter);
        if (reason.empty() && tab1 == std::string::npos)
            reason = "code " + code + " has no definition field";
        std::string definition;
        std::string causes;
        bool has_causes = false;
        if (reason.empty()) {
            // Only the first two tabs split the line. In "P0100\tdef\tA\tB" the definition is
            // "def" and the causes field is "A\tB", later tabs included.
            const size_t tab2 = latin1.find('\t', tab1 + 1);
            definition = latin1.substr(tab1 + 1, tab2 == std::string::npos ? std::string::npos
                                                                             : tab2 - tab1 - 1);
            // has_causes keeps a trailing tab that has an empty causes field. "P0100\tdef\t" is
            // written back out with its tab, while "P0100\tdef" gets none.
            if (tab2 != std::string::npos) {
                has_causes = true;
                causes = latin1.substr(tab2 + 1);
            }
            if (definition.empty())
                reason = "code " + code + " has an empty definition field";
        }
        if (reason.empty())
            reason = check_length("the definition", definition);
        if (reason.empty())
            reason = check_length("the causes and solutions field", causes);
        // This is a byte-wise string comparison. For validated codes it follows numeric order,
        // because the same letter leads and '0'-'9' sort before 'A'-'F': P0100 < P01A0 < P0200.
        if (reason.empty() && !previous_code.empty()) {
            if (code == previous_code)
                reason = "duplicate code " + code + " (first on line " +
                         std::to_string(previous_line) + ")";
            else if (code < previous_code)
                reason = "code " + code + " is out of order: it comes after " + previous_code +
                         " (line " + std::to_string(previous_line) + "); codes must ascend";
        }
        if (!reason.empty()) {
            result.errors.push_back(located(path, line_number, reason));
            continue;
        }
        // The glossary sees the decoded code points rather than the Latin-1 bytes.
        // replaced_terms_in reports at most one hit per entry, and each hit becomes its own
        // message.
        const std::vector<ReplacedTerm> replaced = replaced_terms_in(decoded.code_points, glossary);
        for (const ReplacedTerm &term : replaced) {
            const GlossaryEntry &entry = *term.entry;
            result.errors.push_back(located(path, line_number,
                term.inflected
                    ? "\"" + term.found + "\", a form of \"" + entry.replaced +
                          "\", is a replaced term of the glossary: write \"" + entry.preferred +
                          "\" in the same form"
                    : "\"" + entry.replaced + "\" is a replaced term of the glossary: write \"" +
                          entry.preferred + "\""));
        }
        if (!replaced.empty())
            continue;

        // These are updated only here, after every check has passed, so a refused line never
        // becomes the reference for the duplicate and order checks.
        previous_code = code;
        previous_line = line_number;
        result.data += code;
        result.data += '\t';
        result.data += definition;
        if (has_causes) {
            result.data += '\t';
            result.data += causes;
        }
        result.data += '\n';
        ++result.code_count;
    }
    return result;
}

// Checks of the shipped trouble-code texts: the source lists in data/codes and
// the codes.dat built from them.
#include "trouble_codes/code_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "code_test_support.h"
#include "shell/shell.h"

namespace fs = std::filesystem;

namespace {

// Both roots come from macros set at build time.
const fs::path codes_source_dir = fs::path(QUORVANE_SOURCE_DIR) / "data" / "codes";
const fs::path built_codes_dat = fs::path(QUORVANE_BINARY_DIR) / "codes.dat";
// Its order is the loop order over the objects, and its terminating NUL stops those loops.
const char object_letters[] = "PCBU";

// Empty fields are kept: "a\t\tb" gives {"a", "", "b"}, a trailing separator adds a final "", and
// empty text gives one "". The result therefore always holds at least one element.
std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

bool is_code(const std::string &text)
{
    // strchr also matches the string's terminating NUL, so a first character of '\0' has to be
    // rejected separately.
    if (text.size() != 5 || !strchr(object_letters, text[0]) || text[0] == '\0')
        return false;
    // Hex digits must be uppercase, so "P012a" fails the check below.
    if (text[1] < '0' || text[1] > '3')
        return false;
    return std::all_of(text.begin() + 2, text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// Converts UTF-8 to Latin-1; false when the text is not valid UTF-8 or holds a
// character outside Latin-1.
bool utf8_to_latin1(const std::string &text, std::string *latin1)
{
    // Only ASCII bytes and two-byte sequences led by C2 or C3 are accepted, which is exactly
    // U+0000 to U+00FF. For example, C3 A9 gives (3<<6)|0x29 = 0xE9. On failure latin1 keeps
    // whatever was converted up to that point.
    latin1->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            *latin1 += static_cast<char>(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size() &&
                   (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            *latin1 += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
            ++i;
        } else {
            return false;
        }
    }
    return true;
}

// Problems of one line of codes.dat data (Latin-1), or "" when it is well formed.
std::string line_problem(const std::string &line, char letter)
{
    // fields[0] always exists because split never returns an empty vector.
    std::vector<std::string> fields = split(line, '\t');
    if (!is_code(fields[0]) || fields[0][0] != letter)
        return "bad code";
    if (fields.size() < 2 || fields[1].empty())
        return "no definition";
    // The offset skips the code, the definition and two tabs, so causes is everything after the
    // second tab, later tabs included.
    std::string causes = fields.size() > 2 ? line.substr(fields[0].size() + fields[1].size() + 2) : "";
    if (fields[1].size() > 1023 || causes.size() > 1023)
        return "field longer than 1023 bytes";
    // A newline cannot occur here because lines are split on it, but a CR from CRLF line endings
    // counts as a control character.
    for (unsigned char c : line) {
        if (c == 0xFF)
            return "byte 0xFF";
        if (c < 0x20 && c != '\t')
            return "control character";
    }
    return "";
}

struct CodeLine {
    std::string code;
    std::string definition;
    std::string causes;
};

// ---- The source lists ----

std::vector<fs::path> source_code_lists()
{
    // Every .txt list except the defined_codes files is included. The list is sorted so failures
    // come in a fixed order.
    std::vector<fs::path> lists;
    for (const auto &item : fs::directory_iterator(codes_source_dir)) {
        std::string name = item.path().filename().string();
        if (item.path().extension() == ".txt" && name.rfind("defined_codes", 0) != 0)
            lists.push_back(item.path());
    }
    std::sort(lists.begin(), lists.end());
    return lists;
}

TEST(CodeSourceLists, EveryLineObeysTheFormat)
{
    std::vector<fs::path> lists = source_code_lists();
    ASSERT_FALSE(lists.empty());
    for (const fs::path &list : lists) {
        // The file name's first letter, in uppercase, is the letter every code in that list must
        // start with.
        char letter = static_cast<char>(toupper(list.filename().string()[0]));
        ASSERT_TRUE(strchr(object_letters, letter)) << list;
        std::vector<std::string> lines = split(read_file(list), '\n');
        std::string previous;
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string &line = lines[i];
            if (line.empty() || line[0] == '#')
                continue;
            // The trace reports a 1-based line number.
            SCOPED_TRACE(list.filename().string() + ":" + std::to_string(i + 1));
            std::string latin1;
            ASSERT_TRUE(utf8_to_latin1(line, &latin1)) << "not UTF-8 within Latin-1";
            EXPECT_EQ(line_problem(latin1, letter), "");
            std::string code = line.substr(0, line.find('\t'));
            // previous starts empty, which sorts before any code. The comparison is strict, so a
            // repeated code also fails. Order is checked within one file only.
            EXPECT_LT(previous, code) << "lines out of order";
            previous = code;
        }
    }
}

std::map<std::string, std::string> source_definitions()
{
    std::map<std::string, std::string> definitions;
    for (const fs::path &list : source_code_lists())
        for (const std::string &line : split(read_file(list), '\n')) {
            if (line.empty() || line[0] == '#')
                continue;
            std::vector<std::string> fields = split(line, '\t');
            // A later line for the same code overwrites an earlier one. A line without a tab maps
            // to "", which the next test treats as no definition.
            definitions[fields[0]] = fields.size() > 1 ? fields[1] : "";
        }
    return definitions;
}

std::vector<std::string> defined_codes()
{
    // Reads every file whose name starts with defined_codes, whatever its extension, taking one
    // untrimmed code per line.
    std::vector<std::string> codes;
    for (const auto &item : fs::directory_iterator(codes_source_dir)) {
        if (item.path().filename().string().rfind("defined_codes", 0) != 0)
            continue;
        for (const std::string &line : split(read_file(item.path()), '\n'))
            if (!line.empty() && line[0] != '#')
                codes.push_back(line);
    }
    return codes;
}

TEST(CodeSourceLists, EveryDefinedCodeHasADefinition)
{
    std::vector<std::string> codes = defined_codes();
    ASSERT_FALSE(codes.empty());
    std::map<std::string, std::string> definitions = source_definitions();
    for (const std::string &code : codes) {
        EXPECT_TRUE(is_code(code)) << "'" << code << "'";
        auto found = definitions.find(code);
        // A code counts as defined only if its source line has a non-empty second field.
        EXPECT_TRUE(found != definitions.end() && !found->second.empty()) << code << " has no definition";
    }
}

// ---- The built codes.dat ----

class BuiltCodesDat : public ::testing::Test {
protected:
    void SetUp() override
    {
        // previous_dir stays empty on a skip, so TearDown then leaves the working directory alone.
        if (!fs::exists(built_codes_dat))
            GTEST_SKIP() << built_codes_dat << " has not been built";
        previous_dir = fs::current_path();
        // The reader is given only the bare file name, so the working directory must be the one
        // holding codes.dat.
        fs::current_path(built_codes_dat.parent_path());
        snprintf(code_defs_file_name, sizeof code_defs_file_name, "%s",
                 built_codes_dat.filename().c_str());
    }
    void TearDown() override
    {
        // Frees what a test parsed before the directory is restored.
        free_trouble_codes();
        if (!previous_dir.empty())
            fs::current_path(previous_dir);
    }

    // The lines of the object of one letter, as stored.
    static std::vector<std::string> object_lines(char letter)
    {
        // Allegro's "file#object" form: for P this names the pcodes object inside codes.dat. A
        // missing file or object yields no lines.
        std::string path = built_codes_dat.filename().string() + "#" +
                           static_cast<char>(tolower(letter)) + "codes";
        std::vector<std::string> lines;
        PACKFILE *file = pack_fopen(path.c_str(), "rp");
        if (!file)
            return lines;
        std::string data;
        for (int c = pack_getc(file); c != EOF; c = pack_getc(file))
            data += static_cast<char>(c);
        pack_fclose(file);
        lines = split(data, '\n');
        // Drops the empty piece that a final newline leaves behind.
        if (!lines.empty() && lines.back().empty())
            lines.pop_back();
        return lines;
    }

    static CodeLine parse_line(const std::string &line)
    {
        CodeLine parsed;
        // A line without a tab yields only the code. Without a second tab, everything after the
        // first tab is the definition.
        size_t first_tab = line.find('\t');
        parsed.code = line.substr(0, first_tab);
        if (first_tab == std::string::npos)
            return parsed;
        size_t second_tab = line.find('\t', first_tab + 1);
        parsed.definition = line.substr(first_tab + 1, second_tab == std::string::npos
                                                            ? std::string::npos
                                                            : second_tab - first_tab - 1);
        if (second_tab != std::string::npos)
            parsed.causes = line.substr(second_tab + 1);
        return parsed;
    }

    fs::path previous_dir;
};

TEST_F(BuiltCodesDat, EveryLineObeysTheFormat)
{
    size_t total = 0;
    for (const char *letter = object_letters; *letter; ++letter) {
        std::vector<std::string> lines = object_lines(*letter);
        std::string previous;
        for (size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE(std::string(1, *letter) + "codes line " + std::to_string(i + 1));
            EXPECT_EQ(line_problem(lines[i], *letter), "");
            std::string code = parse_line(lines[i]).code;
            EXPECT_LT(previous, code) << "lines out of order";
            previous = code;
        }
        total += lines.size();
    }
    // Fails the test if the four objects hold fewer than 1000 lines in total.
    EXPECT_GE(total, 1000u) << "codes.dat defines too few codes";
}

TEST_F(BuiltCodesDat, HoldsEveryDefinedCode)
{
    std::set<std::string> present;
    for (const char *letter = object_letters; *letter; ++letter)
        for (const std::string &line : object_lines(*letter))
            present.insert(parse_line(line).code);
    std::vector<std::string> codes = defined_codes();
    ASSERT_FALSE(codes.empty());
    for (const std::string &code : codes)
        EXPECT_TRUE(present.count(code)) << code << " missing from codes.dat";
}

TEST_F(BuiltCodesDat, ReaderFindsSampledLinesOfEachObject)
{
    for (const char *letter = object_letters; *letter; ++letter) {
        std::vector<std::string> lines = object_lines(*letter);
        if (lines.empty())
            continue;
        // The first and last lines and about twenty in between, in order.
        std::vector<CodeLine> sample;
        // With 95 lines, step is 4, so indices 0, 4, ..., 92 are taken, and since 94 % 4 = 2 the
        // last line is appended. With 45 lines, step is 2 and index 44 is already included, so
        // nothing is added twice.
        size_t step = std::max<size_t>(1, lines.size() / 20);
        for (size_t i = 0; i < lines.size(); i += step)
            sample.push_back(parse_line(lines[i]));
        if ((lines.size() - 1) % step != 0)
            sample.push_back(parse_line(lines.back()));

        std::vector<std::string> codes;
        for (const CodeLine &line : sample)
            codes.push_back(line.code);
        // Round-trips the sampled codes through the older-protocol reply layout. Parsed entries
        // are then compared by index against the sample, in sample order.
        ASSERT_EQ(parse_trouble_codes(reply_for_codes(codes).c_str()), static_cast<int>(codes.size()));
        for (size_t i = 0; i < sample.size(); ++i) {
            const TroubleCode *entry = trouble_code_at(static_cast<int>(i));
            ASSERT_NE(entry, nullptr);
            SCOPED_TRACE(sample[i].code);
            EXPECT_EQ(entry->code, sample[i].code);
            // A null definition or solution compares as empty, and the causes field is checked
            // against the entry's solution.
            EXPECT_EQ(entry->definition ? entry->definition : "", sample[i].definition);
            EXPECT_EQ(entry->solution ? entry->solution : "", sample[i].causes);
        }
    }
}

}  // namespace

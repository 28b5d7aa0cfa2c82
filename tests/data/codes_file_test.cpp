// codes.dat: the builder's refusals of malformed source lines, and what the
// program's reader (pack_fopen on "codes.dat#pcodes", pack_getc) gets back.

#include "tests/data/data_test_support.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <vector>

namespace {

// The four source files the builder reads; write_sources writes every one of them.
const char *const CODE_SOURCES[] = {"pcodes.txt", "ccodes.txt", "bcodes.txt", "ucodes.txt"};

// Writes the four sources into `dir`; files not named in `files` get only a
// comment.
void write_sources(const TempFolder &dir, const std::map<std::string, std::string> &files)
{
    // Every source is written, so the builder always finds all four. Files not under test hold a
    // single comment line.
    for (const char *name : CODE_SOURCES) {
        const auto found = files.find(name);
        write_file(dir.file(name), found == files.end() ? "# none\n" : found->second);
    }
}

RunResult build_codes(const TempFolder &dir)
{
    // Paths are wrapped in single quotes because run_datbuild passes the whole line to the shell
    // through popen.
    return run_datbuild("codes --src '" + dir.path + "' --out '" + dir.file("codes.dat") + "'");
}

struct MalformedCase {
    const char *what;
    const char *file;
    std::string source;
    int line;              // the line the message must name
    const char *reason;    // a piece of the message
};

std::vector<MalformedCase> malformed_cases()
{
    // 1024 bytes, one over the 1023 a field may hold.
    const std::string long_field(1024, 'a');
    std::string long_accented;                 // 1024 bytes once converted to Latin-1
    for (int i = 0; i < 1024; ++i)
        long_accented += "\xC3\xA9";           // é
    // In "digit order is byte order", 'A' (0x41) sorts after '9' (0x39), so P0A00 before P0900 is
    // out of order. In the "carriage return" case, the first line is already refused.
    return {
        {"unsorted", "pcodes.txt", "P0200\tB\nP0100\tA\n", 2, "out of order"},
        {"unsorted after a comment", "pcodes.txt", "P0101\tB\n# note\nP0100\tA\n", 3, "out of order"},
        {"digit order is byte order", "pcodes.txt", "P0A00\tB\nP0900\tA\n", 2, "out of order"},
        {"duplicate", "pcodes.txt", "P0100\tA\nP0100\tB\n", 2, "duplicate code P0100"},
        {"duplicate in the network list", "ucodes.txt", "U0001\tA\nU0100\tB\nU0100\tC\n", 3,
         "duplicate"},
        {"definition over 1023 bytes", "pcodes.txt", "P0100\t" + long_field + "\n", 1,
         "1024 bytes"},
        {"causes over 1023 bytes", "pcodes.txt", "P0100\tA\t" + long_field + "\n", 1, "1024 bytes"},
        {"over 1023 bytes once converted", "pcodes.txt", "P0100\t" + long_accented + "\n", 1,
         "1024 bytes"},
        {"byte 0xFF", "pcodes.txt", "P0100\tA\nP0101\tCaf\xC3\xBF\n", 2, "0xFF"},
        {"not in Latin-1", "pcodes.txt", "P0100\tCosto 5 \xE2\x82\xAC\n", 1, "U+20AC"},
        {"invalid UTF-8", "pcodes.txt", "P0100\tA\xC3(\n", 1, "invalid UTF-8"},
        {"Latin-1 bytes instead of UTF-8", "pcodes.txt", "P0100\tC\xF3" "digo\n", 1,
         "invalid UTF-8"},
        {"lower-case letter", "pcodes.txt", "p0100\tA\n", 1, "malformed code"},
        {"letter of another file", "pcodes.txt", "C0100\tA\n", 1, "malformed code"},
        {"second digit over 3", "bcodes.txt", "B4100\tA\n", 1, "malformed code"},
        {"lower-case hex digits", "ccodes.txt", "C01ab\tA\n", 1, "malformed code"},
        {"four characters", "pcodes.txt", "P010\tA\n", 1, "malformed code"},
        {"six characters", "pcodes.txt", "P01000\tA\n", 1, "malformed code"},
        {"no definition field", "pcodes.txt", "P0100\n", 1, "no definition"},
        {"empty definition", "pcodes.txt", "P0100\t\tcauses\n", 1, "empty definition"},
        {"carriage return", "pcodes.txt", "P0100\tA\r\nP0101\tB\r\n", 1, "carriage return"},
        {"control character", "pcodes.txt", "P0100\tA\x01" "B\n", 1, "control character"},
    };
}

TEST(CodesBuilder, RefusesEachMalformedLineNamingFileAndLine)
{
    for (const MalformedCase &c : malformed_cases()) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, so a codes.dat from an earlier case cannot hide a failure.
        TempFolder dir(TempFolder::STAY, "datbuild");
        ASSERT_FALSE(dir.path.empty());
        write_sources(dir, {{c.file, c.source}});
        const RunResult run = build_codes(dir);
        EXPECT_NE(run.exit_status, 0) << run.output;
        // Messages name their place as "path:line: ", for example ".../pcodes.txt:2: ".
        const std::string place = dir.file(c.file) + ":" + std::to_string(c.line) + ": ";
        EXPECT_NE(run.output.find(place), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
        // A refused build writes no output file at all.
        EXPECT_FALSE(file_exists(dir.file("codes.dat")));
    }
}

// The glossary of pcodes.txt holds for every source: a replaced word is
// refused wherever it stands as a word of its own, in any case, unless it is
// part of a phrase that keeps it in another meaning.
const char GLOSSARY[] =
    "#= tensi\xC3\xB3n => voltaje\n"
    "#= masa => tierra | flujo de masa de aire\n"
    "#= revisar => revise | qu\xC3\xA9 revisar primero\n";

struct ReplacedTermCase {
    const char *what;
    const char *file;
    std::string source;
    int line;
    const char *preferred;
};

TEST(CodesBuilder, RefusesAReplacedTermNamingTheWordToWrite)
{
    const ReplacedTermCase cases[] = {
        {"in another file than the glossary", "ucodes.txt",
         "U0100\tP\xC3\xA9rdida de comunicaci\xC3\xB3n\n"
         "U0101\tBus: tensi\xC3\xB3n baja\n", 2, "\"voltaje\""},
        {"capitalised, in the causes", "pcodes.txt",
         std::string(GLOSSARY) +
         "P0100\tSensor de flujo de masa de aire (MAF)\tCausas probables: 1) Masa del sensor floja.\n",
         4, "\"tierra\""},
        {"outside its kept phrase on the same line", "pcodes.txt",
         std::string(GLOSSARY) +
         "P0100\tA\tQu\xC3\xA9 revisar primero: revisar el conector.\n", 4, "\"revise\""},
    };
    for (const ReplacedTermCase &c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir(TempFolder::STAY, "datbuild");
        std::map<std::string, std::string> files = {{"pcodes.txt", GLOSSARY}};
        // The glossary is always in pcodes.txt. The case's file replaces it only when the case
        // itself is pcodes.txt, and then its source starts with GLOSSARY too.
        files[c.file] = c.source;
        write_sources(dir, files);
        const RunResult run = build_codes(dir);
        EXPECT_NE(run.exit_status, 0) << run.output;
        const std::string place = dir.file(c.file) + ":" + std::to_string(c.line) + ": ";
        EXPECT_NE(run.output.find(place), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.preferred), std::string::npos) << run.output;
        EXPECT_FALSE(file_exists(dir.file("codes.dat")));
    }
}

TEST(CodesBuilder, KeepsAReplacedWordInsideItsRightPhrase)
{
    ASSERT_TRUE(start_allegro());
    TempFolder dir(TempFolder::STAY, "datbuild");
    const std::string line =
        "P0101\tSensor de flujo de masa de aire (MAF)\tCausas probables: 1) poco flujo de "
        "masa de aire. Qu\xC3\xA9 revisar primero: el conector.\n";
    write_sources(dir, {{"pcodes.txt", std::string(GLOSSARY) + line}});
    const RunResult run = build_codes(dir);
    ASSERT_EQ(run.exit_status, 0) << run.output;
    bool found = false;
    // Reads the pcodes object out of the built file, the way the program does, through the
    // "#pcodes" suffix on the path.
    const std::string pcodes = read_packed_object(dir.file("codes.dat") + "#pcodes", found);
    ASSERT_TRUE(found);
    // Glossary lines are source-only: none of them reaches the built object.
    EXPECT_EQ(pcodes.find("#="), std::string::npos);
    // "masa" inside its kept phrase "flujo de masa de aire" passes, both in the definition and in
    // the causes.
    EXPECT_NE(pcodes.find("flujo de masa de aire"), std::string::npos);
}

// A replaced word is refused in its inflected forms too; a kept phrase keeps
// them, and a word that merely starts the same stays free.
const char INFLECTION_GLOSSARY[] =
    "#= conducir => manejar\n"
    "#= sustituir => reemplazar\n"
    "#= comprobar => verifique\n"
    "#= revisar => revise | qu\xC3\xA9 revisar primero\n"
    "#= tensi\xC3\xB3n => voltaje\n"
    "#= masa => tierra | masa de aire\n"
    "#= colector => m\xC3\xBAltiple | barras colectoras\n"
    "#= bloqueado => atascado\n";

struct InflectionCase {
    const char *text;      // the causes of one line
    const char *refused;   // the word the message names, or nullptr when let through
};

TEST(CodesBuilder, RefusesTheInflectedFormsOfAReplacedWord)
{
    const InflectionCase cases[] = {
        {"observe la se\xC3\xB1" "al mientras conduce", "\"conduce\", a form of \"conducir\""},
        {"conduzca el veh\xC3\xAD" "culo", "\"conduzca\", a form of \"conducir\""},
        {"Conduciendo en carretera", "\"Conduciendo\", a form of \"conducir\""},
        {"el sensor se sustituy\xC3\xB3", "\"sustituy\xC3\xB3\", a form of \"sustituir\""},
        {"debe sustituirse", "\"sustituirse\", a form of \"sustituir\""},
        {"compruebe el fusible", "\"compruebe\", a form of \"comprobar\""},
        {"tensiones bajas", "\"tensiones\", a form of \"tensi\xC3\xB3n\""},
        {"masas flojas", "\"masas\", a form of \"masa\""},
        {"v\xC3\xA1lvulas bloqueadas", "\"bloqueadas\", a form of \"bloqueado\""},
        {"colectores de escape", "\"colectores\", a form of \"colector\""},
        {"conductor del veh\xC3\xAD" "culo", nullptr},
        {"conducto de admisi\xC3\xB3n", nullptr},
        {"revise el conector; revisi\xC3\xB3n anual", nullptr},
        {"Qu\xC3\xA9 revisar primero: el conector", nullptr},
        {"sensor de masas de aire", nullptr},
        {"barras colectoras flojas", nullptr},
    };
    std::string source = INFLECTION_GLOSSARY;
    const int first_line = 9;
    // Codes rise from P0100 and are written in upper-case hex by %04X. This keeps every line
    // sorted and well formed, so the only errors left are glossary refusals.
    int code = 0x100;
    for (const InflectionCase &c : cases) {
        char line[32];
        std::snprintf(line, sizeof line, "P%04X\tA\t", code++);
        source += std::string(line) + c.text + "\n";
    }
    TempFolder dir(TempFolder::STAY, "datbuild");
    write_sources(dir, {{"pcodes.txt", source}});
    const RunResult run = build_codes(dir);
    // At least one refused form makes the whole build fail.
    EXPECT_NE(run.exit_status, 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].text);
        const std::string place =
            dir.file("pcodes.txt") + ":" + std::to_string(first_line + int(i)) + ": ";
        const size_t at = run.output.find(place);
        if (!cases[i].refused) {
            // A form that is let through must not appear with its line's place in the output at
            // all.
            EXPECT_EQ(at, std::string::npos) << run.output;
            continue;
        }
        EXPECT_NE(at, std::string::npos) << run.output;
        if (at != std::string::npos) {
            EXPECT_EQ(run.output.compare(at + place.size(), std::strlen(cases[i].refused),
                                         cases[i].refused), 0)
                << run.output;
        }
    }
}

TEST(CodesBuilder, RefusesAMalformedGlossaryLine)
{
    TempFolder dir(TempFolder::STAY, "datbuild");
    write_sources(dir, {{"pcodes.txt", "# terms\n#= tensi\xC3\xB3n voltaje\nP0100\tA\n"},
                        {"ucodes.txt", "#= masa => tierra | flujo de aire\n"}});
    const RunResult run = build_codes(dir);
    EXPECT_NE(run.exit_status, 0);
    EXPECT_NE(run.output.find(dir.file("pcodes.txt") + ":2: "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(dir.file("ucodes.txt") + ":1: "), std::string::npos) << run.output;
    EXPECT_FALSE(file_exists(dir.file("codes.dat")));
}

TEST(CodesBuilder, RefusesAMissingSourceFile)
{
    TempFolder dir(TempFolder::STAY, "datbuild");
    write_sources(dir, {});
    // write_sources has created all four files, so only bcodes.txt is missing.
    std::filesystem::remove(dir.file("bcodes.txt"));
    const RunResult run = build_codes(dir);
    EXPECT_NE(run.exit_status, 0);
    EXPECT_NE(run.output.find("bcodes.txt"), std::string::npos) << run.output;
    EXPECT_FALSE(file_exists(dir.file("codes.dat")));
}

TEST(CodesFile, ObjectsReadBackThroughPackfileInLatin1)
{
    ASSERT_TRUE(start_allegro());
    TempFolder dir(TempFolder::STAY, "datbuild");
    // 1023 ñ take 2046 bytes in UTF-8 and exactly 1023 bytes once converted, which is the limit.
    std::string longest;                       // 1023 characters: the most a field may hold
    for (int i = 0; i < 1023; ++i)
        longest += "\xC3\xB1";                 // ñ
    // The sources mix a comment, a blank line, a line with a third field, and a last line without
    // a line feed. bcodes.txt gets only its comment line.
    write_sources(dir, {
        {"pcodes.txt",
         "# Powertrain\n"
         "\n"
         "P0100\tCircuito del sensor de flujo de aire (MAF)\n"
         "P0117\tTemperatura del refrigerante: se\xC3\xB1" "al baja\t"
         "Revise el sensor.\t\xC2\xBF" "Conector da\xC3\xB1" "ado? \xC2\xA1" "C\xC3\xA1mbielo! 90\xC2\xB0" "C\n"
         "P0A00\t" + longest + "\n"
         "P1143\tSensor de ox\xC3\xADgeno"},    // the last line has no line feed
        {"ccodes.txt", "# nothing yet\n"},
        {"ucodes.txt", "U0100\tP\xC3\xA9rdida de comunicaci\xC3\xB3n con el ECM/PCM\n"},
    });
    const RunResult run = build_codes(dir);
    ASSERT_EQ(run.exit_status, 0) << run.output;

    bool found = false;
    const std::string pcodes = read_packed_object(dir.file("codes.dat") + "#pcodes", found);
    ASSERT_TRUE(found);
    // Comments and blank lines are dropped, the text is converted to single Latin-1 bytes, and the
    // last line gains its missing "\n".
    EXPECT_EQ(pcodes,
              "P0100\tCircuito del sensor de flujo de aire (MAF)\n"
              "P0117\tTemperatura del refrigerante: se\xF1" "al baja\t"
              "Revise el sensor.\t\xBF" "Conector da\xF1" "ado? \xA1" "C\xE1mbielo! 90\xB0" "C\n"
              "P0A00\t" + std::string(1023, '\xF1') + "\n"
              "P1143\tSensor de ox\xEDgeno\n");

    const std::string ucodes = read_packed_object(dir.file("codes.dat") + "#ucodes", found);
    ASSERT_TRUE(found);
    EXPECT_EQ(ucodes, "U0100\tP\xE9rdida de comunicaci\xF3n con el ECM/PCM\n");

    // A source that holds only comments still gives an object, an empty one.
    const std::string ccodes = read_packed_object(dir.file("codes.dat") + "#ccodes", found);
    EXPECT_TRUE(found);
    EXPECT_EQ(ccodes, "");
    // A name the builder never writes cannot be opened.
    read_packed_object(dir.file("codes.dat") + "#xcodes", found);
    EXPECT_FALSE(found);
}

// The shipped definitions, independently converted with iconv, against what
// the build wrote into codes.dat.
std::string expected_object(const std::string &source_file)
{
    const std::string source = read_file(source_file);
    std::string kept;
    size_t start = 0;
    while (start < source.size()) {
        size_t end = source.find('\n', start);
        // A last line without a line feed runs to the end of the source.
        if (end == std::string::npos)
            end = source.size();
        const std::string line = source.substr(start, end - start);
        start = end + 1;
        // Skips blank and whitespace-only lines, and every line starting with '#', glossary lines
        // included, as the builder does.
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#')
            continue;
        kept += line + "\n";
    }
    iconv_t converter = iconv_open("ISO-8859-1", "UTF-8");
    if (converter == iconv_t(-1))
        return "iconv unavailable";
    // One output byte per input byte is always enough, because converting UTF-8 to Latin-1 never
    // makes text longer. Text that cannot be converted makes iconv fail instead.
    std::string out(kept.size(), '\0');
    char *in_ptr = kept.data();
    size_t in_left = kept.size();
    char *out_ptr = out.data();
    size_t out_left = out.size();
    const size_t converted = iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left);
    iconv_close(converter);
    if (converted == size_t(-1))
        return "not convertible";
    // Cuts the buffer down to the bytes iconv actually wrote.
    out.resize(out.size() - out_left);
    return out;
}

TEST(CodesFile, BuiltFileHoldsEveryShippedDefinition)
{
    ASSERT_TRUE(start_allegro());
    ASSERT_TRUE(file_exists(BUILT_CODES_FILE));
    const char *const objects[] = {"pcodes", "ccodes", "bcodes", "ucodes"};
    for (const char *object : objects) {
        SCOPED_TRACE(object);
        bool found = false;
        const std::string contents =
            read_packed_object(std::string(BUILT_CODES_FILE) + "#" + object, found);
        ASSERT_TRUE(found);
        // BUILT_CODES_FILE and CODES_SOURCE_DIR point at the real build output and the shipped
        // sources.
        EXPECT_EQ(contents, expected_object(std::string(CODES_SOURCE_DIR) + "/" + object + ".txt"));
    }
}

} // namespace

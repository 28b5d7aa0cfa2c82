// The structural check of quorvane.dat and codes.dat over small damaged
// files: fonts that cannot be drawn, over-long or negative property sizes,
// and a codes.dat that Allegro's object lookup must never see when damaged.
#include <allegro.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "shell/resource_check.h"
#include "shell/resources.h"
#include "shell/shell.h"
#include "support/temp_folder.h"
#include "trouble_codes/code_list.h"

namespace {

// Writes the value big-endian, high byte first: 0x1234 becomes the bytes 0x12 then 0x34.
void put_u16(std::string &out, unsigned v)
{
    out += char((v >> 8) & 0xFF);
    out += char(v & 0xFF);
}

// Same byte order as put_u16, over four bytes, most significant first.
void put_u32(std::string &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((v >> shift) & 0xFF);
}

// One entry of a generated datafile; name_size lets a case write a NAME property length that
// disagrees with the name bytes actually written.
struct Object {
    const char *type;          // four characters
    std::string name;
    std::string data;
    uint32_t name_size = 0;    // 0: the name's own length
};

// Lays out the header and object count, then for each object its NAME property, its four-character
// type, its data size twice and the data itself.
std::string datafile(const std::vector<Object> &objects)
{
    std::string out;
    put_u32(out, 0x736C682Eu); // "slh.": not compressed
    out += "ALL.";
    put_u32(out, uint32_t(objects.size()));
    for (const Object &o : objects) {
        out += "propNAME";
        // With name_size set, the length no longer matches the bytes: for "OBJECT_12" and 5000
        // only nine name bytes follow a length of 5000.
        put_u32(out, o.name_size ? o.name_size : uint32_t(o.name.size()));
        out += o.name;
        // Exactly four characters go in with no terminator, so "BMP " keeps its trailing space.
        out.append(o.type, 4);
        put_u32(out, uint32_t(o.data.size()));
        put_u32(out, uint32_t(o.data.size()));
        out += o.data;
    }
    return out;
}

// A monochrome font of characters 32..126, 8x12 but for one odd character.
std::string font_data(int odd_char = 0, int odd_w = 8, int odd_h = 12)
{
    std::string out;
    put_u16(out, 0);
    put_u16(out, 1);
    out += char(1);
    // One range from 32 through 126 inclusive, the 95 characters the loop below writes.
    put_u32(out, 32);
    put_u32(out, 126);
    for (int c = 32; c <= 126; c++) {
        // The default odd_char of 0 lies outside 32..126, so then every glyph is 8x12.
        const int w = c == odd_char ? odd_w : 8, h = c == odd_char ? odd_h : 12;
        put_u16(out, unsigned(w));
        put_u16(out, unsigned(h));
        // Rows are padded to whole bytes, (w + 7) / 8 per row times h: 8x12 gives 12 bytes, 250x12
        // gives 32 * 12 = 384, and a height of 0 gives none.
        out += std::string(size_t((w + 7) / 8 * h), '\x55');
    }
    return out;
}

// The smallest bitmap body used for every plain object: three 16-bit words, then a single zero
// byte.
std::string bitmap_data()
{
    std::string out;
    put_u16(out, 8);
    put_u16(out, 1);
    put_u16(out, 1);
    out += char(0);
    return out;
}

// The 30 objects of quorvane.dat in their kinds, object 4 or 5 replaced.
std::string resource_file(int replaced = -1, const std::string &font = "", uint32_t name_size = 0)
{
    std::vector<Object> objects;
    for (int i = 0; i < RES_OBJECT_COUNT; i++) {
        Object o{"BMP ", "OBJECT_" + std::to_string(i), bitmap_data()};
        // Only the three font slots and the palette slot get their own kinds; every other index
        // stays a bitmap.
        if (i == RES_CAPTION_FONT || i == RES_GUI_FONT || i == RES_PANEL_FONT)
            o = {"FONT", "FONT_" + std::to_string(i), font_data()};
        else if (i == RES_PALETTE)
            o = {"PAL ", "PALETTE", std::string(1024, '\0')};
        // An empty font keeps the sound font data, so the name-size cases on object 12 change only
        // the NAME length.
        if (i == replaced) {
            if (!font.empty())
                o.data = font;
            o.name_size = name_size;
        }
        objects.push_back(o);
    }
    return datafile(objects);
}

class DatafileCheck : public ::testing::Test {
protected:
    // Allegro is installed once for the suite with no system driver, in ASCII text format and
    // 8-bit colour, so datafiles can be loaded without a display.
    static void SetUpTestSuite()
    {
        install_allegro(SYSTEM_NONE, &errno, atexit);
        set_uformat(U_ASCII);
        set_color_depth(8);
    }
    TempFolder folder;
};

TEST_F(DatafileCheck, ASoundResourceFileIsAcceptedAndLoads)
{
    // The well-formed fixture must pass both the check on the raw file and the check on the data
    // Allegro loaded from it.
    write_file("sound.dat", resource_file());
    EXPECT_EQ(check_resource_file("sound.dat"), 0);
    DATAFILE *data = load_datafile("sound.dat");
    ASSERT_NE(data, nullptr) << "the fixture is a datafile Allegro reads";
    EXPECT_EQ(check_resource_data(data), 0);
    unload_datafile(data);

    // The file built with the program must pass too.
    EXPECT_EQ(check_resource_file(QUORVANE_BUILD_DIR "/quorvane.dat"), 0) << "our own file";
}

TEST_F(DatafileCheck, FontsThatCannotBeDrawnAndOverlongPropertiesAreRefused)
{
    struct Case {
        const char *what;
        std::string file;
    } cases[] = {
        {"panel font 0 pixels high", resource_file(RES_PANEL_FONT, font_data('a', 8, 0))},
        {"default font 0 pixels high", resource_file(RES_GUI_FONT, font_data('a', 8, 0))},
        {"glyph 250 pixels wide", resource_file(RES_PANEL_FONT, font_data('o', 250, 12))},
        {"glyph 65 pixels wide", resource_file(RES_CAPTION_FONT, font_data('W', 65, 12))},
        {"glyph 65 pixels high", resource_file(RES_GUI_FONT, font_data('g', 8, 65))},
        {"name property of 5000 bytes", resource_file(12, "", 5000)},
        {"negative name property size", resource_file(12, "", 0xFFFFFFF0u)},
    };
    // Each case overwrites the same file; SCOPED_TRACE names the case in any failure.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file("damaged.dat", c.file);
        // Only a nonzero result is required, not a particular code.
        EXPECT_NE(check_resource_file("damaged.dat"), 0);
    }
}

// codes.dat: four DATA objects of lines "code<TAB>definition<TAB>causes".
std::string codes_file(uint32_t pcodes_name_size = 0, const char *pcodes_type = "DATA")
{
    // Index 2 is pcodes, the object whose name size and type the damaged variants change.
    std::vector<Object> objects = {
        {"DATA", "bcodes", "B0001\tbody\n"},
        {"DATA", "ccodes", "C0001\tchassis\n"},
        {pcodes_type, "pcodes", "P0125\tTemperatura insuficiente\tTermostato\n"},
        {"DATA", "ucodes", "U0001\tred\n"},
    };
    objects[2].name_size = pcodes_name_size;
    return datafile(objects);
}

TEST_F(DatafileCheck, ADamagedCodesFileLeavesEveryCodeWithoutTextsAndNeverCrashes)
{
    // Points the trouble code lookup at the file written below.
    std::snprintf(code_defs_file_name, FILE_NAME_SIZE, "%s", "codes.dat");
    write_file("codes.dat", codes_file());
    // The sound file first proves that texts are found, so the null texts below come from the
    // damage and not from the lookup.
    ASSERT_EQ(parse_trouble_codes("43012500000000"), 1);
    ASSERT_NE(trouble_code_at(0)->definition, nullptr) << "the sound fixture has texts";
    EXPECT_STREQ(trouble_code_at(0)->definition, "Temperatura insuficiente");

    // Kept whole so the truncated, compressed and trailing-garbage cases can be cut from or added
    // to it.
    const std::string sound = codes_file();
    struct Case {
        const char *what;
        std::string file;
    } cases[] = {
        {"object name of 5000 bytes", codes_file(5000)},
        {"negative name property size", codes_file(0xFFFFFFF0u)},
        {"truncated in the middle of an object", sound.substr(0, sound.size() - 30)},
        {"an object that is not plain data", codes_file(0, "FONT")},
        {"compressed", "slh!" + sound.substr(4)},
        // Allegro's lookup reads past the object count to the end of the file.
        {"an over-long name behind the last object",
         sound + "propNAME" + std::string("\x00\x00\x13\x88", 4) + std::string(5000, 'n')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file("codes.dat", c.file);
        // The codes are still parsed from a damaged file; only their texts are lost.
        EXPECT_EQ(parse_trouble_codes("43012500000000\t43C00100000000"), 2);
        EXPECT_STREQ(trouble_code_at(0)->code, "P0125");
        EXPECT_EQ(trouble_code_at(0)->definition, nullptr);
        EXPECT_EQ(trouble_code_at(0)->solution, nullptr);
        // The second code's definition is null as well, though ccodes itself is intact: the whole
        // file is refused, not just the damaged object.
        EXPECT_EQ(trouble_code_at(1)->definition, nullptr);
    }
    // Releases the list left by the last parse.
    free_trouble_codes();
}

} // namespace

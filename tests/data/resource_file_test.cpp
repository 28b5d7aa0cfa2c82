// quorvane.dat as the program loads it: the kind and size of every object,
// complete Latin-1 fonts that fit the dialogs, a palette whose fixed colour
// roles read well, pictures that survive being drawn as sprites, and a build
// that gives the same bytes every time.

#include "shell/resources.h"
#include "tests/data/data_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Deleters for unique_ptr, so the datafile and bitmaps are freed on every way out of a test,
// ASSERT returns included.
struct DatafileCloser {
    void operator()(DATAFILE *data) const { unload_datafile(data); }
};
struct BitmapCloser {
    void operator()(BITMAP *bitmap) const { destroy_bitmap(bitmap); }
};
using DatafileHandle = std::unique_ptr<DATAFILE, DatafileCloser>;
using BitmapHandle = std::unique_ptr<BITMAP, BitmapCloser>;

DatafileHandle load_resources()
{
    if (!start_allegro())
        return nullptr;
    // Clears any packfile password left set, so the datafile is read without one.
    packfile_password(nullptr);
    // Returns an empty handle when Allegro does not start or the file does not load.
    return DatafileHandle(load_datafile(BUILT_RESOURCE_FILE));
}

struct Expected {
    int type;
    // Width and height apply only to bitmaps; fonts and the palette carry 0.
    int width;
    int height;
};

// What every position of the file must hold.
std::vector<Expected> expected_objects()
{
    // Every position starts as a 0×0 bitmap, and the assignments below overwrite it. Seven buttons
    // of three pictures each, three fonts, a palette and five other pictures fill 30 positions.
    std::vector<Expected> objects(RES_OBJECT_COUNT, Expected{DAT_BITMAP, 0, 0});
    const int buttons[] = {RES_ABOUT_BUTTON,        RES_EXIT_BUTTON,         RES_FREEZE_FRAME_BUTTON,
                           RES_OPTIONS_BUTTON,      RES_TROUBLE_CODES_BUTTON, RES_SENSOR_DATA_BUTTON,
                           RES_TEST_RESULTS_BUTTON};
    // A button's three pictures sit at consecutive positions from its first: normal, focused,
    // pressed.
    for (int first : buttons)
        for (int state = 0; state < 3; ++state)
            objects[size_t(first + state)] = {DAT_BITMAP, BUTTON_PICTURE_W, BUTTON_PICTURE_H};
    objects[RES_CAPTION_FONT] = {DAT_FONT, 0, 0};
    objects[RES_GUI_FONT] = {DAT_FONT, 0, 0};
    objects[RES_PANEL_FONT] = {DAT_FONT, 0, 0};
    objects[RES_PALETTE] = {DAT_PALETTE, 0, 0};
    objects[RES_MENU_PICTURE] = {DAT_BITMAP, MENU_PICTURE_W, MENU_PICTURE_H};
    objects[RES_MENU_PICTURE_2] = {DAT_BITMAP, MENU_PICTURE_2_W, MENU_PICTURE_2_H};
    objects[RES_LOGO] = {DAT_BITMAP, LOGO_W, LOGO_H};
    objects[RES_LAMP_OFF] = {DAT_BITMAP, LAMP_W, LAMP_H};
    objects[RES_LAMP_ON] = {DAT_BITMAP, LAMP_W, LAMP_H};
    return objects;
}

TEST(ResourceFile, HoldsThirtyObjectsOfTheRightKindsAndSizes)
{
    DatafileHandle data = load_resources();
    ASSERT_TRUE(data) << BUILT_RESOURCE_FILE;
    const std::vector<Expected> expected = expected_objects();
    int count = 0;
    // Counts objects up to the DAT_END entry that ends the array.
    while (data.get()[count].type != DAT_END)
        ++count;
    ASSERT_EQ(count, RES_OBJECT_COUNT);
    for (int i = 0; i < RES_OBJECT_COUNT; ++i) {
        SCOPED_TRACE("object " + std::to_string(i));
        const DATAFILE &object = data.get()[i];
        ASSERT_EQ(object.type, expected[size_t(i)].type);
        if (object.type == DAT_BITMAP) {
            const BITMAP *bitmap = static_cast<BITMAP *>(object.dat);
            // bitmap_color_depth takes a non-const pointer.
            EXPECT_EQ(bitmap_color_depth(const_cast<BITMAP *>(bitmap)), 8);
            EXPECT_EQ(bitmap->w, expected[size_t(i)].width);
            EXPECT_EQ(bitmap->h, expected[size_t(i)].height);
        }
    }
}

// Pixels a character leaves set when drawn on a cleared bitmap.
int ink_of(FONT *font, int c)
{
    // A 64×64 canvas; returns -1 if it cannot be made, which fails both the blank and the ink
    // checks.
    BitmapHandle canvas(create_bitmap(64, 64));
    if (!canvas)
        return -1;
    clear_to_color(canvas.get(), 0);
    const char text[2] = {char(c), '\0'};
    // Draws in colour 1 on colour 0, with background -1 so the text background stays transparent
    // and only glyph pixels are counted.
    textout_ex(canvas.get(), font, text, 0, 0, 1, -1);
    int ink = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            ink += getpixel(canvas.get(), x, y) != 0;
    return ink;
}

TEST(ResourceFile, FontsCarryEveryLatin1CharacterAndFitTheirPlaces)
{
    DatafileHandle data = load_resources();
    ASSERT_TRUE(data);
    struct FontCase {
        int object;
        int max_height;   // the room the dialogs give a line of this font
    };
    // Captions stand in a 19-pixel area; radio rows and list rows 16 apart;
    // the description panel shows several lines in 147 pixels.
    const FontCase fonts[] = {{RES_CAPTION_FONT, 19}, {RES_GUI_FONT, 16}, {RES_PANEL_FONT, 18}};
    for (const FontCase &f : fonts) {
        SCOPED_TRACE("font object " + std::to_string(f.object));
        FONT *font = static_cast<FONT *>(data.get()[f.object].dat);
        EXPECT_TRUE(is_mono_font(font));
        // -1 asks about the whole font, so its ranges must run from 32 to 255, covering every
        // printable ASCII and Latin-1 character.
        EXPECT_EQ(get_font_range_begin(font, -1), 32);
        EXPECT_EQ(get_font_range_end(font, -1), 255);
        EXPECT_LE(text_height(font), f.max_height);
        EXPECT_GE(text_height(font), 11);
        // Every one of the 224 characters must have a width, and every one except the space and
        // the no-break space 0xA0 must leave ink.
        for (int c = 32; c <= 255; ++c) {
            const char text[2] = {char(c), '\0'};
            EXPECT_GT(text_length(font, text), 0) << "character " << c;
            const bool blank = c == ' ' || c == 0xA0;
            if (blank)
                EXPECT_EQ(ink_of(font, c), 0) << "character " << c;
            else
                EXPECT_GT(ink_of(font, c), 0) << "character " << c;
        }
        // Accented capitals and lower-case letters differ from their plain forms.
        EXPECT_GT(ink_of(font, 0xD1), ink_of(font, 'N'));   // Ñ
        EXPECT_GT(ink_of(font, 0xE9), ink_of(font, 'e'));   // é
    }
}

// WCAG contrast ratio of two palette entries.
double luminance(const RGB &c)
{
    auto linear = [](int six_bit) {
        const double v = six_bit / 63.0;
        // Scales Allegro's 0–63 channel to 0–1, then applies the sRGB linearisation; for example
        // 63 gives 1.0 and 0 gives 0.
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    // Relative luminance from the standard sRGB weights; white is 1.0 and black is 0.
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double contrast(const RGB &a, const RGB &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // Ratio runs from 1 to 21. Black against white gives (1 + 0.05) / (0 + 0.05) = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(ResourceFile, PaletteRolesReadWell)
{
    DatafileHandle data = load_resources();
    ASSERT_TRUE(data);
    const RGB *pal = static_cast<RGB *>(data.get()[RES_PALETTE].dat);
    // Allegro palette channels hold six bits, so no channel may exceed 63.
    for (int i = 0; i < 256; ++i) {
        EXPECT_LE(pal[i].r, 63);
        EXPECT_LE(pal[i].g, 63);
        EXPECT_LE(pal[i].b, 63);
    }
    const RGB &text = pal[COLOUR_TEXT];
    const RGB &background = pal[COLOUR_BACKGROUND];

    struct Pair {
        int fg;
        int bg;
        const char *use;
    };
    // Text that must be read with ease (4.5:1 and more).
    const Pair readable[] = {
        {COLOUR_TEXT, COLOUR_BACKGROUND, "text on the screen and text boxes"},
        {COLOUR_TEXT, COLOUR_BODY, "text on dialog bodies"},
        {COLOUR_TEXT, COLOUR_BUTTON_1, "button caption, first colour"},
        {COLOUR_TEXT, COLOUR_BUTTON_2, "button caption, second colour"},
        {COLOUR_TEXT, COLOUR_BUTTON_3, "button caption, third colour"},
        {COLOUR_BACKGROUND, COLOUR_TITLE_BAR, "caption on a title bar"},
        {COLOUR_TITLE_BAR, COLOUR_BACKGROUND, "description panel text"},
        {COLOUR_EMPHASIS, COLOUR_BACKGROUND, "emphasised question"},
        {COLOUR_EMPHASIS, COLOUR_BODY, "emphasis on a dialog body"},
        // A pressed Allegro button swaps its colours: text in the button colour on colour 0.
        {COLOUR_BUTTON_1, COLOUR_TEXT, "pressed button"},
    };
    // 4.5:1 is the WCAG level for normal text.
    for (const Pair &p : readable)
        EXPECT_GE(contrast(pal[p.fg], pal[p.bg]), 4.5) << p.use;

    // Disabled text is dimmer than ordinary text yet still legible.
    const RGB &disabled = pal[COLOUR_DISABLED];
    // Text is darker than the background, so dimmer disabled text lies between the two in
    // luminance.
    EXPECT_GT(luminance(disabled), luminance(text));
    EXPECT_LT(luminance(disabled), luminance(background));
    // The contrast of disabled text is less than half that of ordinary text, yet at least 2:1.
    EXPECT_LT(contrast(disabled, pal[COLOUR_BODY]), contrast(text, pal[COLOUR_BODY]) / 2);
    EXPECT_GE(contrast(disabled, pal[COLOUR_BODY]), 2.0);

    // Dialog bodies stand out from the screen, and the three button colours
    // from one another.
    EXPECT_GE(contrast(pal[COLOUR_BODY], background), 1.1);
    const int buttons[] = {COLOUR_BUTTON_1, COLOUR_BUTTON_2, COLOUR_BUTTON_3};
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 3; ++b) {
            const RGB &x = pal[buttons[a]];
            const RGB &y = pal[buttons[b]];
            // The sum of channel differences, in six-bit units, must reach 12 for each of the
            // three pairs.
            EXPECT_GE(std::abs(x.r - y.r) + std::abs(x.g - y.g) + std::abs(x.b - y.b), 12)
                << buttons[a] << " and " << buttons[b];
        }
}

std::vector<int> picture_objects()
{
    std::vector<int> pictures;
    // Every position except the three fonts and the palette holds a picture.
    for (int i = 0; i < RES_OBJECT_COUNT; ++i)
        if (i != RES_CAPTION_FONT && i != RES_GUI_FONT && i != RES_PANEL_FONT && i != RES_PALETTE)
            pictures.push_back(i);
    return pictures;
}

TEST(ResourceFile, PicturesNeverUseTheMaskColour)
{
    // Colour 0 is transparent when a picture is drawn as a sprite, as the
    // about screen draws the logo.
    DatafileHandle data = load_resources();
    ASSERT_TRUE(data);
    for (int object : picture_objects()) {
        BITMAP *bitmap = static_cast<BITMAP *>(data.get()[object].dat);
        int masked = 0;
        for (int y = 0; y < bitmap->h; ++y)
            for (int x = 0; x < bitmap->w; ++x)
                masked += getpixel(bitmap, x, y) == 0;
        EXPECT_EQ(masked, 0) << "object " << object;
    }
}

TEST(ResourceFile, LogoTurnedOnItsSideFillsTheWholeStrip)
{
    DatafileHandle data = load_resources();
    ASSERT_TRUE(data);
    BITMAP *logo = static_cast<BITMAP *>(data.get()[RES_LOGO].dat);
    // The strip has the logo's sizes swapped: LOGO_H wide and LOGO_W tall.
    BitmapHandle strip(create_bitmap(LOGO_H, LOGO_W));
    ASSERT_TRUE(strip);
    // A colour the logo does not use shows what the turned logo leaves uncovered.
    bool used[256] = {};
    for (int y = 0; y < logo->h; ++y)
        for (int x = 0; x < logo->w; ++x)
            used[getpixel(logo, x, y)] = true;
    // Searches from 1 because colour 0 is the sprite mask, and clearing the strip to it could not
    // show uncovered pixels.
    int unused = 1;
    while (unused < 256 && used[unused])
        ++unused;
    ASSERT_LT(unused, 256);
    clear_to_color(strip.get(), unused);
    // itofix(64) is 64 of Allegro's 256 angle units, which is 90°. The logo's (0, 0) is pinned at
    // the strip's right edge, (LOGO_H, 0).
    pivot_sprite(strip.get(), logo, LOGO_H, 0, 0, 0, itofix(64));
    int uncovered = 0;
    int misplaced = 0;
    for (int y = 0; y < LOGO_W; ++y)
        for (int x = 0; x < LOGO_H; ++x) {
            uncovered += getpixel(strip.get(), x, y) == unused;
            // Turned clockwise: the logo's left column is the strip's top row.
            misplaced += getpixel(strip.get(), x, y) != getpixel(logo, y, LOGO_H - 1 - x);
        }
    EXPECT_EQ(uncovered, 0);
    EXPECT_EQ(misplaced, 0);
}

TEST(ResourceFile, ButtonStatesLookDifferent)
{
    DatafileHandle data = load_resources();
    ASSERT_TRUE(data);
    const int buttons[] = {RES_ABOUT_BUTTON,   RES_EXIT_BUTTON,          RES_FREEZE_FRAME_BUTTON,
                           RES_OPTIONS_BUTTON, RES_TROUBLE_CODES_BUTTON, RES_SENSOR_DATA_BUTTON,
                           RES_TEST_RESULTS_BUTTON};
    // Counts the pixels that differ; it assumes both pictures are the same size, which every
    // button picture is.
    auto differing = [](BITMAP *a, BITMAP *b) {
        int n = 0;
        for (int y = 0; y < a->h; ++y)
            for (int x = 0; x < a->w; ++x)
                n += getpixel(a, x, y) != getpixel(b, x, y);
        return n;
    };
    for (int first : buttons) {
        BITMAP *normal = static_cast<BITMAP *>(data.get()[first].dat);
        BITMAP *focused = static_cast<BITMAP *>(data.get()[first + 1].dat);
        BITMAP *pressed = static_cast<BITMAP *>(data.get()[first + 2].dat);
        const int area = normal->w * normal->h;
        // Each pair of states must differ in more than a twentieth of the button's pixels.
        EXPECT_GT(differing(normal, focused), area / 20) << "button " << first;
        EXPECT_GT(differing(normal, pressed), area / 20) << "button " << first;
        EXPECT_GT(differing(focused, pressed), area / 20) << "button " << first;
    }
    // And the seven buttons differ from one another (pictogram and caption).
    for (size_t a = 0; a < 7; ++a)
        for (size_t b = a + 1; b < 7; ++b)
            EXPECT_GT(differing(static_cast<BITMAP *>(data.get()[buttons[a]].dat),
                                static_cast<BITMAP *>(data.get()[buttons[b]].dat)),
                      100);
}

// Two separate builds from the same inputs go into two separate folders.
TEST(ResourceBuilder, SameSourcesGiveTheSameBytes)
{
    TempFolder first(TempFolder::STAY, "datbuild");
    TempFolder second(TempFolder::STAY, "datbuild");
    const std::string inputs = std::string("resources --art '") + ART_DIR + "' --fonts '" +
                               FONT_DIR + "' --rsvg '" + RSVG_PROGRAM + "' --out ";
    const RunResult a = run_datbuild(inputs + "'" + first.file("quorvane.dat") + "'");
    const RunResult b = run_datbuild(inputs + "'" + second.file("quorvane.dat") + "'");
    ASSERT_EQ(a.exit_status, 0) << a.output;
    ASSERT_EQ(b.exit_status, 0) << b.output;
    const std::string bytes = read_file(first.file("quorvane.dat"));
    // Requires a file of real size, so two equally empty or broken outputs cannot pass as equal.
    EXPECT_GT(bytes.size(), 100000u);
    // EXPECT_TRUE keeps a mismatch from printing the whole binary file.
    EXPECT_TRUE(bytes == read_file(second.file("quorvane.dat")));
}

TEST(ResourceBuilder, FailsWithoutWritingWhenArtworkIsMissing)
{
    TempFolder art(TempFolder::STAY, "datbuild");
    TempFolder out(TempFolder::STAY, "datbuild");
    // Works on a copy, so removing a picture never touches the real art directory.
    std::filesystem::copy(ART_DIR, art.path, std::filesystem::copy_options::recursive);
    std::filesystem::remove(art.file("lamp_on.svg"));
    const RunResult run = run_datbuild(std::string("resources --art '") + art.path +
                                       "' --fonts '" + FONT_DIR + "' --rsvg '" + RSVG_PROGRAM +
                                       "' --out '" + out.file("quorvane.dat") + "'");
    EXPECT_NE(run.exit_status, 0);
    EXPECT_NE(run.output.find("lamp_on.svg"), std::string::npos) << run.output;
    // A build with missing artwork names the missing file and leaves no output file behind.
    EXPECT_FALSE(file_exists(out.file("quorvane.dat")));
}

} // namespace

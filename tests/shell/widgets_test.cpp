// The shared dialog widgets, drawn into the real screen and read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "gui_test_support.h"

#include <allegro/internal/aintern.h>
#include "shell/resources.h"
#include "shell/shell.h"
#include "shell/widgets.h"

namespace {

// Screen fill before each drawing, kept apart from the colours the cases draw with, so
// changed_pixels can find what a widget drew.
constexpr int SCREEN_COLOUR = 3;

// Zero-initialised DIALOG with only the procedure and rectangle set; flags, colours, key, d1, d2
// and the pointers all start at 0.
DIALOG object(int (*proc)(int, DIALOG *, int), int x, int y, int w, int h)
{
    DIALOG d = {};
    d.proc = proc;
    d.x = x;
    d.y = y;
    d.w = w;
    d.h = h;
    return d;
}

// dp is a plain void pointer; casting away const lets string literals be stored in it.
char *text(const char *literal)
{
    return const_cast<char *>(literal);
}

class WidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_gui_for_tests();
        // A fatal SetUp failure makes gtest skip the test body, and returning here keeps the
        // screen untouched when no display came up.
        if (HasFatalFailure())
            return;
        clear_to_color(screen, SCREEN_COLOUR);
    }
};

// ---- picture_button_proc --------------------------------------------------

BITMAP *solid_bitmap(int w, int h, int colour)
{
    BITMAP *bmp = create_bitmap(w, h);
    clear_to_color(bmp, colour);
    return bmp;
}

struct PictureCase {
    const char *name;
    int flags;
    // with_focused and with_pressed say whether dp2 and dp3 get their bitmaps. expected_colour is
    // the fill of the bitmap the button should draw.
    bool with_focused;
    bool with_pressed;
    int expected_colour;
};

// Fill colours of the three bitmaps, all different from SCREEN_COLOUR.
constexpr int NORMAL = 10, FOCUSED = 20, PRESSED = 30;

// The cases trace a fallback order: D_SELECTED with dp3 shows PRESSED, otherwise D_GOTFOCUS with
// dp2 shows FOCUSED, otherwise dp. Pressed and focused without dp3 falls back to FOCUSED (20).
const PictureCase picture_cases[] = {
    {"idle", 0, true, true, NORMAL},
    {"focused", D_GOTFOCUS, true, true, FOCUSED},
    {"pressed", D_SELECTED, true, true, PRESSED},
    {"pressed_wins_over_focused", D_GOTFOCUS | D_SELECTED, true, true, PRESSED},
    {"pressed_without_pressed_bitmap", D_GOTFOCUS | D_SELECTED, true, false, FOCUSED},
    {"focused_without_focused_bitmap", D_GOTFOCUS, false, true, NORMAL},
    {"pressed_without_either", D_GOTFOCUS | D_SELECTED, false, false, NORMAL},
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const PictureCase &c, std::ostream *os)
{
    *os << c.name;
}

class PictureButtonTest : public WidgetTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(PictureButtonTest, DrawsTheBitmapOfItsState)
{
    const PictureCase &c = GetParam();
    BITMAP *normal = solid_bitmap(BUTTON_PICTURE_W, BUTTON_PICTURE_H, NORMAL);
    BITMAP *focused = solid_bitmap(BUTTON_PICTURE_W, BUTTON_PICTURE_H, FOCUSED);
    BITMAP *pressed = solid_bitmap(BUTTON_PICTURE_W, BUTTON_PICTURE_H, PRESSED);

    DIALOG d = object(picture_button_proc, 100, 80, BUTTON_PICTURE_W, BUTTON_PICTURE_H);
    d.flags = D_EXIT | c.flags;
    d.dp = normal;
    d.dp2 = c.with_focused ? focused : nullptr;
    d.dp3 = c.with_pressed ? pressed : nullptr;

    EXPECT_EQ(picture_button_proc(MSG_DRAW, &d, 0), D_O_K);
    EXPECT_EQ(getpixel(screen, 100, 80), c.expected_colour);
    EXPECT_EQ(getpixel(screen, 100 + BUTTON_PICTURE_W - 1, 80 + BUTTON_PICTURE_H - 1),
              c.expected_colour);
    // Both inner corners must hold the chosen colour, and the pixels just past the opposite
    // corners must not. Together these show the bitmap is drawn at (x, y) at exactly its size.
    EXPECT_EQ(getpixel(screen, 99, 79), SCREEN_COLOUR);
    EXPECT_EQ(getpixel(screen, 100 + BUTTON_PICTURE_W, 80 + BUTTON_PICTURE_H), SCREEN_COLOUR);

    destroy_bitmap(normal);
    destroy_bitmap(focused);
    destroy_bitmap(pressed);
}

// Names each instance after its case, so a failure reads as
// States/PictureButtonTest.DrawsTheBitmapOfItsState/pressed.
INSTANTIATE_TEST_SUITE_P(States, PictureButtonTest, ::testing::ValuesIn(picture_cases),
                         [](const ::testing::TestParamInfo<PictureCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(WidgetTest, PictureButtonDrawsABitmapLargerThanItsRectangleWhole)
{
    BITMAP *big = solid_bitmap(300, 120, NORMAL);
    DIALOG d = object(picture_button_proc, 50, 60, 20, 10);
    d.flags = D_EXIT;
    d.dp = big;

    picture_button_proc(MSG_DRAW, &d, 0);

    // A 300x120 bitmap on a 20x10 object: the far corner (349, 179) must be drawn and (350, 180)
    // must not. So the bitmap is blitted whole rather than clipped to w and h.
    EXPECT_EQ(getpixel(screen, 50 + 299, 60 + 119), NORMAL);
    EXPECT_EQ(getpixel(screen, 50 + 300, 60 + 120), SCREEN_COLOUR);
    destroy_bitmap(big);
}

TEST_F(WidgetTest, PictureButtonClosesOnItsKeyLikeAButton)
{
    BITMAP *normal = solid_bitmap(20, 10, NORMAL);
    DIALOG d = object(picture_button_proc, 0, 0, 20, 10);
    d.flags = D_EXIT;
    d.dp = normal;

    // With D_EXIT, its shortcut key closes the dialog, and the object accepts focus.
    EXPECT_EQ(picture_button_proc(MSG_KEY, &d, 0), D_CLOSE);
    EXPECT_EQ(picture_button_proc(MSG_WANTFOCUS, &d, 0), D_WANTFOCUS);
    destroy_bitmap(normal);
}

// ---- font_textbox_proc ----------------------------------------------------

// Three lines in a box 8 + 32 pixels high: four lines of Allegro's 8-pixel
// font fit, two of the 16-pixel font.
struct TextboxCase {
    const char *name;
    // Font placed in dp2; no_font leaves dp2 null for the default-font case.
    FONT *(*box_font)();
    // Value of d2, the first line shown, expected after drawing.
    int expected_first_line;
};

FONT *no_font()
{
    return nullptr;
}

const TextboxCase textbox_cases[] = {
    {"fits_in_the_default_font", no_font, 0},
    {"fits_not_in_its_own_tall_font", tall_font, 1},
};

void PrintTo(const TextboxCase &c, std::ostream *os)
{
    *os << c.name;
}

class FontTextboxScrollTest : public WidgetTest,
                              public ::testing::WithParamInterface<TextboxCase> {};

TEST_P(FontTextboxScrollTest, KeepsTheScrollPositionOnlyWhenTheTextDoesNotFit)
{
    const TextboxCase &c = GetParam();
    DIALOG d = object(font_textbox_proc, 20, 20, 200, 8 + 32);
    d.fg = 0;
    d.bg = 1;
    d.dp = text("one\ntwo\nthree");
    d.dp2 = c.box_font();
    // d2 starts at 1. Three 8-pixel lines fit in 40 pixels, so the scroll resets to 0, while the
    // 16-pixel font fits only two lines and 1 is kept. d1 receives the line count, 3, either way.
    d.d2 = 1;

    EXPECT_EQ(font_textbox_proc(MSG_DRAW, &d, 0), D_O_K);
    EXPECT_EQ(d.d1, 3);
    EXPECT_EQ(d.d2, c.expected_first_line);
}

INSTANTIATE_TEST_SUITE_P(Fonts, FontTextboxScrollTest, ::testing::ValuesIn(textbox_cases),
                         [](const ::testing::TestParamInfo<TextboxCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(WidgetTest, FontTextboxDrawsItsFrameOnlyWithANonZeroKey)
{
    for (int key : {0, 1}) {
        SCOPED_TRACE(key);
        clear_to_color(screen, SCREEN_COLOUR);
        DIALOG d = object(font_textbox_proc, 40, 40, 200, 100);
        d.fg = 0;
        d.bg = 1;
        d.key = key;
        d.dp = text("short");

        font_textbox_proc(MSG_DRAW, &d, 0);

        // The left and bottom edges belong to the frame alone (the text
        // starts further in).
        int frame_pixels = 0;
        // Counts colour-0 pixels down x = 40 (100 pixels) and along y = 139 (200 pixels). The
        // corner (40, 139) lies on both and is counted twice, so a full frame gives 300.
        for (int y = 40; y < 140; y++)
            frame_pixels += getpixel(screen, 40, y) == 0;
        for (int x = 40; x < 240; x++)
            frame_pixels += getpixel(screen, x, 139) == 0;
        if (key != 0)
            EXPECT_EQ(frame_pixels, 100 + 200);
        else
            EXPECT_EQ(frame_pixels, 0);
        // Either way the box itself was drawn.
        EXPECT_EQ(getpixel(screen, 100, 90), 1);
    }
}

TEST_F(WidgetTest, FontTextboxDrawsInTheDisabledColourWhenDisabled)
{
    for (int flags : {0, D_DISABLED}) {
        SCOPED_TRACE(flags);
        clear_to_color(screen, SCREEN_COLOUR);
        DIALOG d = object(font_textbox_proc, 40, 40, 200, 100);
        d.fg = 7;
        d.bg = 1;
        d.flags = flags;
        d.dp = text("MMMM");

        font_textbox_proc(MSG_DRAW, &d, 0);

        // Swaps the wanted and forbidden inks: enabled text must show fg 7 and no gui_mg_color
        // pixel, disabled text the reverse. "MMMM" gives dense ink.
        const int wanted = flags ? gui_mg_color : 7;
        const int other = flags ? 7 : gui_mg_color;
        int wanted_pixels = 0, other_pixels = 0;
        for (int y = 40; y < 140; y++) {
            for (int x = 40; x < 240; x++) {
                wanted_pixels += getpixel(screen, x, y) == wanted;
                other_pixels += getpixel(screen, x, y) == other;
            }
        }
        EXPECT_GT(wanted_pixels, 0);
        EXPECT_EQ(other_pixels, 0);
    }
}

// ---- centred_text_proc and caption_proc -----------------------------------

TEST_F(WidgetTest, CaptionIsCentredOnXWhateverItsWidth)
{
    const char *title = "Opciones de programa";
    for (int w : {0, 113, 248, 600}) {
        SCOPED_TRACE(w);
        clear_to_color(screen, SCREEN_COLOUR);
        // A caption of a 248-pixel-wide dialog placed at (200, 100).
        DIALOG d = object(caption_proc, 200 + 124, 100 + 2, w, 19);
        d.fg = 1;
        d.bg = 7; // opaque, so the whole text cell shows
        d.dp = text(title);

        EXPECT_EQ(caption_proc(MSG_START, &d, 0), D_O_K);
        // MSG_START must load the caption font from resource_data into dp2; in the test resources
        // that is the 16-pixel font, so the width is measured with tall_font.
        EXPECT_EQ(d.dp2, resource_data[RES_CAPTION_FONT].dat);
        EXPECT_EQ(caption_proc(MSG_DRAW, &d, 0), D_O_K);

        const int width = text_length(tall_font(), title);
        const PixelExtent drawn = changed_pixels(0, 0, SCREEN_W, SCREEN_H, SCREEN_COLOUR);
        // The 20-character title is 320 pixels wide in the 16-pixel font, so left is 324 - 160 =
        // 164, right 483, top 102 and bottom 117.
        EXPECT_EQ(drawn.left, 200 + 124 - width / 2);
        EXPECT_EQ(drawn.right, drawn.left + width - 1);
        EXPECT_EQ(drawn.top, 102);
        EXPECT_EQ(drawn.bottom, 102 + text_height(tall_font()) - 1);
    }
}

TEST_F(WidgetTest, CentredTextUsesItsShortcutMarkAndDisabledColour)
{
    struct Case {
        int flags;
        int expected_ink;
    } cases[] = {{0, 7}, {D_DISABLED, COLOUR_DISABLED}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        clear_to_color(screen, SCREEN_COLOUR);
        // w is 0 and x is the centre 320; bg -1 draws no background, so only glyph pixels change.
        DIALOG d = object(centred_text_proc, 320, 200, 0, 8);
        d.fg = 7;
        d.bg = -1;
        d.flags = c.flags;
        d.dp = text("&Salvar");

        EXPECT_EQ(centred_text_proc(MSG_DRAW, &d, 0), D_O_K);

        // "Salvar" in the 8-pixel font is 48 pixels wide: the '&' takes no room.
        const PixelExtent drawn = changed_pixels(0, 0, SCREEN_W, SCREEN_H, SCREEN_COLOUR);
        // The bounds allow 48 pixels centred on 320, from 296 to 343. A right edge past 320 shows
        // the text was centred rather than started at x.
        EXPECT_GE(drawn.left, 320 - 24);
        EXPECT_LE(drawn.right, 320 + 23);
        EXPECT_GT(drawn.right, 320);
        for (int y = drawn.top; y <= drawn.bottom; y++) {
            for (int x = drawn.left; x <= drawn.right; x++) {
                if (getpixel(screen, x, y) != SCREEN_COLOUR) {
                    // ASSERT stops at the first wrong pixel instead of reporting every one.
                    ASSERT_EQ(getpixel(screen, x, y), c.expected_ink) << x << "," << y;
                }
            }
        }
    }
}

TEST_F(WidgetTest, CentredTextAnswersEveryMessageWithOk)
{
    DIALOG d = object(centred_text_proc, 320, 200, 0, 8);
    d.dp = text("texto");
    // Every message besides drawing returns D_O_K, so the object never takes focus or closes its
    // dialog.
    for (int msg : {MSG_START, MSG_END, MSG_CLICK, MSG_KEY, MSG_WANTFOCUS, MSG_IDLE, MSG_USER})
        EXPECT_EQ(centred_text_proc(msg, &d, 0), D_O_K) << msg;
}

// ---- the current font after a widget ---------------------------------------

struct FontCase {
    const char *name;
    int (*proc)(int, DIALOG *, int);
};

// Widgets that may switch the global font while handling a message. dp2 holds the 24-pixel font,
// so a switch left behind would show.
const FontCase font_cases[] = {
    {"font_textbox", font_textbox_proc},
    {"centred_text", centred_text_proc},
    {"caption", caption_proc},
    {"description_panel", description_panel_proc},
};

void PrintTo(const FontCase &c, std::ostream *os)
{
    *os << c.name;
}

class FontRestoredTest : public WidgetTest, public ::testing::WithParamInterface<FontCase> {};

TEST_P(FontRestoredTest, DefaultFontIsCurrentAgainAfterEveryMessage)
{
    FONT *default_font = font;
    DIALOG d = object(GetParam().proc, 40, 40, 200, 100);
    d.fg = 0;
    d.bg = 1;
    d.dp = shown_menu_description;
    d.dp2 = taller_font();
    // Both description buffers hold the same text, so the panel procedure has nothing new to copy.
    std::snprintf(shown_menu_description, MENU_DESCRIPTION_SIZE, "%s", "Texto de prueba");
    std::snprintf(menu_description, MENU_DESCRIPTION_SIZE, "%s", "Texto de prueba");

    // font is compared after each message, so a widget that sets it and returns early is caught at
    // that message.
    for (int msg : {MSG_START, MSG_DRAW, MSG_IDLE, MSG_GOTMOUSE, MSG_END}) {
        GetParam().proc(msg, &d, 0);
        EXPECT_EQ(font, default_font) << "message " << msg;
    }

    // A standard procedure drawing afterwards uses the 8-pixel font.
    clear_to_color(screen, SCREEN_COLOUR);
    DIALOG plain = object(d_text_proc, 10, 10, 100, 8);
    plain.fg = 0;
    plain.bg = 7;
    plain.dp = text("abc");
    d_text_proc(MSG_DRAW, &plain, 0);
    const PixelExtent drawn = changed_pixels(0, 0, 200, 50, SCREEN_COLOUR);
    // "abc" in the 8-pixel font over opaque bg 7 is 24 by 8; a leftover 24-pixel font would give
    // 72 by 24.
    EXPECT_EQ(drawn.right - drawn.left + 1, 24);
    EXPECT_EQ(drawn.bottom - drawn.top + 1, 8);
}

INSTANTIATE_TEST_SUITE_P(Widgets, FontRestoredTest, ::testing::ValuesIn(font_cases),
                         [](const ::testing::TestParamInfo<FontCase> &info) {
                             return std::string(info.param.name);
                         });

// ---- description_panel_proc -----------------------------------------------

class DescriptionPanelTest : public WidgetTest {
protected:
    // Rectangle 200 by 200 at (400, 150). fg COLOUR_TITLE_BAR is the ink counted by the drawing
    // test.
    DIALOG panel = object(description_panel_proc, 400, 150, 200, 200);

    void SetUp() override
    {
        // The base SetUp clears the screen; equal buffers mean each test starts with no pending
        // change.
        WidgetTest::SetUp();
        panel.fg = COLOUR_TITLE_BAR;
        panel.bg = COLOUR_BACKGROUND;
        panel.dp = shown_menu_description;
        std::snprintf(menu_description, MENU_DESCRIPTION_SIZE, "%s", "Bienvenido");
        std::snprintf(shown_menu_description, MENU_DESCRIPTION_SIZE, "%s", "Bienvenido");
    }
};

TEST_F(DescriptionPanelTest, TakesThePanelFontAtStart)
{
    description_panel_proc(MSG_START, &panel, 0);
    EXPECT_EQ(panel.dp2, resource_data[RES_PANEL_FONT].dat);
}

TEST_F(DescriptionPanelTest, PicksUpANewDescriptionAtItsNextMessage)
{
    description_panel_proc(MSG_START, &panel, 0);
    EXPECT_EQ(description_panel_proc(MSG_IDLE, &panel, 0), D_O_K);

    std::snprintf(menu_description, MENU_DESCRIPTION_SIZE, "%s", "Opciones del programa");
    // A changed menu_description is copied into shown_menu_description and answered with
    // D_REDRAWME once; the next idle finds them equal and returns D_O_K.
    EXPECT_EQ(description_panel_proc(MSG_IDLE, &panel, 0), D_REDRAWME);
    EXPECT_STREQ(shown_menu_description, "Opciones del programa");
    EXPECT_EQ(description_panel_proc(MSG_IDLE, &panel, 0), D_O_K);

    // Drawn in the panel font: 24-pixel lines.
    clear_to_color(screen, SCREEN_COLOUR);
    description_panel_proc(MSG_DRAW, &panel, 0);
    // In the 8-pixel font the 21-character text fits on one 8-row line of the 200-pixel box. More
    // ink rows show that the font loaded at MSG_START was used.
    int ink_rows = 0;
    for (int y = 150; y < 350; y++) {
        bool ink = false;
        for (int x = 400; x < 600 && !ink; x++)
            ink = getpixel(screen, x, y) == COLOUR_TITLE_BAR;
        ink_rows += ink;
    }
    EXPECT_GT(ink_rows, 8);
}

TEST_F(DescriptionPanelTest, ADescriptionFillingItsWholeBufferIsCopiedOnce)
{
    // With no terminator in menu_description, the copy must stop at MENU_DESCRIPTION_SIZE - 1
    // characters, and the next idle must still see no change.
    std::memset(menu_description, 'x', MENU_DESCRIPTION_SIZE);

    EXPECT_EQ(description_panel_proc(MSG_IDLE, &panel, 0), D_REDRAWME);
    EXPECT_EQ(std::strlen(shown_menu_description), static_cast<size_t>(MENU_DESCRIPTION_SIZE - 1));
    EXPECT_EQ(description_panel_proc(MSG_IDLE, &panel, 0), D_O_K);
    // Leaves a terminated buffer for later tests.
    menu_description[0] = '\0';
}

// ---- text boxes over fonts that cannot be laid out -----------------------

// A monochrome font of characters 32..255, every glyph `height` high and 8
// wide except one character of its own width.
struct OddFont {
    // font.data points at range and range.glyphs at the vector's storage. So the object must stay
    // where it was built, and it frees its glyphs itself.
    FONT font = {};
    FONT_MONO_DATA range = {};
    std::vector<FONT_GLYPH *> glyphs;

    OddFont(int height, int odd_char, int odd_width)
    {
        for (int c = 32; c < 256; c++) {
            const int w = c == odd_char ? odd_width : 8;
            // Each glyph row takes (w + 7) / 8 bytes, one bit per pixel. Width 250 gives 32 bytes
            // a row, or 384 at height 12.
            const size_t bytes = size_t((w + 7) / 8) * size_t(height);
            // The bitmap sits in dat, past the struct; all bits are set, so every glyph is a solid
            // block.
            auto *g = static_cast<FONT_GLYPH *>(std::calloc(1, sizeof(FONT_GLYPH) + bytes));
            g->w = short(w);
            g->h = short(height);
            std::memset(g->dat, 0xFF, bytes);
            glyphs.push_back(g);
        }
        range.begin = 32;
        // end is one past the last character, so the range covers 32 to 255.
        range.end = 256;
        range.glyphs = glyphs.data();
        font.data = &range;
        font.height = height;
        // font_vtable_mono makes Allegro read data as FONT_MONO_DATA.
        font.vtable = font_vtable_mono;
    }
    ~OddFont()
    {
        for (FONT_GLYPH *g : glyphs)
            std::free(g);
    }
};

struct OddFontCase {
    const char *name;
    int height;
    // 0 matches no character of the 32..255 range, so in that case every glyph stays 8 wide.
    int odd_char;
    int odd_width;
    const char *text;
};

// The main menu's description panel is 260 pixels wide; with more lines than
// it shows, 248 of them are left beside the scroll bar.
const OddFontCase odd_font_cases[] = {
    {"glyph_wider_than_the_box", 12, 'o', 250,
     "Coloca el cursor sobre la leyenda del men\xFA para ver la descripci\xF3n."},
    {"glyphs_without_height", 0, 0, 0, "Salir del programa."},
};

void PrintTo(const OddFontCase &c, std::ostream *os)
{
    *os << c.name;
}

class OddFontTextboxTest : public WidgetTest, public ::testing::WithParamInterface<OddFontCase> {};

TEST_P(OddFontTextboxTest, ShowsAnEmptyBoxInsteadOfLoopingOrDividingByZero)
{
    const OddFontCase &c = GetParam();
    OddFont odd(c.height, c.odd_char, c.odd_width);
    DIALOG d = object(font_textbox_proc, 115, 283, 260, 147);
    d.fg = COLOUR_TITLE_BAR;
    d.bg = COLOUR_BACKGROUND;
    d.dp = text(c.text);
    // dp2 takes the odd font directly; key is 0, so no frame is expected either.
    d.dp2 = &odd.font;

    // A text box that loops never returns: end the test process instead of
    // hanging the run.
    alarm(30);
    // Every message must return D_O_K, including click, wheel and char, which could scroll.
    for (int msg : {MSG_START, MSG_DRAW, MSG_CLICK, MSG_WHEEL, MSG_CHAR, MSG_IDLE, MSG_END})
        EXPECT_EQ(font_textbox_proc(msg, &d, 0), D_O_K) << "message " << msg;
    // Cancels the pending alarm so it cannot end the process during a later test.
    alarm(0);

    // left stays -1 only when no pixel in the box differs from COLOUR_BACKGROUND, so no text or
    // scroll bar was drawn. The corner check shows the background itself was filled.
    const PixelExtent drawn = changed_pixels(115, 283, 260, 147, COLOUR_BACKGROUND);
    EXPECT_EQ(drawn.left, -1) << "the box is drawn empty";
    EXPECT_EQ(getpixel(screen, 115, 283), COLOUR_BACKGROUND);
}

INSTANTIATE_TEST_SUITE_P(Fonts, OddFontTextboxTest, ::testing::ValuesIn(odd_font_cases),
                         [](const ::testing::TestParamInfo<OddFontCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace

/*
 * Starts Allegro once per process for the GUI tests. It builds an in-memory datafile of
 * solid-colour bitmaps, two scaled fonts and the default palette, and after check_resource_data
 * accepts it, start_gui_for_tests installs it as resource_data. DialogDriver swaps gui_mouse_b for
 * driving_mouse_b, so each time a running dialog loop polls the buttons the stored callback runs
 * with the active dialog. Its destructor puts the saved hook back. The fonts, the table and the
 * driver live in module-level state, so start_gui_for_tests must run before tall_font, taller_font
 * or resource_data are used.
 */
#include "gui_test_support.h"

#include <gtest/gtest.h>

#include <thread>

#include "shell/resource_check.h"
#include "shell/resources.h"
#include "shell/shell.h"

namespace {

// Set only after every setup assertion has passed, so a start that failed is attempted again by
// the next test.
bool started = false;
FONT *font_16 = nullptr;
FONT *font_24 = nullptr;
PALETTE test_palette;
// One slot per resource plus the DAT_END terminator at index RES_OBJECT_COUNT.
DATAFILE test_resources[RES_OBJECT_COUNT + 1];

std::function<void(DIALOG *)> current_driver;
// Thread that built the current DialogDriver; driving_mouse_b ignores calls from any other thread.
std::thread::id driver_thread;
// Hook replaced by the live DialogDriver and put back by its destructor.
int (*saved_mouse_b)(void) = nullptr;

// Allegro's 8x8 font, every glyph scaled by `scale`, grabbed from a sheet in
// the layout of load_bitmap_font (colour 255 between the glyphs).
FONT *make_scaled_font(int scale)
{
    const int glyph = 8 * scale;
    const int per_row = 16;
    const int count = '~' - ' ' + 1;
    const int rows = (count + per_row - 1) / per_row;
    // For scale 2: glyph is 16, there are 95 characters in 6 rows, and the sheet is 1 + 16*17 =
    // 273 by 1 + 6*17 = 103 pixels. The 1-pixel border and the gaps stay colour 255, which the
    // grabber reads as separators.
    BITMAP *sheet = create_bitmap_ex(8, 1 + per_row * (glyph + 1), 1 + rows * (glyph + 1));
    BITMAP *small = create_bitmap_ex(8, 8, 8);
    clear_to_color(sheet, 255);
    for (int i = 0; i < count; i++) {
        const char text[2] = {static_cast<char>(' ' + i), '\0'};
        // Cleared on each pass so that one character's pixels do not carry into the next.
        clear_to_color(small, 0);
        textout_ex(small, font, text, 0, 0, 1, 0);
        // Each source pixel becomes a scale-by-scale block in its cell of the grid.
        stretch_blit(small, sheet, 0, 0, 8, 8, 1 + (i % per_row) * (glyph + 1),
                     1 + (i / per_row) * (glyph + 1), glyph, glyph);
    }
    FONT *scaled = grab_font_from_bitmap(sheet);
    destroy_bitmap(small);
    destroy_bitmap(sheet);
    return scaled;
}

// Fills a w by h bitmap with resource_colour(position), for example 100 + 7 = 107 for position 7,
// so a test can tell which object was drawn by its colour alone.
void bitmap_object(int position, int w, int h)
{
    BITMAP *bmp = create_bitmap(w, h);
    clear_to_color(bmp, resource_colour(position));
    test_resources[position] = {bmp, DAT_BITMAP, 0, nullptr};
}

void build_test_resources()
{
    for (int i = 0; i < RES_OBJECT_COUNT; i++) {
        // The fonts and the palette are skipped here and filled after the loop; every slot not
        // named gets the button-picture size.
        switch (i) {
        case RES_CAPTION_FONT:
        case RES_GUI_FONT:
        case RES_PANEL_FONT:
        case RES_PALETTE:
            break;
        case RES_MENU_PICTURE:
            bitmap_object(i, MENU_PICTURE_W, MENU_PICTURE_H);
            break;
        case RES_MENU_PICTURE_2:
            bitmap_object(i, MENU_PICTURE_2_W, MENU_PICTURE_2_H);
            break;
        case RES_LOGO:
            bitmap_object(i, LOGO_W, LOGO_H);
            break;
        case RES_LAMP_OFF:
        case RES_LAMP_ON:
            bitmap_object(i, LAMP_W, LAMP_H);
            break;
        default:
            bitmap_object(i, BUTTON_PICTURE_W, BUTTON_PICTURE_H);
            break;
        }
    }

    test_resources[RES_CAPTION_FONT] = {font_16, DAT_FONT, 0, nullptr};
    // The GUI font is Allegro's own 8-pixel font, so standard widgets draw at their usual size.
    test_resources[RES_GUI_FONT] = {font, DAT_FONT, 0, nullptr};
    test_resources[RES_PANEL_FONT] = {font_24, DAT_FONT, 0, nullptr};
    for (int i = 0; i < PAL_SIZE; i++)
        test_palette[i] = default_palette[i];
    // The palette slot points at a copy of the default palette, which start_gui_for_tests also
    // sets on screen.
    test_resources[RES_PALETTE] = {test_palette, DAT_PALETTE,
                                   static_cast<long>(sizeof(PALETTE)), nullptr};
    test_resources[RES_OBJECT_COUNT] = {nullptr, DAT_END, 0, nullptr};
}

int driving_mouse_b()
{
    // Allegro's double-click check also asks for the buttons, from its timer
    // thread: only the dialog loop's own thread drives.
    if (current_driver && active_dialog != nullptr && std::this_thread::get_id() == driver_thread)
        current_driver(active_dialog);
    return 0; // no mouse button is ever held while a test drives
}

} // namespace

void start_gui_for_tests()
{
    if (!started) {
        // ASSERT only returns from this function, so callers check HasFatalFailure before using
        // the screen.
        ASSERT_EQ(allegro_init(), 0) << "no X display: " << allegro_error;
        ASSERT_EQ(install_timer(), 0);
        install_keyboard();
        install_mouse();
        set_color_depth(8);
        ASSERT_EQ(set_gfx_mode(GFX_AUTODETECT_WINDOWED, 640, 480, 0, 0), 0) << allegro_error;
        font_16 = make_scaled_font(2);
        font_24 = make_scaled_font(3);
        ASSERT_NE(font_16, nullptr);
        ASSERT_NE(font_24, nullptr);
        build_test_resources();
        ASSERT_EQ(check_resource_data(test_resources), 0);
        started = true;
    }
    // Reinstalled on every call, so a test that changed resource_data, the palette or the GUI
    // colours gets them back.
    resource_data = test_resources;
    set_palette(test_palette);
    gui_fg_color = COLOUR_TEXT;
    gui_mg_color = COLOUR_DISABLED;
    gui_bg_color = COLOUR_BACKGROUND;
}

FONT *tall_font()
{
    return font_16;
}

FONT *taller_font()
{
    return font_24;
}

int resource_colour(int position)
{
    return 100 + position;
}

DialogDriver::DialogDriver(std::function<void(DIALOG *)> driver)
{
    current_driver = std::move(driver);
    driver_thread = std::this_thread::get_id();
    // Saves whatever hook is current, which may be the program's own, so the destructor can
    // restore it.
    saved_mouse_b = gui_mouse_b;
    gui_mouse_b = driving_mouse_b;
}

DialogDriver::~DialogDriver()
{
    // The hook is restored first so no loop reaches the cleared driver. clear_keybuf drops any key
    // the driver pressed that no dialog read, so it cannot leak into the next test.
    gui_mouse_b = saved_mouse_b;
    current_driver = nullptr;
    clear_keybuf();
}

void press_key(int scancode, int ascii)
{
    // Allegro's keypress code puts the scancode in the high byte and the ASCII in the low byte,
    // for example (KEY_ESC << 8) | 27.
    simulate_keypress((scancode << 8) | ascii);
}

std::vector<std::string> dialog_texts(const DIALOG *dialog)
{
    std::vector<std::string> texts;
    // Walks to the proc-less terminator, treating every non-null dp as text and skipping null or
    // empty ones.
    for (const DIALOG *d = dialog; d->proc != nullptr; d++)
        if (d->dp != nullptr && static_cast<const char *>(d->dp)[0] != '\0')
            texts.emplace_back(static_cast<const char *>(d->dp));
    return texts;
}

PixelExtent changed_pixels(int x, int y, int w, int h, int background)
{
    // Every side starts at -1. Top is the first changed row and bottom the last, while left and
    // right are the minimum and maximum column over all rows. If only (5,3) and (2,4) differ, the
    // result is left 2, right 5, top 3, bottom 4.
    PixelExtent extent = {-1, -1, -1, -1};
    for (int row = y; row < y + h; row++) {
        for (int column = x; column < x + w; column++) {
            if (getpixel(screen, column, row) == background)
                continue;
            if (extent.left < 0 || column < extent.left)
                extent.left = column;
            if (column > extent.right)
                extent.right = column;
            if (extent.top < 0)
                extent.top = row;
            extent.bottom = row;
        }
    }
    return extent;
}

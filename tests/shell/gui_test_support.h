// Fixtures of the GUI tests: Allegro in a 640x480 window of 256 colours, an
// in-memory stand-in for quorvane.dat, and a way to drive modal dialogs and
// alerts from inside their own loop.
#pragma once

#include <allegro.h>

#include <functional>
#include <string>
#include <vector>

// Starts Allegro once per process (timer, keyboard, mouse, windowed
// 640x480x8), installs the test resources as resource_data with their
// palette, the GUI colours of start-up and Allegro's own font. Fails the
// current test when no display is available.
void start_gui_for_tests();

// Fonts of the test resources. Allegro's 8x8 font scaled up, so that the font
// a widget drew with shows in the sizes it measured.
FONT *tall_font();     // 16 pixels high: caption font (object 3)
FONT *taller_font();   // 24 pixels high: panel font (object 5)

// Colour index of the solid fill of every bitmap object of the test resources.
int resource_colour(int position);

// While alive, `driver` is called again and again from inside every running
// dialog loop (popup_dialog, do_dialog, alert) with the dialog being run.
// It may press keys with simulate_keypress or change the dialog's objects.
class DialogDriver {
public:
    explicit DialogDriver(std::function<void(DIALOG *)> driver);
    ~DialogDriver();
    DialogDriver(const DialogDriver &) = delete;
    DialogDriver &operator=(const DialogDriver &) = delete;
};

void press_key(int scancode, int ascii);

// The non-empty texts (dp) of a dialog, in table order, for checking an alert's lines.
std::vector<std::string> dialog_texts(const DIALOG *dialog);

// Extent of the pixels in a rectangle of the screen that differ from `background`.
struct PixelExtent {
    int left, top, right, bottom; // -1 when nothing differs
};
PixelExtent changed_pixels(int x, int y, int w, int h, int background);

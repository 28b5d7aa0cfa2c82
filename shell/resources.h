// Positions of the objects of quorvane.dat. The program addresses the resource
// data file only by position; the data-file builder writes the objects in this
// order, and start-up checks every kind before anything is used.
#pragma once

enum ResourceObject {
    RES_ABOUT_BUTTON = 0,          // 0..2: normal, focused, pressed (207x57)
    RES_CAPTION_FONT = 3,          // title-bar captions
    RES_GUI_FONT = 4,              // Allegro's `font`: buttons, alerts, radio rows, lists
    RES_PANEL_FONT = 5,            // description panel, headings, text boxes
    RES_EXIT_BUTTON = 6,           // 6..8
    RES_FREEZE_FRAME_BUTTON = 9,   // 9..11
    RES_MENU_PICTURE = 12,         // 260x106, shown at (115, 25)
    RES_LOGO = 13,                 // 58x430, shown at (25, 25)
    RES_PALETTE = 14,
    RES_LAMP_OFF = 15,             // 50x30
    RES_LAMP_ON = 16,              // 50x30
    RES_OPTIONS_BUTTON = 17,       // 17..19
    RES_TROUBLE_CODES_BUTTON = 20, // 20..22
    RES_SENSOR_DATA_BUTTON = 23,   // 23..25
    RES_MENU_PICTURE_2 = 26,       // 260x142, shown at (115, 141)
    RES_TEST_RESULTS_BUTTON = 27,  // 27..29
    RES_OBJECT_COUNT = 30
};

// Sizes of the pictures, shared by the builder and the checks.
enum {
    BUTTON_PICTURE_W = 207, BUTTON_PICTURE_H = 57,
    MENU_PICTURE_W = 260, MENU_PICTURE_H = 106,
    MENU_PICTURE_2_W = 260, MENU_PICTURE_2_H = 142,
    LOGO_W = 58, LOGO_H = 430,
    LAMP_W = 50, LAMP_H = 30
};

// Fixed roles of palette indices used by every dialog table.
enum ColourRole {
    COLOUR_TEXT = 0,          // ordinary text and frame lines (gui_fg_color)
    COLOUR_BACKGROUND = 1,    // screen background, caption text on title bars, text boxes
    COLOUR_BUTTON_3 = 9,      // third button colour of a row
    COLOUR_DISABLED = 50,     // disabled text (gui_mg_color)
    COLOUR_BUTTON_2 = 54,     // second button colour of a row
    COLOUR_BODY = 55,         // body of dialogs and panels
    COLOUR_BUTTON_1 = 99,     // first button colour of a row
    COLOUR_TITLE_BAR = 126,   // title bars; text of the menu's description panel
    COLOUR_EMPHASIS = 255     // emphasised text
};

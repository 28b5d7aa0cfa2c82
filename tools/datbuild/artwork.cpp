/*
 * Builds every object of the resource data file (three bitmap fonts, the palette, each button in
 * three states, the plain pictures with their lettering, and the logo) into a ResourceBuild, and
 * can write PNG previews of the result. build_resources renders the fonts and makes the palette
 * first, because button captions, labels and the logo tagline are drawn with those fonts and
 * colours. build_buttons, build_pictures and build_logo then render SVG art onto canvases filled
 * with a background colour and map each canvas to the palette, all three passing the same map to
 * map_to_palette. Each picture is kept twice at the same index: encoded in objects and as an
 * indexed image in pictures, which write_previews reads back. Any failure stops the build and
 * returns false, with a message in error.
 */
#include "tools/datbuild/artwork.h"

#include "shell/resources.h"
#include "tools/datbuild/text.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace {

// Ties a font's resource index to the TrueType file and pixel size it is rendered at; name becomes
// the object's name in the data file.
struct FontArt {
    int object;
    const char *name;
    const char *file;
    int pixel_size;
};

// object must be one of the three font indices, since font_member maps anything else to gui_font.
// GUI_FONT and PANEL_FONT share one file at different sizes.
constexpr FontArt FONTS[] = {
    {RES_CAPTION_FONT, "CAPTION_FONT", "DejaVuSans-Bold.ttf", 13},
    {RES_GUI_FONT, "GUI_FONT", "DejaVuSans.ttf", 12},
    {RES_PANEL_FONT, "PANEL_FONT", "DejaVuSans.ttf", 13},
};

// caption is UTF-8 and is converted with latin1_of before it is wrapped and drawn.
struct ButtonArt {
    int first_object;   // normal; +1 focused; +2 pressed
    const char *name;
    const char *icon;   // 41x41 pictogram drawn on the button's tile
    const char *caption;
};

constexpr ButtonArt BUTTONS[] = {
    {RES_TROUBLE_CODES_BUTTON, "TROUBLE_CODES_BUTTON", "icon_trouble_codes.svg", "Códigos de falla"},
    {RES_SENSOR_DATA_BUTTON, "SENSOR_DATA_BUTTON", "icon_sensor_data.svg", "Datos de sensores"},
    {RES_FREEZE_FRAME_BUTTON, "FREEZE_FRAME_BUTTON", "icon_freeze_frame.svg", "Cuadro congelado"},
    {RES_TEST_RESULTS_BUTTON, "TEST_RESULTS_BUTTON", "icon_test_results.svg", "Resultados de prueba"},
    {RES_OPTIONS_BUTTON, "OPTIONS_BUTTON", "icon_options.svg", "Opciones"},
    {RES_ABOUT_BUTTON, "ABOUT_BUTTON", "icon_about.svg", "Acerca de"},
    {RES_EXIT_BUTTON, "EXIT_BUTTON", "icon_exit.svg", "Salir"},
};

// The position of each entry doubles as the offset added to first_object, so the order must stay
// normal, focused, pressed.
struct ButtonState {
    const char *suffix;
    const char *frame;  // 207x57 button body
    int shift;          // the pressed face moves down and right
    int caption_colour;
};

constexpr ButtonState BUTTON_STATES[] = {
    {"", "button_normal.svg", 0, ART_INK},
    {"_FOCUSED", "button_focused.svg", 0, ART_NAVY},
    {"_PRESSED", "button_pressed.svg", 1, ART_CAPTION_PRESSED},
};

// Button layout in pixels. Captions get the span from CAPTION_X to CAPTION_RIGHT, 138 pixels, and
// are centred vertically on FACE_HEIGHT rather than the full picture height.
constexpr int ICON_X = 8;
constexpr int ICON_Y = 7;
constexpr int ICON_SIZE = 41;
constexpr int CAPTION_X = 57;
constexpr int CAPTION_RIGHT = 195;
constexpr int FACE_HEIGHT = 55;     // the frame leaves two rows of shadow

// The SVG is rendered at width by height and the canvas it is composited on has the same size.
struct PictureArt {
    int object;
    const char *name;
    const char *svg;
    int width;
    int height;
};

constexpr PictureArt PICTURES[] = {
    {RES_MENU_PICTURE, "MENU_PICTURE", "menu_vehicle.svg", MENU_PICTURE_W, MENU_PICTURE_H},
    {RES_MENU_PICTURE_2, "MENU_PICTURE_2", "menu_interface.svg", MENU_PICTURE_2_W, MENU_PICTURE_2_H},
    {RES_LAMP_OFF, "LAMP_OFF", "lamp_off.svg", LAMP_W, LAMP_H},
    {RES_LAMP_ON, "LAMP_ON", "lamp_on.svg", LAMP_W, LAMP_H},
};

// Lettering set by the builder on a picture, in one of the data-file fonts.
struct Label {
    int object;
    int font;           // RES_CAPTION_FONT, RES_GUI_FONT or RES_PANEL_FONT
    int x;
    int y;
    int colour;         // palette index
    bool centred;       // x is the centre of the text
    const char *text;
};

// A label is drawn only on the picture whose object matches, so one naming an object absent from
// PICTURES is never drawn. The first is centred on x 172; the second starts at x 12.
constexpr Label LABELS[] = {
    {RES_MENU_PICTURE_2, RES_CAPTION_FONT, 172, 41, ART_WHITE, true, "QUORVANE"},
    {RES_MENU_PICTURE_2, RES_CAPTION_FONT, 12, 9, COLOUR_TITLE_BAR, false, "Interface OBD-II"},
};

// The logo is composed lying on its side, as the about screen shows it
// (430x58, read left to right), and turned a quarter counter-clockwise into
// the upright strip of the main menu.
constexpr const char *LOGO_SVG = "logo.svg";
// LOGO_NAME is drawn from the TrueType file as a coverage mask, while the tagline uses the already
// built gui_font.
constexpr const char *LOGO_NAME_FONT = "DejaVuSans-Bold.ttf";
constexpr int LOGO_NAME_SIZE = 30;
constexpr int LOGO_NAME_TRACKING = 5;
constexpr int LOGO_NAME_X = 74;
constexpr int LOGO_BAND_HEIGHT = 51;   // above the amber edge
constexpr int LOGO_GAP = 11;           // name, rule and tagline stand this far apart
constexpr const char *LOGO_NAME = "QUORVANE";
constexpr const char *LOGO_TAGLINE[] = {"DIAGNÓSTICO", "OBD-II"};

// Fonts cover 256 character codes, so every code point up to 0xFF becomes one byte and anything
// above becomes '?'; "Ó" stays as byte 0xD3, while a euro sign becomes '?'.
std::string latin1_of(const char *utf8)
{
    std::string out;
    for (uint32_t cp : utf8_code_points(utf8))
        out.push_back(cp <= 0xFF ? char(cp) : '?');
    return out;
}

// An empty dir yields the bare file name, and a trailing slash is not doubled: "art" and "x.svg"
// give "art/x.svg", "art/" gives the same.
std::string join(const std::string &dir, const char *file)
{
    return dir.empty() || dir.back() == '/' ? dir + file : dir + "/" + file;
}

// Returns a pointer to member so one lookup serves both the mutable build while fonts are rendered
// and const references while text is drawn. Any index other than the caption or panel font selects
// gui_font.
BitmapFont ResourceBuild::*font_member(int object)
{
    if (object == RES_CAPTION_FONT)
        return &ResourceBuild::caption_font;
    if (object == RES_PANEL_FONT)
        return &ResourceBuild::panel_font;
    return &ResourceBuild::gui_font;
}

// Splits a caption into at most two lines that fit `width`, the break at the
// blank that leaves the longest line shortest.
std::vector<std::string> wrap_caption(const BitmapFont &font, const std::string &text, int width)
{
    // A caption that already fits is returned as one line, unchanged.
    if (text_width(font, text) <= width)
        return {text};
    std::vector<std::string> best;
    int best_width = 0;
    // Every blank is tried as the break; the strict comparison keeps the earliest of equally good
    // breaks. Only two halves are made, so either may still be wider than width.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != ' ')
            continue;
        const std::string a = text.substr(0, i);
        const std::string b = text.substr(i + 1);
        const int w = std::max(text_width(font, a), text_width(font, b));
        if (best.empty() || w < best_width) {
            best = {a, b};
            best_width = w;
        }
    }
    // With no blank the whole text comes back as one line even if too wide; callers must measure
    // the result.
    return best.empty() ? std::vector<std::string>{text} : best;
}

// object must be below RES_OBJECT_COUNT, the size build_resources gives both vectors; a second
// call for the same index overwrites the first.
void put_picture(ResourceBuild &build, int object, const char *name, const IndexedImage &image)
{
    DatafileObject &o = build.objects[size_t(object)];
    o.type = OBJECT_BITMAP;
    o.name = name;
    o.data = encode_bitmap(image);
    build.pictures[size_t(object)] = image;
}

bool build_buttons(const ResourceInputs &in, ResourceBuild &build,
                   std::unordered_map<uint32_t, uint8_t> &cache, std::string &error)
{
    const Rgb8 background = palette_colour(build.palette, COLOUR_BACKGROUND);
    RgbaImage frames[3];
    // The three frames are rendered once and reused for every button.
    for (int s = 0; s < 3; ++s)
        if (!render_svg(in.rsvg, join(in.art_dir, BUTTON_STATES[s].frame), BUTTON_PICTURE_W,
                        BUTTON_PICTURE_H, frames[s], error))
            return false;
    for (const ButtonArt &button : BUTTONS) {
        RgbaImage icon;
        if (!render_svg(in.rsvg, join(in.art_dir, button.icon), ICON_SIZE, ICON_SIZE, icon, error))
            return false;
        const std::vector<std::string> lines =
            wrap_caption(build.caption_font, latin1_of(button.caption), CAPTION_RIGHT - CAPTION_X);
        // wrap_caption can return an over-wide line (no blank, or a half still too long), so each
        // line is measured here.
        for (const std::string &line : lines)
            if (text_width(build.caption_font, line) > CAPTION_RIGHT - CAPTION_X) {
                error = std::string("the caption of ") + button.name + " does not fit its button";
                return false;
            }
        for (int s = 0; s < 3; ++s) {
            const ButtonState &state = BUTTON_STATES[s];
            Canvas canvas = make_canvas(BUTTON_PICTURE_W, BUTTON_PICTURE_H, background);
            composite(canvas, frames[s], 0, 0);
            // Only the icon and caption move by shift; the frame stays put, which makes the
            // pressed face look pushed down and right by one pixel.
            composite(canvas, icon, ICON_X + state.shift, ICON_Y + state.shift);
            const int line_height = build.caption_font.height;
            // Centres the lines in the face: with a 15-pixel font and two lines, (55 − 30) / 2 =
            // 12, plus 1 when pressed.
            int y = (FACE_HEIGHT - line_height * int(lines.size())) / 2 + state.shift;
            for (const std::string &line : lines) {
                draw_text(canvas, build.caption_font, CAPTION_X + state.shift, y, line,
                          palette_colour(build.palette, state.caption_colour));
                y += line_height;
            }
            // Gives names such as "EXIT_BUTTON" and "EXIT_BUTTON_PRESSED".
            const std::string name = std::string(button.name) + state.suffix;
            put_picture(build, button.first_object + s, name.c_str(),
                        map_to_palette(canvas, build.palette, cache));
        }
    }
    return true;
}

bool build_pictures(const ResourceInputs &in, ResourceBuild &build,
                    std::unordered_map<uint32_t, uint8_t> &cache, std::string &error)
{
    const Rgb8 background = palette_colour(build.palette, COLOUR_BACKGROUND);
    for (const PictureArt &picture : PICTURES) {
        RgbaImage art;
        if (!render_svg(in.rsvg, join(in.art_dir, picture.svg), picture.width, picture.height, art,
                        error))
            return false;
        Canvas canvas = make_canvas(picture.width, picture.height, background);
        composite(canvas, art, 0, 0);
        for (const Label &label : LABELS) {
            if (label.object != picture.object)
                continue;
            // Labels hold a font index, resolved to the already built font of the same build.
            const BitmapFont &font = build.*font_member(label.font);
            const std::string text = latin1_of(label.text);
            // A centred label at x 172 with text 80 pixels wide starts at 132.
            const int x = label.centred ? label.x - text_width(font, text) / 2 : label.x;
            draw_text(canvas, font, x, label.y, text, palette_colour(build.palette, label.colour));
        }
        put_picture(build, picture.object, picture.name,
                    map_to_palette(canvas, build.palette, cache));
    }
    return true;
}

// The logo is rendered upright, laid on its side for lettering, and turned back before storing, so
// the stored picture is LOGO_W by LOGO_H.
bool build_logo(const ResourceInputs &in, ResourceBuild &build,
                std::unordered_map<uint32_t, uint8_t> &cache, std::string &error)
{
    RgbaImage art;
    if (!render_svg(in.rsvg, join(in.art_dir, LOGO_SVG), LOGO_W, LOGO_H, art, error))
        return false;
    // Navy fills wherever the SVG leaves transparency.
    Canvas upright = make_canvas(LOGO_W, LOGO_H, palette_colour(build.palette, ART_NAVY));
    composite(upright, art, 0, 0);
    Canvas strip = turn_clockwise(upright);   // 430x58, as on the about screen

    CoverageMask name;
    if (!render_coverage_text(join(in.font_dir, LOGO_NAME_FONT), LOGO_NAME_SIZE, LOGO_NAME,
                              LOGO_NAME_TRACKING, name, error))
        return false;
    // Centres the name in the band above the amber edge, one pixel lower for rounding.
    const int name_y = (LOGO_BAND_HEIGHT - name.height) / 2 + 1;
    draw_coverage(strip, name, LOGO_NAME_X, name_y, palette_colour(build.palette, ART_WHITE));

    // A thin rule, then the tagline in two lines.
    const int rule_x = LOGO_NAME_X + name.width + LOGO_GAP;
    const BitmapFont &small = build.gui_font;
    const Rgb8 rule = palette_colour(build.palette, COLOUR_BUTTON_1);
    CoverageMask line;
    line.width = 1;
    // A 29-pixel rule from row 11 ends at row 40, leaving 11 pixels at both ends of the 51-pixel
    // band.
    line.height = LOGO_BAND_HEIGHT - 22;
    // Every pixel of the rule has coverage 160.
    line.coverage.assign(size_t(line.height), 160);
    draw_coverage(strip, line, rule_x, 11, rule);
    int tagline_width = 0;
    for (const char *text : LOGO_TAGLINE)
        tagline_width = std::max(tagline_width, text_width(small, latin1_of(text)));
    // Starts past the one-pixel rule plus another gap.
    const int tagline_x = rule_x + 1 + LOGO_GAP;
    // Keeps at least 6 pixels free at the strip's right end; the widest tagline line decides.
    if (tagline_x + tagline_width > strip.width - 6) {
        error = "the logo's name and tagline do not fit the strip";
        return false;
    }
    // Centres the two tagline lines in the band, one pixel lower.
    int y = (LOGO_BAND_HEIGHT - small.height * 2) / 2 + 1;
    for (const char *text : LOGO_TAGLINE) {
        draw_text(strip, small, tagline_x, y, latin1_of(text),
                  palette_colour(build.palette, ART_AMBER));
        y += small.height;
    }

    // Turned counter-clockwise, undoing the earlier clockwise turn, before mapping to the palette.
    put_picture(build, RES_LOGO, "LOGO",
                map_to_palette(turn_counter_clockwise(strip), build.palette, cache));
    return true;
}

} // namespace

// Rebuilds everything: both vectors are reset to RES_OBJECT_COUNT empty entries, so nothing from
// an earlier call survives.
bool build_resources(const ResourceInputs &in, ResourceBuild &build, std::string &error)
{
    build.objects.assign(RES_OBJECT_COUNT, DatafileObject{});
    build.pictures.assign(RES_OBJECT_COUNT, IndexedImage{});
    build.palette = make_palette();

    for (const FontArt &art : FONTS) {
        BitmapFont &font = build.*font_member(art.object);
        if (!render_bitmap_font(join(in.font_dir, art.file), art.pixel_size, font, error))
            return false;
        // A glyph taller than the line height is refused, naming the file, size and first clipped
        // character.
        if (!font.clipped.empty()) {
            error = std::string(art.file) + " at " + std::to_string(art.pixel_size) +
                    " pixels: character " + std::to_string(font.clipped.front()) +
                    " does not fit the line height";
            return false;
        }
        DatafileObject &o = build.objects[size_t(art.object)];
        o.type = OBJECT_FONT;
        o.name = art.name;
        o.data = encode_font(font);
    }
    DatafileObject &palette = build.objects[RES_PALETTE];
    palette.type = OBJECT_PALETTE;
    palette.name = "PALETTE";
    palette.data = encode_palette(build.palette);

    // One map shared by all three builders through every map_to_palette call.
    std::unordered_map<uint32_t, uint8_t> cache;
    if (!build_buttons(in, build, cache, error) || !build_pictures(in, build, cache, error) ||
        !build_logo(in, build, cache, error))
        return false;

    // Every index must have been given a name, so a resource index left out of the tables above
    // fails here with its number.
    for (size_t i = 0; i < build.objects.size(); ++i)
        if (build.objects[i].name.empty()) {
            error = "object " + std::to_string(i) + " was not made";
            return false;
        }
    return true;
}

// ---------------------------------------------------------------- previews

namespace {

// Copies every pixel, with no transparency; pixels falling outside the canvas are skipped, so
// partly off-screen placement is allowed.
void blit_indexed(Canvas &canvas, const IndexedImage &image, const Palette &palette, int x, int y)
{
    for (int row = 0; row < image.height; ++row)
        for (int col = 0; col < image.width; ++col) {
            const int cx = x + col;
            const int cy = y + row;
            if (cx < 0 || cy < 0 || cx >= canvas.width || cy >= canvas.height)
                continue;
            const Rgb8 c = palette_colour(palette, image.pixels[size_t(row * image.width + col)]);
            float *p = &canvas.rgb[size_t(cy * canvas.width + cx) * 3];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
}

// The rectangle is clamped to the canvas; zero or negative size draws nothing.
void fill_rect(Canvas &canvas, int x, int y, int w, int h, Rgb8 c)
{
    for (int row = std::max(0, y); row < std::min(canvas.height, y + h); ++row)
        for (int col = std::max(0, x); col < std::min(canvas.width, x + w); ++col) {
            float *p = &canvas.rgb[size_t(row * canvas.width + col) * 3];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
}

// Word-wrapped text roughly as the GUI's text box sets it.
void draw_paragraph(Canvas &canvas, const BitmapFont &font, int x, int y, int width,
                    const std::string &text, Rgb8 colour)
{
    // Runs while i ≤ size so the last word, found via find returning npos clamped to size, is
    // still placed.
    std::string line;
    size_t i = 0;
    while (i <= text.size()) {
        const size_t space = std::min(text.find(' ', i), text.size());
        const std::string word = text.substr(i, space - i);
        const std::string candidate = line.empty() ? word : line + " " + word;
        // A line breaks only once it holds a word, so a single word wider than width is still
        // drawn on its own line.
        if (!line.empty() && text_width(font, candidate) > width) {
            draw_text(canvas, font, x, y, line, colour);
            y += font.height;
            line = word;
        } else {
            line = candidate;
        }
        i = space + 1;
    }
    if (!line.empty())
        draw_text(canvas, font, x, y, line, colour);
}

// Each float channel is truncated to a byte and alpha set to 255.
bool save(const Canvas &canvas, const std::string &path, std::string &error)
{
    RgbaImage image;
    image.width = canvas.width;
    image.height = canvas.height;
    image.rgba.resize(size_t(canvas.width * canvas.height) * 4);
    for (size_t i = 0; i < size_t(canvas.width * canvas.height); ++i) {
        for (int k = 0; k < 3; ++k)
            image.rgba[i * 4 + size_t(k)] = uint8_t(canvas.rgb[i * 3 + size_t(k)]);
        image.rgba[i * 4 + 3] = 255;
    }
    return write_png(path, image, error);
}

// focused_button indexes ORDER; −1 or any value outside 0 to 6 shows every button unfocused, and a
// match shows the picture one index up, the focused state.
Canvas main_menu(const ResourceBuild &build, int focused_button, const char *description)
{
    const Palette &pal = build.palette;
    Canvas screen = make_canvas(640, 480, palette_colour(pal, COLOUR_BACKGROUND));
    blit_indexed(screen, build.pictures[RES_LOGO], pal, 25, 25);
    blit_indexed(screen, build.pictures[RES_MENU_PICTURE], pal, 115, 25);
    blit_indexed(screen, build.pictures[RES_MENU_PICTURE_2], pal, 115, 141);
    // The description goes in the panel under the second menu picture: inset to x 118, wrapped to
    // 252 pixels.
    draw_paragraph(screen, build.panel_font, 115 + 3, 283 + 4, 260 - 8, latin1_of(description),
                   palette_colour(pal, COLOUR_TITLE_BAR));
    constexpr int ORDER[] = {RES_TROUBLE_CODES_BUTTON, RES_SENSOR_DATA_BUTTON,
                             RES_FREEZE_FRAME_BUTTON,  RES_TEST_RESULTS_BUTTON,
                             RES_OPTIONS_BUTTON,       RES_ABOUT_BUTTON,
                             RES_EXIT_BUTTON};
    for (int i = 0; i < 7; ++i) {
        const int object = ORDER[i] + (i == focused_button ? 1 : 0);
        // Buttons sit in one column at x 408, 62 pixels apart.
        blit_indexed(screen, build.pictures[size_t(object)], pal, 408, 25 + 62 * i);
    }
    return screen;
}

Canvas about_top(const ResourceBuild &build)
{
    const Palette &pal = build.palette;
    Canvas screen = make_canvas(640, 200, palette_colour(pal, COLOUR_BACKGROUND));
    // The stored logo is upright, so it is unpacked to a canvas and turned clockwise to lie on its
    // side as on the about screen.
    Canvas upright = make_canvas(LOGO_W, LOGO_H, Rgb8{});
    blit_indexed(upright, build.pictures[RES_LOGO], pal, 0, 0);
    const Canvas strip = turn_clockwise(upright);
    // Copied without clipping, so the strip must fit 640 by 200 from (105, 25); the 430 by 58
    // strip ends at column 535 and row 83.
    for (int y = 0; y < strip.height; ++y)
        for (int x = 0; x < strip.width; ++x)
            for (int k = 0; k < 3; ++k)
                screen.rgb[size_t((25 + y) * 640 + 105 + x) * 3 + size_t(k)] =
                    strip.rgb[size_t(y * strip.width + x) * 3 + size_t(k)];
    const std::string version = "Version 1.08 for DOS, (c) Quorvane";
    draw_text(screen, build.gui_font, 320 - text_width(build.gui_font, version) / 2, 86, version,
              palette_colour(pal, COLOUR_TEXT));
    draw_text(screen, build.panel_font, 25, 112, latin1_of("¿Que es esto?"),
              palette_colour(pal, COLOUR_TEXT));
    // A pop-up title bar and the three button colours, to judge the roles.
    fill_rect(screen, 25, 140, 248, 24, palette_colour(pal, COLOUR_TITLE_BAR));
    const std::string caption = latin1_of("Resultados de Prueba");
    draw_text(screen, build.caption_font, 25 + 124 - text_width(build.caption_font, caption) / 2,
              142, caption, palette_colour(pal, COLOUR_BACKGROUND));
    fill_rect(screen, 25, 164, 248, 30, palette_colour(pal, COLOUR_BODY));
    const int roles[] = {COLOUR_BUTTON_1, COLOUR_BUTTON_2, COLOUR_BUTTON_3};
    const char *texts[] = {"Sensores de Oxigeno", "Monitoreo Continuo", "Deshabilitado"};
    // Three sample buttons 115 pixels apart, each a one-pixel text-coloured border round its role
    // colour; the third uses the disabled text colour.
    for (int i = 0; i < 3; ++i) {
        fill_rect(screen, 290 + i * 115, 150, 110, 40, palette_colour(pal, COLOUR_TEXT));
        fill_rect(screen, 291 + i * 115, 151, 108, 38, palette_colour(pal, roles[i]));
        draw_text(screen, build.gui_font, 296 + i * 115, 162, texts[i],
                  palette_colour(pal, i == 2 ? COLOUR_DISABLED : COLOUR_TEXT));
    }
    draw_text(screen, build.panel_font, 290, 100, latin1_of("¿Está seguro de realizar el borrado?"),
              palette_colour(pal, COLOUR_EMPHASIS));
    return screen;
}

// Each font shows codes 32 to 255 in four rows of 56, then a sample sentence with accented letters
// in the title bar colour.
Canvas font_sheet(const ResourceBuild &build)
{
    const Palette &pal = build.palette;
    Canvas sheet = make_canvas(640, 420, palette_colour(pal, COLOUR_BACKGROUND));
    int y = 6;
    const BitmapFont *fonts[] = {&build.caption_font, &build.gui_font, &build.panel_font};
    for (const BitmapFont *font : fonts) {
        for (int first = 32; first < 256; first += 56) {
            std::string row;
            for (int c = first; c < first + 56 && c < 256; ++c)
                row.push_back(char(c));
            draw_text(sheet, *font, 6, y, row, palette_colour(pal, COLOUR_TEXT));
            y += font->height + 2;
        }
        draw_text(sheet, *font, 6, y,
                  latin1_of("Código P0300: falla de encendido, ¿cilindro? ¡Año 2004! 90°C ñÑ"),
                  palette_colour(pal, COLOUR_TITLE_BAR));
        y += font->height + 14;
    }
    return sheet;
}

// A 16 by 16 grid of 24-pixel cells, one per palette index, with one black pixel around each
// 22-pixel swatch.
Canvas palette_sheet(const Palette &palette)
{
    Canvas sheet = make_canvas(16 * 24, 16 * 24, Rgb8{});
    for (int i = 0; i < 256; ++i)
        fill_rect(sheet, (i % 16) * 24 + 1, (i / 16) * 24 + 1, 22, 22, palette_colour(palette, i));
    return sheet;
}

} // namespace

// The result of mkdir is ignored, so an existing directory is accepted; any real problem shows up
// when a PNG write fails.
bool write_previews(const ResourceBuild &build, const std::string &dir, std::string &error)
{
    mkdir(dir.c_str(), 0777);
    for (size_t i = 0; i < build.pictures.size(); ++i) {
        const IndexedImage &image = build.pictures[i];
        // Objects without pixels, such as fonts and the palette, get no preview.
        if (image.pixels.empty())
            continue;
        char file[128];
        // Prefixes the object index with at least two digits, as in "07_EXIT_BUTTON.png"; snprintf
        // cuts longer names to fit 128 bytes.
        std::snprintf(file, sizeof file, "%02zu_%s.png", i, build.objects[i].name.c_str());
        if (!write_png(join(dir, file), indexed_to_rgba(image, build.palette), error))
            return false;
    }
    struct Sheet {
        const char *file;
        Canvas canvas;
    };
    // menu_focused passes 1, so the sensor data button is shown focused beside its description.
    const Sheet sheets[] = {
        {"menu.png", main_menu(build, -1,
                               "Coloca el cursor sobre la leyenda del menú para ver la descripción.")},
        {"menu_focused.png",
         main_menu(build, 1, "Despliega el valor actual del sensor (RPM, Carga del motor, Velocidad, etc.)")},
        {"about.png", about_top(build)},
        {"fonts.png", font_sheet(build)},
        {"palette.png", palette_sheet(build.palette)},
    };
    for (const Sheet &sheet : sheets)
        if (!save(sheet.canvas, join(dir, sheet.file), error))
            return false;
    return true;
}

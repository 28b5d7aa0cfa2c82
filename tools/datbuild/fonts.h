// Bitmap fonts of the data file: DejaVu outlines rendered by FreeType in
// monochrome mode (one bit per pixel, hinted), so that text stays crisp in
// 256 colours. Every font holds the single range of characters 32..255.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int FONT_FIRST_CHAR = 32;
constexpr int FONT_LAST_CHAR = 255;
constexpr int FONT_CHAR_COUNT = FONT_LAST_CHAR - FONT_FIRST_CHAR + 1;

struct Glyph {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> ink;   // width * height, 1 where the pixel is set
};

struct BitmapFont {
    int height = 0;             // every glyph has this height (the line height)
    int ascent = 0;             // baseline, counted from the top of a glyph
    std::vector<Glyph> glyphs;  // FONT_CHAR_COUNT glyphs, character 32 first
    std::vector<int> clipped;   // characters whose outline did not fit the line
};

// A greyscale coverage mask (0..255), for the large anti-aliased lettering of
// the logo.
struct CoverageMask {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> coverage;
};

// Characters 127..159 have no Latin-1 glyph; they get a hollow box.
bool render_bitmap_font(const std::string &font_file, int pixel_size, BitmapFont &font,
                        std::string &error);

// Renders a line of Latin-1 text with `tracking` extra pixels between letters.
bool render_coverage_text(const std::string &font_file, int pixel_size, const std::string &latin1,
                          int tracking, CoverageMask &mask, std::string &error);

// The FONT object: new-format header, one monochrome range 32..255, rows
// padded to whole bytes, most significant bit leftmost.
std::vector<uint8_t> encode_font(const BitmapFont &font);

const Glyph &font_glyph(const BitmapFont &font, unsigned char c);
int text_width(const BitmapFont &font, const std::string &latin1);

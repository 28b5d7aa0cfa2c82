// Raster helpers of the builder: SVG rendering through rsvg-convert, PNG
// reading and writing, an opaque RGB canvas to compose the pictures on, and
// its mapping onto the palette.
#pragma once

#include "tools/datbuild/fonts.h"
#include "tools/datbuild/palette.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;   // straight (not premultiplied) alpha
};

struct Canvas {
    int width = 0;
    int height = 0;
    std::vector<float> rgb;      // opaque, 0..255 per channel
};

struct IndexedImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; // palette indices, rows top to bottom
};

// Runs `rsvg` (rsvg-convert) on an SVG file at exactly width x height.
bool render_svg(const std::string &rsvg, const std::string &svg_file, int width, int height,
                RgbaImage &image, std::string &error);

bool decode_png(const std::string &bytes, RgbaImage &image, std::string &error);
bool write_png(const std::string &path, const RgbaImage &image, std::string &error);

Canvas make_canvas(int width, int height, Rgb8 colour);
void composite(Canvas &canvas, const RgbaImage &image, int x, int y);
void draw_text(Canvas &canvas, const BitmapFont &font, int x, int y, const std::string &latin1,
               Rgb8 colour);
void draw_coverage(Canvas &canvas, const CoverageMask &mask, int x, int y, Rgb8 colour);

// Quarter turns, as exact permutations of the pixels.
Canvas turn_clockwise(const Canvas &canvas);
Canvas turn_counter_clockwise(const Canvas &canvas);

IndexedImage map_to_palette(const Canvas &canvas, const Palette &palette,
                            std::unordered_map<uint32_t, uint8_t> &cache);
RgbaImage indexed_to_rgba(const IndexedImage &image, const Palette &palette);

// The BITMAP object: depth 8, width, height, then the rows.
std::vector<uint8_t> encode_bitmap(const IndexedImage &image);

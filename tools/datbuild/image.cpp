/*
 * Carries pictures between three forms: RGBA bytes (read from rsvg-convert's PNG output, or
 * written out as PNG files), an opaque float RGB Canvas, and palette-indexed images. Every drawing
 * step onto a Canvas goes through blend, which clips to the canvas and mixes by a 0..1 alpha, so a
 * picture, glyph or mask may stand partly outside it. Canvas values stay unrounded floats until
 * map_to_palette clamps, rounds and indexes them; encode_bitmap packs the result and
 * indexed_to_rgba turns it back into opaque RGBA.
 */
#include "tools/datbuild/image.h"

#include "tools/datbuild/datafile.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>

namespace {

// Wraps the text in single quotes for the shell popen runs; each quote inside becomes '\'' (close,
// escaped quote, reopen), so it's gives 'it'\''s'.
std::string shell_quote(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

float clamp255(float v)
{
    return v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
}

// Mixes linearly, old times (1 - alpha) plus colour times alpha: alpha 0.25 of 200 over 100 gives
// 125. Points off the canvas, and alpha zero or below, change nothing.
void blend(Canvas &canvas, int x, int y, Rgb8 colour, float alpha)
{
    if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height || alpha <= 0.0f)
        return;
    float *p = &canvas.rgb[size_t(y * canvas.width + x) * 3];
    p[0] = p[0] * (1.0f - alpha) + colour.r * alpha;
    p[1] = p[1] * (1.0f - alpha) + colour.g * alpha;
    p[2] = p[2] * (1.0f - alpha) + colour.b * alpha;
}

} // namespace

bool render_svg(const std::string &rsvg, const std::string &svg_file, int width, int height,
                RgbaImage &image, std::string &error)
{
    // The program and the file are each quoted, so spaces or quotes in either reach the shell as
    // one argument; the PNG comes back on standard output.
    const std::string command = shell_quote(rsvg) + " --width " + std::to_string(width) +
                                " --height " + std::to_string(height) + " " +
                                shell_quote(svg_file);
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        error = "cannot run " + rsvg;
        return false;
    }
    std::string bytes;
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        bytes.append(buffer, got);
    const int status = pclose(pipe);
    // A nonzero exit status or empty output counts as failure, whatever bytes were read.
    if (status != 0 || bytes.empty()) {
        error = svg_file + ": rsvg-convert failed";
        return false;
    }
    if (!decode_png(bytes, image, error)) {
        error = svg_file + ": " + error;
        return false;
    }
    // A picture of any other size is refused rather than scaled.
    if (image.width != width || image.height != height) {
        error = svg_file + ": rendered at " + std::to_string(image.width) + "x" +
                std::to_string(image.height) + " instead of " + std::to_string(width) + "x" +
                std::to_string(height);
        return false;
    }
    return true;
}

bool decode_png(const std::string &bytes, RgbaImage &image, std::string &error)
{
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        error = std::string("PNG: ") + png.message;
        return false;
    }
    // Set between begin and finish, so libpng converts whatever the file holds to 8-bit RGBA, and
    // PNG_IMAGE_SIZE then counts width × height × 4 bytes.
    png.format = PNG_FORMAT_RGBA;
    image.width = int(png.width);
    image.height = int(png.height);
    image.rgba.assign(PNG_IMAGE_SIZE(png), 0);
    // Row stride 0 means rows packed one after another, the layout RgbaImage keeps.
    if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
        error = std::string("PNG: ") + png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}

bool write_png(const std::string &path, const RgbaImage &image, std::string &error)
{
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_RGBA;
    // Stride 0 again: rows are read as packed, width × 4 bytes each, with straight alpha.
    if (!png_image_write_to_file(&png, path.c_str(), 0, image.rgba.data(), 0, nullptr)) {
        error = path + ": " + png.message;
        return false;
    }
    return true;
}

Canvas make_canvas(int width, int height, Rgb8 colour)
{
    Canvas canvas;
    canvas.width = width;
    canvas.height = height;
    canvas.rgb.resize(size_t(width * height) * 3);
    for (size_t i = 0; i < canvas.rgb.size(); i += 3) {
        canvas.rgb[i] = colour.r;
        canvas.rgb[i + 1] = colour.g;
        canvas.rgb[i + 2] = colour.b;
    }
    return canvas;
}

void composite(Canvas &canvas, const RgbaImage &image, int x, int y)
{
    for (int row = 0; row < image.height; ++row) {
        for (int col = 0; col < image.width; ++col) {
            const uint8_t *s = &image.rgba[size_t(row * image.width + col) * 4];
            // The byte alpha becomes 0..1: 255 replaces the pixel, 0 leaves it.
            blend(canvas, x + col, y + row, Rgb8{s[0], s[1], s[2]}, s[3] / 255.0f);
        }
    }
}

void draw_text(Canvas &canvas, const BitmapFont &font, int x, int y, const std::string &latin1,
               Rgb8 colour)
{
    for (char c : latin1) {
        // Each byte is a Latin-1 code; the pen moves on by the glyph's width with no gap, and
        // inked cells are painted fully opaque.
        const Glyph &g = font_glyph(font, uint8_t(c));
        for (int row = 0; row < g.height; ++row)
            for (int col = 0; col < g.width; ++col)
                if (g.ink[size_t(row * g.width + col)])
                    blend(canvas, x + col, y + row, colour, 1.0f);
        x += g.width;
    }
}

void draw_coverage(Canvas &canvas, const CoverageMask &mask, int x, int y, Rgb8 colour)
{
    for (int row = 0; row < mask.height; ++row)
        for (int col = 0; col < mask.width; ++col)
            blend(canvas, x + col, y + row, colour,
                  mask.coverage[size_t(row * mask.width + col)] / 255.0f);
}

Canvas turn_clockwise(const Canvas &canvas)
{
    // The new picture is as wide as the old one is high; the old left edge
    // becomes the new top edge, the old top edge the new right edge.
    Canvas turned;
    turned.width = canvas.height;
    turned.height = canvas.width;
    turned.rgb.resize(canvas.rgb.size());
    for (int y = 0; y < turned.height; ++y)
        for (int x = 0; x < turned.width; ++x) {
            // Turned pixel (x, y) takes old (y, height-1-x): on a 3-wide, 2-high canvas, turned
            // (0,0) is old (0,1), the bottom-left corner.
            const int sx = y;
            const int sy = canvas.height - 1 - x;
            std::memcpy(&turned.rgb[size_t(y * turned.width + x) * 3],
                        &canvas.rgb[size_t(sy * canvas.width + sx) * 3], 3 * sizeof(float));
        }
    return turned;
}

Canvas turn_counter_clockwise(const Canvas &canvas)
{
    Canvas turned;
    turned.width = canvas.height;
    turned.height = canvas.width;
    turned.rgb.resize(canvas.rgb.size());
    for (int y = 0; y < turned.height; ++y)
        for (int x = 0; x < turned.width; ++x) {
            // Turned pixel (x, y) takes old (width-1-y, x), so turned (0,0) is the old top-right
            // corner and the old top edge becomes the new left edge.
            const int sx = canvas.width - 1 - y;
            const int sy = x;
            std::memcpy(&turned.rgb[size_t(y * turned.width + x) * 3],
                        &canvas.rgb[size_t(sy * canvas.width + sx) * 3], 3 * sizeof(float));
        }
    return turned;
}

IndexedImage map_to_palette(const Canvas &canvas, const Palette &palette,
                            std::unordered_map<uint32_t, uint8_t> &cache)
{
    IndexedImage out;
    out.width = canvas.width;
    out.height = canvas.height;
    out.pixels.resize(size_t(canvas.width * canvas.height));
    for (size_t i = 0; i < out.pixels.size(); ++i) {
        const float *p = &canvas.rgb[i * 3];
        // Each channel is clamped to 0..255 and rounded: 254.6 gives 255, 300 gives 255, -3 gives
        // 0. The caller's cache is passed to nearest_colour untouched here, so one map can serve
        // many calls.
        const Rgb8 colour{uint8_t(std::lround(clamp255(p[0]))), uint8_t(std::lround(clamp255(p[1]))),
                          uint8_t(std::lround(clamp255(p[2])))};
        out.pixels[i] = uint8_t(nearest_colour(palette, colour, cache));
    }
    return out;
}

RgbaImage indexed_to_rgba(const IndexedImage &image, const Palette &palette)
{
    RgbaImage out;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(image.pixels.size() * 4);
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        const Rgb8 c = palette_colour(palette, image.pixels[i]);
        out.rgba[i * 4] = c.r;
        out.rgba[i * 4 + 1] = c.g;
        out.rgba[i * 4 + 2] = c.b;
        out.rgba[i * 4 + 3] = 255;
    }
    return out;
}

std::vector<uint8_t> encode_bitmap(const IndexedImage &image)
{
    std::vector<uint8_t> out;
    // The header is depth 8, width and height through put_u16, then one index byte per pixel, rows
    // top to bottom.
    put_u16(out, 8);
    put_u16(out, unsigned(image.width));
    put_u16(out, unsigned(image.height));
    out.insert(out.end(), image.pixels.begin(), image.pixels.end());
    return out;
}

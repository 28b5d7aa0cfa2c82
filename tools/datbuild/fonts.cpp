/*
 * Loads a TrueType face through FreeType at a given pixel size and renders either a monochrome
 * bitmap font of characters 32..255 or an anti-aliased coverage mask of one line of text. The
 * bitmap font is then packed into the FONT object layout by encode_font, and font_glyph and
 * text_width measure text with it. open_face is the shared entry point for both renderers. The
 * LibraryHandle and FaceHandle smart pointers release the face and the library when they go out of
 * scope, which covers every early error return. FreeType metrics arrive in 26.6 fixed point and
 * are rounded to whole pixels by round_26_6.
 */
#include "tools/datbuild/fonts.h"

#include "tools/datbuild/datafile.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <memory>

namespace {

struct LibraryCloser {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceCloser {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using LibraryHandle = std::unique_ptr<std::remove_pointer_t<FT_Library>, LibraryCloser>;
using FaceHandle = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceCloser>;

bool open_face(const std::string &font_file, int pixel_size, LibraryHandle &library,
               FaceHandle &face, std::string &error)
{
    FT_Library raw_library = nullptr;
    if (FT_Init_FreeType(&raw_library) != 0) {
        error = "FreeType could not be initialised";
        return false;
    }
    // The library is handed to its owner before the face is opened, so a failed FT_New_Face still
    // leaves it to be freed by the caller's handle.
    library.reset(raw_library);
    FT_Face raw_face = nullptr;
    if (FT_New_Face(library.get(), font_file.c_str(), 0, &raw_face) != 0) {
        error = font_file + ": not a readable font";
        return false;
    }
    face.reset(raw_face);
    if (FT_Set_Pixel_Sizes(face.get(), 0, FT_UInt(pixel_size)) != 0) {
        error = font_file + ": size " + std::to_string(pixel_size) + " not available";
        return false;
    }
    return true;
}

int round_26_6(FT_Pos value)
{
    // 26.6 values are in 1/64 pixel, and adding 32 rounds halves up. For example, 800 (12.5 px)
    // gives 832 >> 6 = 13.
    return int((value + 32) >> 6);
}

Glyph hollow_box(const BitmapFont &font, int em)
{
    Glyph g;
    // The box is at least 4 pixels wide. At em 13 it is 13 / 2 + 1 = 7 wide.
    g.width = std::max(4, em / 2 + 1);
    g.height = font.height;
    g.ink.assign(size_t(g.width * g.height), 0);
    // The box rises seven tenths of an em above the baseline, clamped at the glyph's top row. With
    // em 13 and ascent 12, top is 12 - 9 = 3 and bottom is 11. Columns 0 and width-1 stay blank as
    // spacing.
    const int top = std::max(0, font.ascent - (em * 7) / 10);
    const int bottom = font.ascent - 1;
    const int left = 1;
    const int right = g.width - 2;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            if (y == top || y == bottom || x == left || x == right)
                g.ink[size_t(y * g.width + x)] = 1;
    return g;
}

} // namespace

bool render_bitmap_font(const std::string &font_file, int pixel_size, BitmapFont &font,
                        std::string &error)
{
    // The face is declared after the library, so it is destroyed first. FT_Done_Face must run
    // before FT_Done_FreeType.
    LibraryHandle library;
    FaceHandle face;
    if (!open_face(font_file, pixel_size, library, face, error))
        return false;

    font.ascent = round_26_6(face->size->metrics.ascender);
    // The descender is negative in FreeType, so it is negated to give a positive depth below the
    // baseline.
    const int descent = round_26_6(-face->size->metrics.descender);
    font.height = font.ascent + descent;
    font.glyphs.assign(FONT_CHAR_COUNT, Glyph{});

    for (int c = FONT_FIRST_CHAR; c <= FONT_LAST_CHAR; ++c) {
        Glyph &g = font.glyphs[size_t(c - FONT_FIRST_CHAR)];
        // These characters never reach FT_Load_Char, so a font without them does not fail the
        // build.
        if (c >= 127 && c <= 159) {
            g = hollow_box(font, pixel_size);
            continue;
        }
        if (FT_Load_Char(face.get(), FT_ULong(c), FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) {
            error = font_file + ": no glyph for character " + std::to_string(c);
            return false;
        }
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap &bitmap = slot->bitmap;
        const int advance = round_26_6(slot->advance.x);
        // A glyph with a negative left bearing is moved right so its ink starts at column 0, and
        // the cell is widened by the same shift. With bitmap_left -1, advance 7 and bitmap width
        // 8: shift is 1, left is 0, and width is max(8, 8) = 8.
        const int shift = slot->bitmap_left < 0 ? -slot->bitmap_left : 0;
        const int left = slot->bitmap_left + shift;
        g.width = std::max(advance + shift, left + int(bitmap.width));
        // A glyph with no advance and no ink still gets one column, so its ink vector is never
        // empty.
        g.width = std::max(g.width, 1);
        g.height = font.height;
        g.ink.assign(size_t(g.width * g.height), 0);
        // top is the glyph row where the bitmap's first row lands. With ascent 12 and bitmap_top
        // 9, that is row 3.
        const int top = font.ascent - slot->bitmap_top;
        // The character is recorded, but rendering goes on. Rows that fall outside the line are
        // simply cut off below.
        if (top < 0 || top + int(bitmap.rows) > g.height)
            font.clipped.push_back(c);
        for (int row = 0; row < int(bitmap.rows); ++row) {
            const int y = top + row;
            if (y < 0 || y >= g.height)
                continue;
            const unsigned char *src = bitmap.buffer + row * bitmap.pitch;
            for (int col = 0; col < int(bitmap.width); ++col) {
                // Monochrome bitmaps pack eight pixels per byte, most significant bit first. Any
                // other pixel mode is thresholded at half coverage.
                const bool set = bitmap.pixel_mode == FT_PIXEL_MODE_MONO
                                     ? (src[col >> 3] & (0x80 >> (col & 7))) != 0
                                     : src[col] >= 128;
                if (set)
                    g.ink[size_t(y * g.width + left + col)] = 1;
            }
        }
    }
    return true;
}

bool render_coverage_text(const std::string &font_file, int pixel_size, const std::string &latin1,
                          int tracking, CoverageMask &mask, std::string &error)
{
    LibraryHandle library;
    FaceHandle face;
    if (!open_face(font_file, pixel_size, library, face, error))
        return false;
    const int ascent = round_26_6(face->size->metrics.ascender);
    const int height = ascent + round_26_6(-face->size->metrics.descender);

    // First pass: the width of the line.
    int width = 0;
    // The first pass only loads the glyphs to sum their advances. Tracking is added between
    // letters, never after the last one.
    for (size_t i = 0; i < latin1.size(); ++i) {
        if (FT_Load_Char(face.get(), FT_ULong(uint8_t(latin1[i])), FT_LOAD_DEFAULT) != 0) {
            error = font_file + ": missing glyph";
            return false;
        }
        width += round_26_6(face->glyph->advance.x) + (i + 1 < latin1.size() ? tracking : 0);
    }
    // One pixel of margin on each side matches the pen starting at 1. For "AB" with advances 10
    // and 9 and tracking 2, width is 21 and the mask is 23 wide.
    mask.width = width + 2;
    mask.height = height;
    mask.coverage.assign(size_t(mask.width * mask.height), 0);

    int pen = 1;
    for (size_t i = 0; i < latin1.size(); ++i) {
        if (FT_Load_Char(face.get(), FT_ULong(uint8_t(latin1[i])), FT_LOAD_RENDER) != 0) {
            error = font_file + ": missing glyph";
            return false;
        }
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap &bitmap = slot->bitmap;
        for (int row = 0; row < int(bitmap.rows); ++row) {
            const int y = ascent - slot->bitmap_top + row;
            if (y < 0 || y >= mask.height)
                continue;
            for (int col = 0; col < int(bitmap.width); ++col) {
                const int x = pen + slot->bitmap_left + col;
                if (x < 0 || x >= mask.width)
                    continue;
                uint8_t &dst = mask.coverage[size_t(y * mask.width + x)];
                // Taking the maximum instead of overwriting keeps the darker pixel where
                // neighbouring glyphs overlap, as they can with negative bearings or negative
                // tracking.
                dst = std::max(dst, bitmap.buffer[row * bitmap.pitch + col]);
            }
        }
        pen += round_26_6(slot->advance.x) + tracking;
    }
    return true;
}

std::vector<uint8_t> encode_font(const BitmapFont &font)
{
    std::vector<uint8_t> out;
    put_u16(out, 0);                 // new format, with ranges
    put_u16(out, 1);                 // one range
    put_u8(out, 1);                  // monochrome glyphs
    put_u32(out, FONT_FIRST_CHAR);
    put_u32(out, FONT_LAST_CHAR);
    for (const Glyph &g : font.glyphs) {
        put_u16(out, unsigned(g.width));
        put_u16(out, unsigned(g.height));
        // Rows are padded to whole bytes: width 7 takes 1 byte per row and width 9 takes 2. The
        // padding bits stay zero.
        const int row_bytes = (g.width + 7) / 8;
        for (int y = 0; y < g.height; ++y) {
            for (int b = 0; b < row_bytes; ++b) {
                unsigned byte = 0;
                for (int bit = 0; bit < 8; ++bit) {
                    const int x = b * 8 + bit;
                    if (x < g.width && g.ink[size_t(y * g.width + x)])
                        byte |= 0x80u >> bit;
                }
                put_u8(out, byte);
            }
        }
    }
    return out;
}

const Glyph &font_glyph(const BitmapFont &font, unsigned char c)
{
    // Characters below 32 fall back to the '?' glyph. An unsigned char never exceeds 255, so the
    // index stays inside the 224 glyphs.
    if (c < FONT_FIRST_CHAR)
        c = '?';
    return font.glyphs[size_t(c - FONT_FIRST_CHAR)];
}

int text_width(const BitmapFont &font, const std::string &latin1)
{
    int width = 0;
    // The width is the plain sum of cell widths, with no kerning, matching glyphs laid side by
    // side.
    for (char c : latin1)
        width += font_glyph(font, uint8_t(c)).width;
    return width;
}

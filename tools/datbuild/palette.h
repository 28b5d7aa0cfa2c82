// The 256-colour palette of every screen: the fixed colour roles of the
// dialogs plus ramps for the artwork, and the nearest-colour mapping that
// turns rendered artwork into palette indices.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

struct Rgb8 {
    uint8_t r = 0, g = 0, b = 0;
};

struct Palette {
    std::array<Rgb8, 256> vga{};   // 6-bit components (0..63) as stored in the file
};

// Indices the artwork uses by name (text drawn by the builder). Ink colours
// are duplicates of role colours kept away from index 0, the transparent
// colour of sprites.
enum ArtColour {
    ART_INK = 2,            // same colour as COLOUR_TEXT
    ART_WHITE = 3,
    ART_AMBER = 4,
    ART_NAVY = 5,
    ART_CAPTION_PRESSED = 6
};

Palette make_palette();

// The 8-bit colour the display shows for an entry.
Rgb8 palette_colour(const Palette &palette, int index);

// The palette object: 256 entries of red, green, blue (0..63) and a pad byte.
std::vector<uint8_t> encode_palette(const Palette &palette);

// Nearest entry by a weighted distance; index 0 is never chosen, so the
// pictures can also be drawn as sprites (0 is the mask colour). Ties go to
// the lowest index, so the mapping is the same on every run.
int nearest_colour(const Palette &palette, Rgb8 colour,
                   std::unordered_map<uint32_t, uint8_t> &cache);

// Relative luminance (0..1) of an entry, for contrast decisions.
double relative_luminance(Rgb8 colour);

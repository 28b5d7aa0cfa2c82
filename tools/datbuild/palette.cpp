/*
 * Builds the 256-entry palette, converts between its 6-bit entries and 8-bit colours, serialises
 * it and maps 8-bit colours to indices. make_palette first pins each role colour at its fixed
 * index. It then fills the remaining indices in ascending order with ramp samples, a 4×4×4 colour
 * cube and, last, glass tints sized to whatever slots remain. palette_colour is the inverse of
 * to_vga and is what nearest_colour compares against.
 */
#include "tools/datbuild/palette.h"

#include "shell/resources.h"

#include <cmath>
#include <cstddef>

namespace {

// One control point of a ramp; ramp_colour walks the stops of an array in order, so they must rise
// in at from 0 to 1.
struct Stop {
    double at;       // 0..1 along the ramp
    uint32_t rgb;    // 0xRRGGBB
};

struct Role {
    int index;
    uint32_t rgb;
};

// The fixed roles of the dialogs and the builder's own ink colours.
constexpr Role ROLES[] = {
    {COLOUR_TEXT, 0x141C26},        // near-black navy: text and frames
    {COLOUR_BACKGROUND, 0xE6EAEE},  // light cool grey: screen background
    {COLOUR_BUTTON_3, 0xC5CDD6},    // steel
    {COLOUR_DISABLED, 0x858C95},    // mid grey: disabled text
    {COLOUR_BUTTON_2, 0xF2CF7E},    // light amber
    {COLOUR_BODY, 0xD0D7DF},        // dialog body
    {COLOUR_BUTTON_1, 0xA8C4E2},    // light blue
    {COLOUR_TITLE_BAR, 0x1C4A80},   // deep blue: title bars, panel text
    {COLOUR_EMPHASIS, 0xA31B1B},    // dark red: emphasis
    {ART_INK, 0x141C26},
    {ART_WHITE, 0xFFFFFF},
    {ART_AMBER, 0xF5A000},
    {ART_NAVY, 0x0F2A4A},
    {ART_CAPTION_PRESSED, 0x0B1F38},
};

constexpr Stop GREY[] = {{0.0, 0x000000}, {1.0, 0xFFFFFF}};
constexpr Stop BLUE[] = {{0.0, 0x050E1A}, {0.25, 0x0F2A4A}, {0.45, 0x1C4A80},
                         {0.65, 0x3D7CC4}, {0.85, 0xA8C4E2}, {1.0, 0xF0F6FC}};
constexpr Stop STEEL[] = {{0.0, 0x10161D}, {0.3, 0x3B4654}, {0.55, 0x7D8A99},
                          {0.8, 0xC4CCD6}, {1.0, 0xF7F9FB}};
constexpr Stop AMBER[] = {{0.0, 0x1E1000}, {0.2, 0x6B3D00}, {0.45, 0xC77800},
                          {0.6, 0xF5A000}, {0.8, 0xFFC94D}, {1.0, 0xFFF3D1}};
constexpr Stop RED[] = {{0.0, 0x200404}, {0.35, 0x8C1414}, {0.6, 0xD93030}, {1.0, 0xFFD6D6}};
constexpr Stop GREEN[] = {{0.0, 0x031A08}, {0.4, 0x1F7A35}, {0.7, 0x5FD37A}, {1.0, 0xE0FFE7}};
constexpr Stop GLASS[] = {{0.0, 0x16313F}, {0.5, 0x4F8FA8}, {1.0, 0xD8F0F7}};

// steps is the number of samples make_palette takes, evenly spaced from t = 0 to t = 1, so it must
// be at least 2 to avoid dividing by zero.
struct Ramp {
    const Stop *stops;
    size_t stop_count;
    int steps;
};

// Takes the array length N from the type, so a ramp's stop_count always matches its stop table.
template <size_t N>
constexpr Ramp ramp(const Stop (&stops)[N], int steps)
{
    return Ramp{stops, N, steps};
}

double channel(uint32_t rgb, int shift)
{
    return double((rgb >> shift) & 0xFF);
}

Rgb8 to_vga(double r, double g, double b)
{
    // Scales 0..255 to 0..63 with rounding: 255 gives 63, 128 gives 32 (31.6 rounded), 85 gives
    // 21.
    auto six = [](double v) { return uint8_t(std::lround(v * 63.0 / 255.0)); };
    return Rgb8{six(r), six(g), six(b)};
}

Rgb8 ramp_colour(const Ramp &ramp, double t)
{
    // Picks the first segment whose upper stop is at or above t, never going past the last pair;
    // for BLUE and t = 0.5, k stops at 2, so the mix runs between 0.45 and 0.65 with f = 0.25.
    size_t k = 0;
    while (k + 2 < ramp.stop_count && t > ramp.stops[k + 1].at)
        ++k;
    const Stop &a = ramp.stops[k];
    const Stop &b = ramp.stops[k + 1];
    // Two stops at the same position would divide by zero, so that case takes the lower stop's
    // colour.
    const double f = b.at > a.at ? (t - a.at) / (b.at - a.at) : 0.0;
    auto mix = [&](int shift) { return channel(a.rgb, shift) * (1 - f) + channel(b.rgb, shift) * f; };
    return to_vga(mix(16), mix(8), mix(0));
}

} // namespace

Palette make_palette()
{
    Palette palette;
    // A role index listed twice in ROLES is marked once and the later colour wins, so free_slots
    // counts distinct role indices.
    bool taken[256] = {};
    for (const Role &role : ROLES) {
        palette.vga[size_t(role.index)] =
            to_vga(channel(role.rgb, 16), channel(role.rgb, 8), channel(role.rgb, 0));
        taken[role.index] = true;
    }

    std::vector<Rgb8> colours;
    // These ramps give 172 samples; with the 64 cube colours below that makes 236 colours before
    // any glass tints.
    const Ramp ramps[] = {ramp(GREY, 40), ramp(BLUE, 40), ramp(STEEL, 32), ramp(AMBER, 32),
                          ramp(RED, 16), ramp(GREEN, 12)};
    for (const Ramp &r : ramps)
        for (int i = 0; i < r.steps; ++i)
            colours.push_back(ramp_colour(r, double(i) / double(r.steps - 1)));
    // Channel levels 0, 85, 170 and 255, which to_vga turns into 0, 21, 42 and 63.
    for (int r = 0; r < 4; ++r)
        for (int g = 0; g < 4; ++g)
            for (int b = 0; b < 4; ++b)
                colours.push_back(to_vga(r * 85.0, g * 85.0, b * 85.0));

    size_t free_slots = 0;
    for (bool t : taken)
        free_slots += t ? 0 : 1;
    // Whatever is left takes a ramp of glass tints for the windows.
    const int glass = int(free_slots) - int(colours.size());
    // With one or no glass slot the ramp still gets two steps, so steps - 1 is never zero; when
    // glass is zero or negative the loop below adds nothing.
    const Ramp glass_ramp = ramp(GLASS, glass > 1 ? glass : 2);
    for (int i = 0; i < glass; ++i)
        colours.push_back(ramp_colour(glass_ramp, double(i) / double(glass_ramp.steps - 1)));

    // Hands out colours in push order to the free indices from low to high; any colours left when
    // index 255 is passed are not used.
    size_t next = 0;
    for (int index = 0; index < 256 && next < colours.size(); ++index)
        if (!taken[index])
            palette.vga[size_t(index)] = colours[next++];
    return palette;
}

Rgb8 palette_colour(const Palette &palette, int index)
{
    const Rgb8 &v = palette.vga[size_t(index & 0xFF)];
    // Rounded inverse of to_vga: 63 gives 255, 42 gives 170, 32 gives 130 and 21 gives 85.
    auto eight = [](uint8_t c) { return uint8_t((c * 255 + 31) / 63); };
    return Rgb8{eight(v.r), eight(v.g), eight(v.b)};
}

std::vector<uint8_t> encode_palette(const Palette &palette)
{
    // Four bytes per entry in index order, 1024 bytes for the whole palette.
    std::vector<uint8_t> out;
    for (const Rgb8 &entry : palette.vga) {
        out.push_back(entry.r);
        out.push_back(entry.g);
        out.push_back(entry.b);
        out.push_back(0);
    }
    return out;
}

int nearest_colour(const Palette &palette, Rgb8 colour,
                   std::unordered_map<uint32_t, uint8_t> &cache)
{
    // The key packs the 24-bit colour and the cache records nothing about the palette, so one
    // cache must only ever be used with one palette.
    const uint32_t key = (uint32_t(colour.r) << 16) | (uint32_t(colour.g) << 8) | colour.b;
    const auto found = cache.find(key);
    if (found != cache.end())
        return found->second;
    // best = -1 marks that nothing has been compared yet.
    long best = -1;
    int best_index = 1;
    for (int i = 1; i < 256; ++i) {
        const Rgb8 p = palette_colour(palette, i);
        const long mean_r = (long(colour.r) + p.r) / 2;
        const long dr = long(colour.r) - p.r;
        const long dg = long(colour.g) - p.g;
        const long db = long(colour.b) - p.b;
        // Red-mean weighting: red counts (512 + mean red)/256, green 4 and blue (767 - mean
        // red)/256, so a brighter red pair weighs red differences more and blue differences less.
        const long distance = ((512 + mean_r) * dr * dr >> 8) + 4 * dg * dg +
                              ((767 - mean_r) * db * db >> 8);
        if (best < 0 || distance < best) {
            best = distance;
            best_index = i;
        }
    }
    cache.emplace(key, uint8_t(best_index));
    return best_index;
}

double relative_luminance(Rgb8 colour)
{
    // Decodes each sRGB channel to linear light before the Rec. 709 weights; 0 gives 0 and 255
    // gives 1, so the weighted sum stays within 0..1.
    auto linear = [](uint8_t c) {
        const double v = c / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.r) + 0.7152 * linear(colour.g) + 0.0722 * linear(colour.b);
}

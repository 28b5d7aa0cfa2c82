#include "shell/resource_check.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "shell/resources.h"

namespace {

// Larger than any resource file we ship by far; a bigger one is not ours.
constexpr long max_file_size = 32L * 1024 * 1024;
// Bitmaps larger than this are not ours either.
constexpr long max_picture_side = 4096;
constexpr long max_font_chars = 0x110000;
// Glyphs must have height and stay below this on both sides: our text boxes
// are far wider, and Allegro divides by the height of a line of text.
constexpr long max_glyph_side = 64;
// Names and other properties are short; Allegro's object lookup copies them
// into a fixed buffer.
constexpr long max_property_size = 255;

constexpr uint32_t id(char a, char b, char c, char d)
{
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) |
           (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
}

// A bounded big-endian reader over one span of the file.
struct Reader {
    const uint8_t *at;
    const uint8_t *end;
    bool ok = true;

    long left() const { return ok ? static_cast<long>(end - at) : 0; }
    bool skip(long count)
    {
        if (!ok || count < 0 || count > left())
            return ok = false;
        at += count;
        return true;
    }
    uint32_t u32()
    {
        if (left() < 4) {
            ok = false;
            return 0;
        }
        uint32_t v = (uint32_t(at[0]) << 24) | (uint32_t(at[1]) << 16) | (uint32_t(at[2]) << 8) | at[3];
        at += 4;
        return v;
    }
    int s16()
    {
        if (left() < 2) {
            ok = false;
            return 0;
        }
        int v = static_cast<int16_t>((at[0] << 8) | at[1]);
        at += 2;
        return v;
    }
    int u8()
    {
        if (left() < 1) {
            ok = false;
            return 0;
        }
        return *at++;
    }
};

bool check_bitmap(Reader r)
{
    int bits = r.s16(), w = r.s16(), h = r.s16();
    if (!r.ok || w < 1 || h < 1 || w > max_picture_side || h > max_picture_side)
        return false;
    long bytes_per_pixel;
    switch (bits) {
    case 8: bytes_per_pixel = 1; break;
    case 15:
    case 16: bytes_per_pixel = 2; break;
    case 24: bytes_per_pixel = 3; break;
    case 32:
    case -32: bytes_per_pixel = 4; break;
    default: return false;
    }
    return r.skip(bytes_per_pixel * w * h) && r.left() == 0;
}

bool check_font(Reader r)
{
    if (r.s16() != 0) // only the current font format
        return false;
    int ranges = r.s16();
    if (!r.ok || ranges < 1)
        return false;
    for (int i = 0; i < ranges; i++) {
        int mono = r.u8();
        long start = static_cast<long>(r.u32());
        long last = static_cast<long>(r.u32());
        if (!r.ok || (mono != 1 && mono != 8) || start > last || last >= max_font_chars)
            return false;
        for (long c = start; c <= last; c++) {
            int w = r.s16(), h = r.s16();
            if (!r.ok || w < 0 || h < 1 || w > max_glyph_side || h > max_glyph_side)
                return false;
            long bytes = mono == 1 ? ((w + 7) / 8) * static_cast<long>(h) : static_cast<long>(w) * h;
            if (!r.skip(bytes))
                return false;
        }
    }
    return r.left() == 0;
}

bool check_object(Reader &r, int kinds)
{
    uint32_t type;
    for (;;) {
        type = r.u32();
        if (type != id('p', 'r', 'o', 'p'))
            break;
        r.u32(); // property type
        long size = static_cast<long>(r.u32());
        if (size > max_property_size || !r.skip(size))
            return false;
    }
    long stored = static_cast<long>(r.u32());
    long expanded = static_cast<long>(static_cast<int32_t>(r.u32()));
    // Objects are stored uncompressed: both sizes agree.
    if (!r.ok || stored != expanded || stored > r.left())
        return false;
    Reader data{r.at, r.at + stored};
    r.skip(stored);

    switch (type) {
    case id('B', 'M', 'P', ' '): return (kinds & DATAFILE_PICTURES) && check_bitmap(data);
    case id('F', 'O', 'N', 'T'): return (kinds & DATAFILE_PICTURES) && check_font(data);
    case id('P', 'A', 'L', ' '): return (kinds & DATAFILE_PICTURES) && stored == 256 * 4;
    case id('D', 'A', 'T', 'A'): return true;
    default: return false; // nested datafiles and other kinds are not ours
    }
}

} // namespace

int check_datafile(const char *path, int kinds)
{
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr)
        return -1;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (static_cast<long>(bytes.size()) > max_file_size)
            break;
    }
    std::fclose(file);
    if (static_cast<long>(bytes.size()) > max_file_size)
        return -1;
    return check_datafile_bytes(bytes.data(), bytes.size(), kinds);
}

int check_datafile_bytes(const unsigned char *bytes, size_t size, int kinds)
{
    Reader r{bytes, bytes + size};
    if (r.u32() != id('s', 'l', 'h', '.') || r.u32() != id('A', 'L', 'L', '.'))
        return -1;
    long count = static_cast<long>(r.u32());
    if (!r.ok || count < 1 || count * 12 > r.left())
        return -1;
    for (long i = 0; i < count; i++)
        if (!check_object(r, kinds))
            return -1;
    // Allegro's object lookup reads on to the end of the file, whatever the
    // count says: nothing may follow the last object.
    return r.ok && r.left() == 0 ? 0 : -1;
}

int check_resource_file(const char *path)
{
    return check_datafile(path, DATAFILE_PICTURES);
}

int check_resource_data(const DATAFILE *data)
{
    if (data == nullptr)
        return -1;
    for (int i = 0; i < RES_OBJECT_COUNT; i++) {
        if (data[i].type == DAT_END || data[i].dat == nullptr)
            return -1;
        int wanted = DAT_BITMAP;
        if (i == RES_CAPTION_FONT || i == RES_GUI_FONT || i == RES_PANEL_FONT)
            wanted = DAT_FONT;
        else if (i == RES_PALETTE)
            wanted = DAT_PALETTE;
        if (data[i].type != wanted)
            return -1;
    }
    return 0;
}

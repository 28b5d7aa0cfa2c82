// The resource data file: palette, fonts and the pictures of the menu, the
// logo and the lamp, composed from the SVG sources in the art folder with
// text set in the data file's own fonts.
#pragma once

#include "tools/datbuild/datafile.h"
#include "tools/datbuild/fonts.h"
#include "tools/datbuild/image.h"
#include "tools/datbuild/palette.h"

#include <string>
#include <vector>

struct ResourceInputs {
    std::string art_dir;    // the SVG sources
    std::string font_dir;   // DejaVu TrueType files
    std::string rsvg;       // rsvg-convert
};

struct ResourceBuild {
    Palette palette;
    BitmapFont caption_font;
    BitmapFont gui_font;
    BitmapFont panel_font;
    std::vector<DatafileObject> objects;   // the 30 objects in file order
    std::vector<IndexedImage> pictures;    // per object; empty for fonts and palette
};

bool build_resources(const ResourceInputs &inputs, ResourceBuild &build, std::string &error);

// PNG previews: every picture, the palette, the fonts, the main menu as the
// program lays it out, and the logo turned as the about screen shows it.
bool write_previews(const ResourceBuild &build, const std::string &dir, std::string &error);

// The desktop icon, cut out of the logo strip.
#include "tools/datbuild/icon.h"

#include "tools/datbuild/datafile.h"
#include "tools/datbuild/image.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The square of the upright strip (58 wide) around the emblem, whose centre
// lies at (25, 396); the amber edge runs down its right side.
constexpr int crop_x = 0, crop_y = 367, crop_size = 58, corner_radius = 10;
// Each size is rendered from the written SVG file into its own quorvane-N.png; the SVG itself is
// written once, at 256.
constexpr int png_sizes[] = {48, 256};

} // namespace

std::string icon_svg(const std::string &logo_svg, int size)
{
    // The content is taken from just after the first "<svg" start tag to the last "</svg>", so the
    // logo's own root attributes are left out and the new viewBox, "0 367 58 58", picks the square
    // in the logo's coordinates, scaled to size by size.
    const size_t tag = logo_svg.find("<svg");
    // With no "<svg" the npos is carried on, so the one test below refuses a missing start tag, an
    // unclosed one and a closing tag that comes first.
    const size_t tag_end = tag == std::string::npos ? tag : logo_svg.find('>', tag);
    const size_t close = logo_svg.rfind("</svg>");
    if (tag_end == std::string::npos || close == std::string::npos || close < tag_end)
        return "";
    const std::string square = std::to_string(size);
    const std::string view = std::to_string(crop_x) + " " + std::to_string(crop_y) + " " +
                             std::to_string(crop_size) + " " + std::to_string(crop_size);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + square + "\" height=\"" +
                      square + "\" viewBox=\"" + view + "\">\n";
    // The clip rectangle is the viewBox square itself with corner radius 10, so only the corners
    // are cut away.
    out += "  <defs><clipPath id=\"icon-corners\"><rect x=\"" + std::to_string(crop_x) + "\" y=\"" +
           std::to_string(crop_y) + "\" width=\"" + std::to_string(crop_size) + "\" height=\"" +
           std::to_string(crop_size) + "\" rx=\"" + std::to_string(corner_radius) +
           "\"/></clipPath></defs>\n";
    out += "  <g clip-path=\"url(#icon-corners)\">";
    out += logo_svg.substr(tag_end + 1, close - tag_end - 1);
    out += "</g>\n</svg>\n";
    return out;
}

bool write_icons(const std::string &art_dir, const std::string &rsvg, const std::string &out_dir,
                 std::string &error)
{
    const std::string logo_path = art_dir + "/logo.svg";
    std::string logo;
    if (!read_whole_file(logo_path, logo)) {
        error = logo_path + ": cannot be read";
        return false;
    }
    const std::string svg = icon_svg(logo, 256);
    if (svg.empty()) {
        error = logo_path + ": not an SVG drawing";
        return false;
    }
    const std::string svg_path = out_dir + "/quorvane.svg";
    // The SVG goes to disk before any PNG because render_svg reads it by path; a failing size
    // returns at once, leaving files already written.
    if (!write_file_atomically(svg_path, std::vector<uint8_t>(svg.begin(), svg.end()), error))
        return false;
    for (int size : png_sizes) {
        RgbaImage image;
        if (!render_svg(rsvg, svg_path, size, size, image, error))
            return false;
        const std::string png_path = out_dir + "/quorvane-" + std::to_string(size) + ".png";
        if (!write_png(png_path, image, error))
            return false;
    }
    return true;
}

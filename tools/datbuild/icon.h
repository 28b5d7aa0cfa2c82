// The program's icon for desktop menus: the emblem of the logo strip (the
// dial gauge whose needle is the tail of a Q) on its blue band, cut square
// out of logo.svg with rounded corners. Written as SVG and as PNG pictures at
// the sizes desktops look for.
#pragma once

#include <string>

// The SVG text of the icon, made from the text of logo.svg; empty when the
// text is not the logo as we draw it (no <svg> start tag, no closing tag).
std::string icon_svg(const std::string &logo_svg, int size);

// Writes quorvane.svg, quorvane-48.png and quorvane-256.png into `out_dir`
// from `art_dir`/logo.svg, the PNGs drawn by `rsvg` (rsvg-convert).
bool write_icons(const std::string &art_dir, const std::string &rsvg, const std::string &out_dir,
                 std::string &error);

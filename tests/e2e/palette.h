// Colours of quorvane.dat's palette as they appear in a 24-bit screenshot.
#pragma once

#include <string>

namespace e2e {
// "R,G,B" of palette index `index` (0..255), or "" when the file cannot be read.
std::string palette_rgb(int index);
} // namespace e2e

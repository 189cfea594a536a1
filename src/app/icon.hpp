#pragma once
// The product's icon, drawn in code rather than shipped as an image file: the window's, and the
// bundle's icon file (tools/icns) drawn from the same shapes.

#include <cstdint>
#include <vector>

#include "shell/icon.hpp"

namespace kelp {

// A rounded tile with the brand gradient (top left to bottom right) and a white K; the corners
// are transparent. Drawn at compile time.
const shell::RgbaIcon& app_icon();

// The same icon drawn at size x size pixels (straight RGBA, rows top to bottom) with smoothed
// edges, for the bundle's icon file. size is at least 1.
std::vector<std::uint8_t> draw_app_icon(int size);

}  // namespace kelp

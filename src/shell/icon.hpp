#pragma once
// The window icon, drawn in code rather than shipped as an image file.

#include <array>
#include <cstdint>
#include <vector>

namespace kelp::shell {

inline constexpr int ICON_SIZE = 32;
using RgbaIcon = std::array<std::uint8_t, ICON_SIZE * ICON_SIZE * 4>;  // rows top to bottom, RGBA

// A rounded tile with the brand gradient (top left to bottom right) and a white K; the corners
// are transparent. Drawn at compile time.
const RgbaIcon& app_icon();

// The same icon drawn at size x size pixels (straight RGBA, rows top to bottom) with smoothed
// edges, for the bundle's icon file. size is at least 1.
std::vector<std::uint8_t> draw_app_icon(int size);

}  // namespace kelp::shell

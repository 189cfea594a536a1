#pragma once
// The window icon, drawn in code rather than shipped as an image file.

#include <array>
#include <cstdint>

namespace kelp::shell {

inline constexpr int ICON_SIZE = 32;
using RgbaIcon = std::array<std::uint8_t, ICON_SIZE * ICON_SIZE * 4>;  // rows top to bottom, RGBA

// A rounded tile with the brand gradient (top left to bottom right) and a white K; the corners
// are transparent. Drawn at compile time.
const RgbaIcon& app_icon();

}  // namespace kelp::shell

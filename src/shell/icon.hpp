#pragma once
// The window icon's form: one small RGBA image, which the app draws and the backend shows.

#include <array>
#include <cstdint>

namespace kelp::shell {

inline constexpr int ICON_SIZE = 32;
using RgbaIcon = std::array<std::uint8_t, ICON_SIZE * ICON_SIZE * 4>;  // rows top to bottom, RGBA

}  // namespace kelp::shell

/*
 * Draws the window icon at compile time, so callers share one constant image. Each pixel is first
 * tested against a rounded tile, then coloured white on the three strokes of the glyph or by a
 * diagonal gradient elsewhere.
 */
#include "shell/icon.hpp"

#include <algorithm>
#include <cstddef>

namespace kelp::shell {

namespace {

constexpr RgbaIcon make_icon() {
  RgbaIcon icon{};
  constexpr int from[3] = {0xb1, 0x8c, 0xff};  // --accent
  constexpr int to[3] = {0x8a, 0x63, 0xf2};    // --accent-2
  constexpr int radius = 7;
  // Squared distance from (px, py) to the segment (ax, ay)-(bx, by), in quarter pixels.
  auto near_segment = [](int px, int py, int ax, int ay, int bx, int by, int width) {
    const long dx = bx - ax, dy = by - ay;
    const long len2 = dx * dx + dy * dy;
    // t is the nearest point's place along the segment in 1/1024 steps, clamped to its ends. The
    // ends must differ, or len2 is zero.
    long t = ((px - ax) * dx + (py - ay) * dy) * 1024 / len2;
    t = std::clamp(t, 0L, 1024L);
    const long cx = ax * 1024 + t * dx - px * 1024;
    const long cy = ay * 1024 + t * dy - py * 1024;
    return cx * cx + cy * cy <= static_cast<long>(width) * width * 1024 * 1024 / 4;
  };
  for (int y = 0; y < ICON_SIZE; ++y) {
    for (int x = 0; x < ICON_SIZE; ++x) {
      std::uint8_t* px = &icon[static_cast<std::size_t>((y * ICON_SIZE + x) * 4)];
      // Nearest point of the inner square 7..24: pixel (0, 0) gives 49 + 49 > 49 and stays
      // transparent, (0, 16) gives 49 and is drawn.
      const int cx = std::clamp(x, radius, ICON_SIZE - 1 - radius);
      const int cy = std::clamp(y, radius, ICON_SIZE - 1 - radius);
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > radius * radius)
        continue;  // outside the tile
      const bool glyph = near_segment(x, y, 11, 8, 11, 23, 4) ||
                         near_segment(x, y, 12, 16, 21, 8, 4) ||
                         near_segment(x, y, 14, 15, 21, 23, 4);
      const int along = x + y;  // 0 .. 62 along the 135° gradient
      for (int c = 0; c < 3; ++c) {
        // At along 32, red is 177 - 39 * 32 / 62 = 157.
        px[c] = glyph ? 0xff : static_cast<std::uint8_t>(from[c] + (to[c] - from[c]) * along / 62);
      }
      px[3] = 0xff;
    }
  }
  return icon;
}

constexpr RgbaIcon ICON = make_icon();

}  // namespace

const RgbaIcon& app_icon() { return ICON; }

}  // namespace kelp::shell

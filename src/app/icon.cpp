#include "app/icon.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace kelp {

using shell::ICON_SIZE;
using shell::RgbaIcon;

namespace {

// Positions are in 1/1024ths of a pixel of the 32-pixel grid the icon is designed on.
constexpr long UNIT = 1024;

struct Shade {
  bool inside = false;
  std::array<std::uint8_t, 3> rgb{};
};

// The icon at one point of the design grid: the rounded tile with the brand gradient (top left
// to bottom right) and the white K; outside the tile nothing.
constexpr Shade shade_at(long px, long py) {
  constexpr int from[3] = {0xb1, 0x8c, 0xff};  // --accent
  constexpr int to[3] = {0x8a, 0x63, 0xf2};    // --accent-2
  constexpr long radius = 7 * UNIT;
  // Whether (px, py) lies within width/2 of the segment (ax, ay)-(bx, by) (grid pixels).
  auto near_segment = [](long px, long py, int ax, int ay, int bx, int by, int width) {
    const long dx = bx - ax, dy = by - ay;
    const long len2 = dx * dx + dy * dy;
    long t = ((px - ax * UNIT) * dx + (py - ay * UNIT) * dy) / len2;
    t = std::clamp(t, 0L, UNIT);
    const long cx = ax * UNIT + t * dx - px;
    const long cy = ay * UNIT + t * dy - py;
    return cx * cx + cy * cy <= static_cast<long>(width) * width * UNIT * UNIT / 4;
  };
  const long cx = std::clamp(px, radius, (ICON_SIZE - 1) * UNIT - radius);
  const long cy = std::clamp(py, radius, (ICON_SIZE - 1) * UNIT - radius);
  if ((px - cx) * (px - cx) + (py - cy) * (py - cy) > radius * radius) return {};
  const bool glyph = near_segment(px, py, 11, 8, 11, 23, 4) ||
                     near_segment(px, py, 12, 16, 21, 8, 4) ||
                     near_segment(px, py, 14, 15, 21, 23, 4);
  const long along = px + py;  // 0 .. 62 grid pixels along the 135° gradient
  Shade shade{true, {}};
  for (int c = 0; c < 3; ++c) {
    shade.rgb[c] =
        glyph ? 0xff : static_cast<std::uint8_t>(from[c] + (to[c] - from[c]) * along / (62 * UNIT));
  }
  return shade;
}

constexpr RgbaIcon make_icon() {
  RgbaIcon icon{};
  for (int y = 0; y < ICON_SIZE; ++y) {
    for (int x = 0; x < ICON_SIZE; ++x) {
      const Shade shade = shade_at(x * UNIT, y * UNIT);
      if (!shade.inside) continue;
      std::uint8_t* px = &icon[static_cast<std::size_t>((y * ICON_SIZE + x) * 4)];
      std::copy(shade.rgb.begin(), shade.rgb.end(), px);
      px[3] = 0xff;
    }
  }
  return icon;
}

constexpr RgbaIcon ICON = make_icon();

}  // namespace

const RgbaIcon& app_icon() { return ICON; }

std::vector<std::uint8_t> draw_app_icon(int size) {
  // SAMPLES x SAMPLES points per pixel, averaged with their coverage, so large sizes have smooth
  // edges; a pixel's centre falls where the 32-pixel icon has its pixel.
  constexpr int SAMPLES = 4;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4);
  const long step = ICON_SIZE * UNIT / (static_cast<long>(size) * SAMPLES);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      long sum[3] = {0, 0, 0};
      int covered = 0;
      for (int sy = 0; sy < SAMPLES; ++sy) {
        for (int sx = 0; sx < SAMPLES; ++sx) {
          const long px = (x * SAMPLES + sx) * step + step / 2 - UNIT / 2;
          const long py = (y * SAMPLES + sy) * step + step / 2 - UNIT / 2;
          const Shade shade = shade_at(px, py);
          if (!shade.inside) continue;
          ++covered;
          for (int c = 0; c < 3; ++c) sum[c] += shade.rgb[c];
        }
      }
      if (covered == 0) continue;
      std::uint8_t* out = &pixels[(static_cast<std::size_t>(y) * size + x) * 4];
      for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(sum[c] / covered);
      out[3] = static_cast<std::uint8_t>(covered * 255 / (SAMPLES * SAMPLES));
    }
  }
  return pixels;
}

}  // namespace kelp

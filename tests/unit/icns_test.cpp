// The bundle's icon file: read back as macOS reads it (container, entry types, PNG chunks,
// pixels) and compared with the icon the window shows.
#include "icns.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/icon.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t u32(const Bytes& data, std::size_t at) {
  return (std::uint32_t{data.at(at)} << 24) | (std::uint32_t{data.at(at + 1)} << 16) |
         (std::uint32_t{data.at(at + 2)} << 8) | data.at(at + 3);
}

struct Png {
  std::uint32_t width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  Bytes rgba;  // unfiltered
};

// A strict little PNG reader for what encode_png writes; fails the test on anything else.
Png read_png(const Bytes& png) {
  Png out;
  const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), signature);
  Bytes packed;
  std::vector<std::string> order;
  for (std::size_t at = 8; at < png.size();) {
    const std::uint32_t length = u32(png, at);
    const std::string type(png.begin() + at + 4, png.begin() + at + 8);
    const Bytes data(png.begin() + at + 8, png.begin() + at + 8 + length);
    const uLong crc = crc32(0L, png.data() + at + 4, length + 4);
    EXPECT_EQ(u32(png, at + 8 + length), crc) << type << " chunk CRC";
    order.push_back(type);
    if (type == "IHDR") {
      out.width = u32(data, 0);
      out.height = u32(data, 4);
      out.depth = data[8];
      out.colour = data[9];
      out.interlace = data[12];
    } else if (type == "IDAT") {
      packed.insert(packed.end(), data.begin(), data.end());
    }
    at += 12 + length;
  }
  EXPECT_EQ(order, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  const std::size_t row = out.width * 4;
  Bytes raw((row + 1) * out.height);
  uLongf raw_size = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &raw_size, packed.data(), packed.size()), Z_OK);
  EXPECT_EQ(raw_size, raw.size());
  for (std::uint32_t y = 0; y < out.height; ++y) {
    EXPECT_EQ(raw[y * (row + 1)], 0) << "row " << y << " filter";
    out.rgba.insert(out.rgba.end(), raw.begin() + y * (row + 1) + 1,
                    raw.begin() + (y + 1) * (row + 1));
  }
  return out;
}

TEST(Icns, ContainerHoldsOnePngPerTypeAtItsSize) {
  const Bytes file = kelp::icns::app_icon_icns();
  ASSERT_GE(file.size(), 8u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "icns");
  EXPECT_EQ(u32(file, 4), file.size());

  const std::map<std::string, std::uint32_t> expected = {
      {"icp4", 16},  {"icp5", 32},  {"ic11", 32},  {"ic12", 64},  {"ic07", 128},
      {"ic13", 256}, {"ic08", 256}, {"ic14", 512}, {"ic09", 512}, {"ic10", 1024}};
  std::map<std::string, std::uint32_t> found;
  std::size_t at = 8;
  while (at < file.size()) {
    ASSERT_LE(at + 8, file.size());
    const std::string type(file.begin() + at, file.begin() + at + 4);
    const std::uint32_t length = u32(file, at + 4);
    ASSERT_GE(length, 8u) << type;
    ASSERT_LE(at + length, file.size()) << type << " runs past the end";
    SCOPED_TRACE(type);
    const Png png = read_png(Bytes(file.begin() + at + 8, file.begin() + at + length));
    EXPECT_EQ(png.width, png.height);
    EXPECT_EQ(png.depth, 8);
    EXPECT_EQ(png.colour, 6);  // RGBA
    EXPECT_EQ(png.interlace, 0);
    EXPECT_EQ(png.rgba, kelp::draw_app_icon(static_cast<int>(png.width)));
    EXPECT_TRUE(found.emplace(type, png.width).second) << "type written twice";
    at += length;
  }
  EXPECT_EQ(at, file.size());
  EXPECT_EQ(found, expected);
}

TEST(Icns, LargeDrawingsShowTheWindowIcon) {
  // Points of the 32-pixel design, looked up at every size: a corner outside the tile, the
  // gradient near either end, the white stroke of the K.
  struct Point {
    const char* what;
    int x, y;
  };
  const Point points[] = {{"corner", 0, 0},
                          {"gradient start", 4, 5},
                          {"gradient end", 27, 26},
                          {"K stem", 11, 15},
                          {"K arm", 16, 12}};
  const kelp::shell::RgbaIcon& small = kelp::app_icon();
  for (int size : {32, 128, 512, 1024}) {
    const Bytes big = kelp::draw_app_icon(size);
    ASSERT_EQ(big.size(), static_cast<std::size_t>(size) * size * 4);
    for (const Point& p : points) {
      SCOPED_TRACE(std::string(p.what) + " at " + std::to_string(size));
      const int scale = size / kelp::shell::ICON_SIZE;
      const std::size_t at =
          (static_cast<std::size_t>(p.y * scale + scale / 2) * size + p.x * scale + scale / 2) * 4;
      const std::size_t was = static_cast<std::size_t>(p.y * kelp::shell::ICON_SIZE + p.x) * 4;
      EXPECT_EQ(big[at + 3], small[was + 3]);
      for (int c = 0; c < 3; ++c)
        EXPECT_LE(std::abs(big[at + c] - small[was + c]), 4) << "channel " << c;
    }
  }
}

TEST(Icns, PngRefusesPixelsOfTheWrongCount) {
  EXPECT_TRUE(kelp::icns::encode_png(Bytes(15 * 16 * 4), 16).empty());
  EXPECT_TRUE(kelp::icns::encode_png({}, 0).empty());
}

}  // namespace

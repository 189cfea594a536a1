#pragma once
// The bundle's icon file: an .icns container ('icns', total length, then entries of type,
// length and data; big-endian lengths that count their own 8-byte header) whose entries are
// PNG images of the program's own icon.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelp::icns {

struct Entry {
  char type[5];  // four characters and a terminator
  int size;      // pixels per side
};

// The entries written: every PNG-capable type from 16 to 1024 pixels.
const std::vector<Entry>& entries();

// A PNG (8-bit RGBA, no interlace) of size x size straight-alpha pixels; empty when zlib fails.
std::vector<std::uint8_t> encode_png(std::span<const std::uint8_t> rgba, int size);

// The whole .icns file, each entry drawn by draw_app_icon; empty when an image cannot be encoded.
std::vector<std::uint8_t> app_icon_icns();

}  // namespace kelp::icns

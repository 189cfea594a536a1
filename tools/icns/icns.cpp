/*
 * Builds the icon container in memory, from pixels to finished bytes. app_icon_icns walks the
 * entries table, has each size drawn and passed through encode_png, and puts a type and length
 * before each PNG. encode_png deflates the rows with zlib and frames the result with put_chunk.
 * Both formats store lengths big-endian, so put_u32 serves both.
 */
#include "icns.hpp"

#include <zlib.h>

#include <cstring>

#include "app/icon.hpp"

namespace kelp::icns {
namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  // Highest byte first: 1024 goes out as 0, 0, 4, 0.
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_chunk(std::vector<std::uint8_t>& out, const char* type,
               const std::vector<std::uint8_t>& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  // Taken after the length is written, which keeps the length out of the CRC. An offset stays
  // valid when the inserts reallocate.
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  // The CRC covers the chunk type and its data.
  const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

const std::vector<Entry>& entries() {
  // icp4/icp5 are the 16 and 32 pixel sizes; ic11-ic14 and ic10 the double-density ones.
  static const std::vector<Entry> list = {
      {"icp4", 16},  {"icp5", 32},  {"ic11", 32},  {"ic12", 64},  {"ic07", 128},
      {"ic13", 256}, {"ic08", 256}, {"ic14", 512}, {"ic09", 512}, {"ic10", 1024},
  };
  return list;
}

std::vector<std::uint8_t> encode_png(std::span<const std::uint8_t> rgba, int size) {
  const std::size_t row = static_cast<std::size_t>(size) * 4;
  // The row slices below rely on this: size 16 needs exactly 64 * 16 = 1024 bytes.
  if (size <= 0 || rgba.size() != row * size) return {};
  // Filter type 0 (none) in front of every row.
  std::vector<std::uint8_t> raw;
  raw.reserve((row + 1) * size);
  for (int y = 0; y < size; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rgba.begin() + y * row, rgba.begin() + (y + 1) * row);
  }
  // compress2 takes packed_size as the buffer's capacity and overwrites it with the bytes written,
  // hence the resize afterwards.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    return {};
  }
  packed.resize(packed_size);

  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> header;
  put_u32(header, static_cast<std::uint32_t>(size));
  put_u32(header, static_cast<std::uint32_t>(size));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive, no interlace
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", {});
  return png;
}

std::vector<std::uint8_t> app_icon_icns() {
  std::vector<std::uint8_t> body;
  for (const Entry& entry : entries()) {
    const std::vector<std::uint8_t> png = encode_png(draw_app_icon(entry.size), entry.size);
    // One failed size abandons the whole file.
    if (png.empty()) return {};
    body.insert(body.end(), entry.type, entry.type + 4);
    // Unlike a PNG chunk's length, which counts only the data, this adds 8 for the type and length
    // fields.
    put_u32(body, static_cast<std::uint32_t>(png.size() + 8));
    body.insert(body.end(), png.begin(), png.end());
  }
  std::vector<std::uint8_t> file = {'i', 'c', 'n', 's'};
  // The total comes before the entries, so they are collected in body first.
  put_u32(file, static_cast<std::uint32_t>(body.size() + 8));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

}  // namespace kelp::icns

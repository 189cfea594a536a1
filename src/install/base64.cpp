/*
 * Decodes base64 text to bytes and refuses all but the canonical spelling. decode_base64 turns
 * whole quads into three bytes each and leaves the last one to four symbols to decode_final_quad,
 * which alone accepts padding. Both look symbols up in DECODE, and errors about a symbol give its
 * byte value and its offset in the whole text.
 */
#include "install/base64.hpp"

#include <array>
#include <string>

namespace kelp::install {

namespace {

constexpr std::uint8_t INVALID = 0xFF;
constexpr char PAD = '=';

// Maps a byte to its six-bit value, 'A' to 0 and '/' to 63; everything else, '=' included, stays
// INVALID.
constexpr std::array<std::uint8_t, 256> decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = INVALID;
  constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  return table;
}
constexpr auto DECODE = decode_table();

InstallerError invalid_symbol(std::size_t offset, unsigned char byte) {
  return InstallerError("Invalid symbol " + std::to_string(byte) + ", offset " +
                        std::to_string(offset) + ".");
}

// The last (up to four) symbols: padding rules, length and the unused bits of the last symbol.
Result<void> decode_final_quad(std::string_view text, std::size_t start,
                               std::vector<std::uint8_t>& out) {
  std::uint8_t morsels[4] = {0, 0, 0, 0};
  std::size_t count = 0, padding = 0, first_padding = 0;
  unsigned char last_symbol = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == PAD) {
      // Padding may only follow at least two symbols of the quad.
      if (i - start < 2) return fail(invalid_symbol(i, b));
      if (padding == 0) first_padding = i;
      ++padding;
      continue;
    }
    // Blames the first padding, not the symbol after it: "TW=E" gives symbol 61, offset 2.
    if (padding > 0) return fail(invalid_symbol(first_padding, PAD));
    if (DECODE[b] == INVALID) return fail(invalid_symbol(i, b));
    last_symbol = b;
    morsels[count++] = DECODE[b];
  }
  // A count below two here means one symbol, six bits and no whole byte: "TWFuT" gives length 5.
  // Empty text passes and decodes to nothing.
  if (!text.empty() && count < 2)
    return fail("Invalid input length: " + std::to_string(start + count));
  if ((padding + count) % 4 != 0) return fail(std::string("Invalid padding"));

  const std::size_t bytes = count * 6 / 8;
  // Symbols are packed from the top bit down. "TWE=" has the values 19, 22 and 4, so bits is
  // 0x4D610000: two whole bytes, and the low 16 bits must be zero. "TWF=" leaves 0x4000 there and
  // is refused at offset 2.
  const std::uint32_t bits = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                             (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
  const std::uint32_t unused = bytes == 0 ? ~0u : (~0u >> (bytes * 8));
  if ((bits & unused) != 0) {
    return fail("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                std::to_string(start + count - 1) + ".");
  }
  for (std::size_t k = 0; k < bytes; ++k)
    out.push_back(static_cast<std::uint8_t>(bits >> (24 - 8 * k)));
  return {};
}
}  // namespace

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  const std::size_t rem = text.size() % 4;
  // A lone symbol left over is most often a stray trailing character: name it.
  if (rem == 1) {
    // Checked before the quads, so "TWFu" plus a line feed gives symbol 10, offset 4. A lone '='
    // is left for decode_final_quad to refuse.
    const auto last = static_cast<unsigned char>(text.back());
    if (last != PAD && DECODE[last] == INVALID) return fail(invalid_symbol(text.size() - 1, last));
  }
  // Every quad but the last goes through the fast path; the last one may carry padding.
  std::size_t body = text.size() - rem;
  if (rem == 0 && body >= 4) body -= 4;

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if (DECODE[b] == INVALID) return fail(invalid_symbol(i + k, b));
      v = (v << 6) | DECODE[b];
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  if (auto r = decode_final_quad(text, body, out); !r) return pass_on(std::move(r));
  return out;
}

}  // namespace kelp::install

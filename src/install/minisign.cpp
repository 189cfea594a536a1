/*
 * Turns the text of a minisign key or signature file into fixed-size fields, without verifying any
 * signature. Each reader picks lines by index with `line`, has `record` decode them and insist on
 * an exact length, and only then cuts fields out with `copy_into`. That order matters, since the
 * cutting checks no bounds itself. Missing lines, bad base64 and wrong lengths share one encoding
 * error, while an unknown algorithm tag gets its own.
 */
#include "install/minisign.hpp"

#include <cstring>
#include <optional>
#include <vector>

#include "install/base64.hpp"

namespace kelp::install {

namespace {

// Line `index` (0-based) of text split at line feeds only, if present.
std::optional<std::string_view> line(std::string_view text, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) return std::nullopt;
    start = nl + 1;
  }
  if (start == text.size()) return std::nullopt;
  auto nl = text.find('\n', start);
  return text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
}

constexpr std::string_view INVALID_ENCODING = "Invalid encoding in minisign data";
constexpr std::string_view UNSUPPORTED_ALGORITHM =
    "This signature algorithm is not supported by this implementation";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

// A base64 record line of exactly `size` bytes, or nothing.
std::optional<std::vector<std::uint8_t>> record(std::optional<std::string_view> text,
                                                std::size_t size) {
  if (!text) return std::nullopt;
  auto bytes = decode_base64(*text);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, const std::vector<std::uint8_t>& from,
               std::size_t offset) {
  // Needs offset + N <= from.size(), which the exact sizes passed to `record` guarantee.
  std::memcpy(to.data(), from.data() + offset, N);
}

}  // namespace

Result<MinisignPublicKey> read_public_key(std::string_view file_text) {
  auto bad = [](std::string_view why) { return fail("bad public key: " + std::string(why)); };
  // The first line must exist, but its content is not examined.
  if (!line(file_text, 0)) return bad(INVALID_ENCODING);
  // 42 bytes: a 2-byte algorithm tag, the 8-byte key id at offset 2 and the 32-byte key at offset
  // 10.
  auto bin = record(line(file_text, 1), 42);
  if (!bin) return bad(INVALID_ENCODING);
  if ((*bin)[0] != 'E' || (*bin)[1] != 'd') return bad(UNSUPPORTED_ALGORITHM);
  MinisignPublicKey key;
  copy_into(key.key_id, *bin, 2);
  copy_into(key.key, *bin, 10);
  return key;
}

Result<MinisignSignature> read_signature(std::string_view file_text) {
  auto bad = [](std::string_view why) { return fail("bad signature: " + std::string(why)); };
  if (!line(file_text, 0)) return bad(INVALID_ENCODING);
  // 74 bytes: tag and key id as in the public key, then 64 signature bytes from offset 10.
  auto sig = record(line(file_text, 1), 74);
  if (!sig) return bad(INVALID_ENCODING);
  auto comment = line(file_text, 2);
  if (!comment) return bad(INVALID_ENCODING);
  auto global = record(line(file_text, 3), 64);
  if (!global) return bad(INVALID_ENCODING);
  if (comment->size() < TRUSTED_PREFIX.size() || !comment->starts_with(TRUSTED_PREFIX))
    return bad(INVALID_ENCODING);

  MinisignSignature s;
  // Only the case of the second letter tells the two modes apart.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    s.prehashed = false;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    s.prehashed = true;
  } else {
    return bad(UNSUPPORTED_ALGORITHM);
  }
  copy_into(s.key_id, *sig, 2);
  copy_into(s.signature, *sig, 10);
  s.trusted_comment = std::string(comment->substr(TRUSTED_PREFIX.size()));
  copy_into(s.global_signature, *global, 0);
  return s;
}

}  // namespace kelp::install

#pragma once
// The minisign text layout of a public key file and a signature file.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace kelp::install {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": signs the BLAKE2b-512 digest; "Ed": signs the file itself
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// Public key file text -> key; fails with "bad public key: {reason}".
Result<MinisignPublicKey> read_public_key(std::string_view file_text);
// Signature file text -> signature; fails with "bad signature: {reason}".
Result<MinisignSignature> read_signature(std::string_view file_text);

}  // namespace kelp::install

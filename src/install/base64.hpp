#pragma once
// Strict standard base64, as the signature and the built-in key are written.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace kelp::install {

// Strict standard base64 (canonical padding, no stray characters, zero trailing bits).
// Fails with "Invalid symbol {}, offset {}.", "Invalid input length: {}",
// "Invalid last symbol {}, offset {}." or "Invalid padding".
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace kelp::install

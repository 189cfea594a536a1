#pragma once
// Minisign signature check of a downloaded archive against the built-in public key.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace kelp::install {

// Strict standard base64 (canonical padding, no stray characters, zero trailing bits).
// Fails with "Invalid symbol {}, offset {}.", "Invalid input length: {}",
// "Invalid last symbol {}, offset {}." or "Invalid padding".
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// The bytes as UTF-8 text, or "invalid utf-8 sequence of {} bytes from index {}" /
// "incomplete utf-8 byte sequence from index {}".
Result<std::string> utf8_text(std::vector<std::uint8_t> bytes);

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

class BackgroundDigest;

// The check split in two so that the digest can be computed while the download arrives:
// the key and the signature are read at construction, every archive piece goes through
// update() (hashed on a thread of the verifier's own), and finish() reports, in the order
// the check defines, the first failure.
class ArchiveVerifier {
 public:
  // public_key_base64: the built-in key (base64 of the key file); signature_text: the
  // manifest's `signature` (base64 of the signature file, white space around allowed).
  ArchiveVerifier(std::string_view public_key_base64, std::string_view signature_text);
  ~ArchiveVerifier();
  ArchiveVerifier(const ArchiveVerifier&) = delete;
  ArchiveVerifier& operator=(const ArchiveVerifier&) = delete;

  // Feeds the next piece of the archive (only needed for the prehashed form).
  void update(std::span<const std::uint8_t> piece);
  // The archive as a whole, exactly the bytes given to update() in order.
  Result<void> finish(std::span<const std::uint8_t> archive);

  struct Parsed {
    MinisignPublicKey key;
    MinisignSignature signature;
  };

 private:
  Result<Parsed> parsed_;
  std::unique_ptr<BackgroundDigest> digest_;  // only for the prehashed form
};

// Succeeds when `signature_text` is a valid minisign signature of `archive` by the key.
// Failures: the base64/UTF-8 texts above, "bad public key: {}", "bad signature: {}", or
// "Signature check failed: the download is not an official Kelp Studio build."
Result<void> verify_archive(std::span<const std::uint8_t> archive, std::string_view signature_text,
                            std::string_view public_key_base64);

inline constexpr std::string_view SIGNATURE_CHECK_FAILED =
    "Signature check failed: the download is not an official Kelp Studio build.";

}  // namespace kelp::install

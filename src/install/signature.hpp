#pragma once
// Minisign signature check of a downloaded archive against the built-in public key.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/error.hpp"
#include "install/minisign.hpp"

namespace kelp::install {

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
// Failures: the texts of decode_base64 and utf8_text, "bad public key: {}", "bad signature: {}",
// or "Signature check failed: the download is not an official Kelp Studio build."
Result<void> verify_archive(std::span<const std::uint8_t> archive, std::string_view signature_text,
                            std::string_view public_key_base64);

inline constexpr std::string_view SIGNATURE_CHECK_FAILED =
    "Signature check failed: the download is not an official Kelp Studio build.";

}  // namespace kelp::install

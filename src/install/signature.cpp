/*
 * Checks a downloaded archive against a minisign public key and signature. The constructor parses
 * both texts and keeps any parse error for finish() to return. For a prehashed signature, update()
 * passes each piece to a background digest, and finish() verifies the signature over that digest;
 * otherwise finish() verifies over the whole archive. Either way a second signature, covering the
 * first one and the trusted comment, must also hold.
 */
#include "install/signature.hpp"

#include <sodium.h>

#include <string>
#include <vector>

#include "core/text.hpp"
#include "install/background_digest.hpp"
#include "install/base64.hpp"

namespace kelp::install {

namespace {

Result<std::string> base64_text(std::string_view text) {
  auto bytes = decode_base64(text);
  if (!bytes) return pass_on(std::move(bytes));
  return utf8_text(std::move(*bytes));
}

// Both texts are decoded before either is read, and the key before the signature each
// time, so that the first failure in that order is the one reported.
Result<ArchiveVerifier::Parsed> parse(std::string_view public_key_base64,
                                      std::string_view signature_text) {
  auto key_text = base64_text(public_key_base64);
  if (!key_text) return pass_on(std::move(key_text));
  // Only the signature text is trimmed; white space around the key goes to the decoder as it is.
  auto signature_file = base64_text(trim_unicode_space(signature_text));
  if (!signature_file) return pass_on(std::move(signature_file));
  auto key = read_public_key(*key_text);
  if (!key) return pass_on(std::move(key));
  auto signature = read_signature(*signature_file);
  if (!signature) return pass_on(std::move(signature));
  return ArchiveVerifier::Parsed{std::move(*key), std::move(*signature)};
}

}  // namespace

ArchiveVerifier::ArchiveVerifier(std::string_view public_key_base64,
                                 std::string_view signature_text)
    : parsed_(parse(public_key_base64, signature_text)) {
  if (sodium_init() < 0) return;  // finish() then fails the check: verification needs the library
  if (parsed_ && parsed_->signature.prehashed) digest_ = std::make_unique<BackgroundDigest>();
}

// Defined here, where BackgroundDigest is a complete type, as the unique_ptr needs to delete it.
ArchiveVerifier::~ArchiveVerifier() = default;

void ArchiveVerifier::update(std::span<const std::uint8_t> piece) {
  if (digest_) digest_->update(piece);
}

Result<void> ArchiveVerifier::finish(std::span<const std::uint8_t> archive) {
  if (!parsed_) return pass_on(parsed_);
  const auto& key = parsed_->key;
  const auto& sig = parsed_->signature;
  auto failed = [] { return fail(std::string(SIGNATURE_CHECK_FAILED)); };

  if (sig.key_id != key.key_id) return failed();
  if (sig.prehashed) {
    // Null also after an earlier finish(), which used the digest up, so a prehashed check succeeds
    // at most once per verifier.
    if (!digest_) return failed();
    std::uint8_t digest[crypto_generichash_BYTES_MAX];
    // `archive` is not read in this form: the result covers just the bytes given to update().
    digest_->final(digest);
    digest_.reset();
    if (crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, key.key.data()) !=
        0) {
      return failed();
    }
  } else if (crypto_sign_verify_detached(sig.signature.data(), archive.data(), archive.size(),
                                         key.key.data()) != 0) {
    return failed();
  }

  // The signed message is the raw signature, then the comment: 64 bytes and a 20-byte comment make
  // 84.
  std::vector<std::uint8_t> signed_comment(sig.signature.begin(), sig.signature.end());
  signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(),
                        sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), signed_comment.data(),
                                  signed_comment.size(), key.key.data()) != 0) {
    return failed();
  }
  return {};
}

Result<void> verify_archive(std::span<const std::uint8_t> archive, std::string_view signature_text,
                            std::string_view public_key_base64) {
  ArchiveVerifier verifier(public_key_base64, signature_text);
  // Needed for the prehashed form, whose digest would otherwise cover no bytes.
  verifier.update(archive);
  return verifier.finish(archive);
}

}  // namespace kelp::install

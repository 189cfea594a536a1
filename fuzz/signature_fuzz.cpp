// The signature check over arbitrary signature texts, public keys and archives.
//
// Input: one flag byte, then the signature text, a NUL, the public key text, a NUL, and the
// archive bytes (the rest, NULs included). Flag bit 0 / bit 1: the signature / key part is the
// minisign file itself and is wrapped in base64 here, so that mutations reach the minisign
// readers as often as the base64 and UTF-8 layers. Bits 2-7 pick the piece size in which the
// archive is fed to the incremental verifier, whose verdict must equal the one-call check's.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base64.hpp"  // tests/support
#include "install/signature.hpp"

namespace {

[[noreturn]] void finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "signature check: %s: %s\n", what, detail.c_str());
  std::abort();
}

using kelp::test::base64;

// The texts a failure may start with; anything else would reach the page unannounced.
bool known_failure(const std::string& message) {
  static constexpr std::array<std::string_view, 9> PREFIXES = {
      "Invalid symbol ",
      "Invalid input length: ",
      "Invalid last symbol ",
      "Invalid padding",
      "invalid utf-8 sequence of ",
      "incomplete utf-8 byte sequence from index ",
      "bad public key: ",
      "bad signature: ",
      kelp::install::SIGNATURE_CHECK_FAILED,
  };
  for (auto prefix : PREFIXES)
    if (message.starts_with(prefix)) return true;
  return false;
}

std::string verdict(const kelp::Result<void>& result) {
  return result ? std::string("passed") : result.error().full_message();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (sodium_init() < 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  auto take_part = [&rest] {
    const auto nul = rest.find('\0');
    const auto part = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    return std::string(part);
  };
  std::string signature = take_part();
  std::string key = take_part();
  if (flags & 1) signature = base64(signature);
  if (flags & 2) key = base64(key);
  const std::span<const std::uint8_t> archive(reinterpret_cast<const std::uint8_t*>(rest.data()),
                                              rest.size());

  const auto whole = kelp::install::verify_archive(archive, signature, key);
  if (!whole && !known_failure(whole.error().outermost_message()))
    finding("unexpected failure text", whole.error().full_message());

  const std::size_t piece = (flags >> 2) + 1u;
  kelp::install::ArchiveVerifier verifier(key, signature);
  for (std::size_t at = 0; at < archive.size(); at += piece)
    verifier.update(archive.subspan(at, std::min(piece, archive.size() - at)));
  if (verdict(verifier.finish(archive)) != verdict(whole))
    finding("piecewise and whole checks disagree", verdict(whole));

  // A signature that holds must not hold for any other archive.
  if (whole && !archive.empty()) {
    std::vector<std::uint8_t> altered(archive.begin(), archive.end());
    altered[altered.size() / 2] ^= 0x01;
    if (kelp::install::verify_archive(altered, signature, key))
      finding("a changed archive passed", signature);
  }
  return 0;
}

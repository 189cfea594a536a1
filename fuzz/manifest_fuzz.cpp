// The strict manifest reader over arbitrary bodies. Beyond the sanitizers' findings it checks
// what the reader promises: a failure names its position, and white space after the value
// changes nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "release/manifest.hpp"

namespace {

void expect(bool condition, const char* what, std::string_view body) {
  if (condition) return;
  std::fprintf(stderr, "manifest reader: %s (body of %zu bytes)\n", what, body.size());
  std::abort();
}

bool same(const kelp::release::Manifest& a, const kelp::release::Manifest& b) {
  if (a.version != b.version || a.notes != b.notes || a.platforms.size() != b.platforms.size())
    return false;
  for (const auto& [key, asset] : a.platforms) {
    auto other = b.platforms.find(key);
    if (other == b.platforms.end() || other->second.signature != asset.signature ||
        other->second.url != asset.url)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto manifest = kelp::release::parse_manifest(body);
  if (!manifest) {
    const std::string message = manifest.error().full_message();
    expect(message.find(" at line ") != std::string::npos, "failure without a position", body);
  }

  const auto padded = kelp::release::parse_manifest(std::string(body) + " \t\r\n");
  expect(padded.has_value() == manifest.has_value(), "trailing white space changed the verdict",
         body);
  if (manifest) expect(same(*manifest, *padded), "trailing white space changed the manifest", body);
  return 0;
}

#pragma once
// Standard base64 with padding (the form the manifest carries keys and signatures in), by
// libsodium; the caller links libsodium (every library above core does).

#include <sodium.h>

#include <string>
#include <string_view>

namespace kelp::test {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

}  // namespace kelp::test

#pragma once
// Reading the gzip member at the start of an archive, piece by piece.

#include <zlib.h>

#include <cstdint>
#include <span>

#include "core/error.hpp"

namespace kelp::install {

// zlib checks the header, the CRC-32 and the length in the trailer (libarchive's own gzip
// reader does not).
class GzipStream {
 public:
  explicit GzipStream(std::span<const std::uint8_t> in) : in_(in) {}
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // Fills `out` with the next decompressed bytes and returns how many; 0 once the member has
  // ended and its trailer matched. Errors: "invalid gzip header" (with zlib's reason when it
  // has one), "unexpected end of gzip stream", "corrupt gzip stream does not have a matching
  // checksum", "corrupt deflate stream: {reason}" or "out of memory".
  Result<std::size_t> inflate_into(std::span<std::uint8_t> out);

 private:
  InstallerError inflate_error(int rc) const;

  std::span<const std::uint8_t> in_;
  z_stream z_{};
  std::size_t fed_ = 0;
  bool initialised_ = false;
  bool ended_ = false;
};

}  // namespace kelp::install

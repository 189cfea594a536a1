/*
 * Inflates one gzip member held in memory, one caller-sized buffer at a time. The first call
 * checks the leading bytes and sets up zlib; later calls resume from the state kept in z_. Bytes
 * are handed out before the trailer is checked, so only a final 0 vouches for the whole.
 */
#include "install/gzip_stream.hpp"

#include <algorithm>
#include <string>

namespace kelp::install {

GzipStream::~GzipStream() {
  if (initialised_) inflateEnd(&z_);
}

Result<std::size_t> GzipStream::inflate_into(std::span<std::uint8_t> out) {
  if (!initialised_) {
    if (in_.size() < 3 || in_[0] != 0x1f || in_[1] != 0x8b || in_[2] != Z_DEFLATED) {
      return fail(std::string("invalid gzip header"));
    }
    if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) return fail(std::string("out of memory"));
    initialised_ = true;
  }
  if (ended_) return 0;
  z_.next_out = out.data();
  z_.avail_out = static_cast<uInt>(out.size());
  // Ends once a round has yielded output, so a block can come back short; a round that only
  // consumed input goes again.
  while (z_.avail_out == out.size()) {
    if (z_.avail_in == 0 && fed_ < in_.size()) {
      // zlib counts input in 32-bit units: feed at most 1 GiB at a time.
      const std::size_t n = std::min<std::size_t>(in_.size() - fed_, std::size_t{1} << 30);
      z_.next_in = const_cast<Bytef*>(in_.data() + fed_);
      z_.avail_in = static_cast<uInt>(n);
      fed_ += n;
    }
    const int rc = inflate(&z_, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      ended_ = true;
      break;
    }
    if (rc == Z_OK) continue;
    // Input is topped up above while any remains, so no progress here means it ran out before the
    // trailer was complete.
    if (rc == Z_BUF_ERROR) return fail(std::string("unexpected end of gzip stream"));
    return fail(inflate_error(rc));
  }
  return out.size() - z_.avail_out;
}

InstallerError GzipStream::inflate_error(int rc) const {
  if (rc == Z_MEM_ERROR) return InstallerError("out of memory");
  const std::string why = z_.msg ? z_.msg : "unknown error";
  if (why == "incorrect data check" || why == "incorrect length check") {
    return InstallerError("corrupt gzip stream does not have a matching checksum");
  }
  if (why == "incorrect header check" || why == "unknown compression method" ||
      why == "unknown header flags set" || why == "header crc mismatch") {
    return InstallerError::from_chain({"invalid gzip header", why});
  }
  return InstallerError::from_chain({"corrupt deflate stream", why});
}

}  // namespace kelp::install

#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <string>

#include "core/error.hpp"

namespace kelp::shell {

std::optional<ServedFile> serve_page_file(std::span<const EmbeddedFile> files,
                                          std::string_view path) {
  for (const EmbeddedFile& file : files) {
    if (file.path != path) continue;
    std::string body(file.size, '\0');
    // Goes in as the buffer's capacity and comes back as the number of bytes written. If file.size
    // is 100 and the stream holds only 90 bytes, decoding still succeeds, and the comparison with
    // file.size is what catches it.
    std::size_t decoded = body.size();
    const auto result = BrotliDecoderDecompress(
        file.brotli.size(), reinterpret_cast<const uint8_t*>(file.brotli.data()), &decoded,
        reinterpret_cast<uint8_t*>(body.data()));
    // The data was compiled in by our own build; if it is broken, so is the program.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size) {
      fatal("embedded page file " + std::string(path) + " is corrupt");
    }
    return ServedFile{std::move(body), file.content_type};
  }
  return std::nullopt;
}

}  // namespace kelp::shell

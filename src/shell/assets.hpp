#pragma once
// The page files built into the program: stored brotli-compressed, served decompressed by path.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelp::shell {

// One embedded file, as the page build (tools/page_build) generates it.
struct EmbeddedFile {
  std::string_view path;          // request path under the app origin, e.g. "/index.html"
  std::string_view content_type;  // from the file extension
  std::string_view brotli;        // compressed bytes
  std::size_t size;               // decompressed size
};

struct ServedFile {
  std::string body;
  std::string_view content_type;
};

// The decompressed file of `files` at exactly `path` ("/index.html"), or nullopt when none has
// that path. Embedded data that fails to decompress is a fault of the build: fatal.
std::optional<ServedFile> serve_page_file(std::span<const EmbeddedFile> files,
                                          std::string_view path);

}  // namespace kelp::shell

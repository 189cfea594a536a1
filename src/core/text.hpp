#pragma once
// Text shown to the page is UTF-8; bytes that are not become U+FFFD.

#include <filesystem>
#include <string>
#include <string_view>

namespace kelp {

// Each maximal invalid subsequence becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);
std::string path_text(const std::filesystem::path& path);

}  // namespace kelp

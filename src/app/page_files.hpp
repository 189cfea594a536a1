#pragma once
// The product's page as the build embeds it: generated from ui/ and the shell's page-side
// library by kelp-page-build (src/app/CMakeLists.txt).

#include <span>
#include <string_view>

#include "shell/assets.hpp"

namespace kelp::page {

// The three page files: index.html, the page script and the style sheet.
std::span<const shell::EmbeddedFile> embedded_page_files();
// The page script's policy hash source, "'sha256-<base64>'".
std::string_view page_script_hash_source();

}  // namespace kelp::page

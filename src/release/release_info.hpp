#pragma once
// The release_info command's record: the latest version, its notes, what is installed and where.

#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/settings.hpp"

namespace kelp::release {

struct ReleaseInfo {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> installed;
  std::string install_dir;
  std::string platform;
  bool running = false;  // Kelp Studio runs from the installed bundle
};

// The page's release_info: the record. Fails with the manifest's error chain, or with one level
// when the release has no build for settings.platform_key.
Result<ReleaseInfo> release_info(const Settings& settings);

}  // namespace kelp::release

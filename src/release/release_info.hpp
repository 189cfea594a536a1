#pragma once
// The page's release_info: the latest release and what is installed, in one record.

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/settings.hpp"
#include "release/install_location.hpp"

namespace kelp::release {

struct ReleaseInfo {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> installed;
  std::string install_dir;
  std::string platform;
  bool running = false;               // Kelp Studio runs from the installed bundle
  bool install_dir_fallback = false;  // install_dir is the home folder's: see InstallFolder
};

// Compact JSON with the keys version, notes, installed, install_dir, platform, running,
// install_dir_fallback in that order.
std::string to_json(const ReleaseInfo& info);

// The page's release_info: the record, with what is installed in `folder`, as the caller
// resolved it. Fails with the manifest's error chain, or with one level when the release has
// no build for settings.platform_key.
Result<ReleaseInfo> release_info(const Settings& settings, const InstallFolder& folder);

// release_info in the install folder resolved once, after the release is known to have a build.
Result<ReleaseInfo> release_info(const Settings& settings);

}  // namespace kelp::release

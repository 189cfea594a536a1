#pragma once
// The release_info command's record: the latest version, its notes, what is installed and where.

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/settings.hpp"
#include "core/stop.hpp"
#include "release/install_location.hpp"

namespace kelp::release {

struct ReleaseInfo {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> installed;
  std::string install_dir;
  std::string platform;               // the manifest key of the build that will be installed
  bool platform_fallback = false;     // platform is the fallback key (the Intel build on arm64)
  bool running = false;               // Kelp Studio runs from the installed bundle
  bool install_dir_fallback = false;  // install_dir is the home folder's: see InstallFolder
};

// The page's release_info: the record, with what is installed in `folder`, as the caller
// resolved it. Fails with the manifest's error chain, or with one level naming
// settings.platform_key when the release has no build under it or the fallback key; `stop` ends
// the manifest's request at once.
Result<ReleaseInfo> release_info(const Settings& settings, const InstallFolder& folder,
                                 const StopToken& stop = {});

}  // namespace kelp::release

#pragma once

#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "core/settings.hpp"

namespace kelp::release {

struct ReleaseInfo {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> installed;
  std::string install_dir;
  std::string platform;
};

// Compact JSON with the keys version, notes, installed, install_dir, platform in that order.
std::string to_json(const ReleaseInfo& info);

// The page's release_info: the record, or the one line of text the page shows.
tl::expected<ReleaseInfo, std::string> release_info(const Settings& settings);

}  // namespace kelp::release

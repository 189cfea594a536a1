#pragma once
// The page's records as JSON text: release information, install progress, support details and
// failure texts. Written compactly, keys in the order the page reads them; the one place where
// the native side's records become JSON.

#include <optional>
#include <string>
#include <string_view>

#include "install/install_run.hpp"
#include "release/release_info.hpp"

namespace kelp {

// {"version","notes","installed","install_dir","platform","running","install_dir_fallback",
//  "platform_fallback"};
// absent notes or installed version as null.
std::string release_record(const release::ReleaseInfo& info);

// {"stage","done","total"}, then "step" where the install stage tells one: the payload of
// install://progress.
std::string progress_record(const install::InstallProgress& progress);

// {"launched","cancel_too_late","quit_for_update","left_over"}, what the install command resolves
// with; "left_over" is {"path","owner"} or null.
std::string outcome_record(const install::InstallOutcome& outcome);

struct SupportDetails {
  std::string installer_version;
  std::string system;
  std::string manifest_url;
  std::optional<std::string> installed_version;  // none: no Kelp Studio installed
};
// {"installer_version","system","manifest_url","installed_version"}; no installed version as
// null.
std::string support_record(const SupportDetails& details);

// A failure text as the page shows it: one JSON string.
std::string failure_record(std::string_view text);

}  // namespace kelp

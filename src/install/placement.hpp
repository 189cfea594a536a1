#pragma once
// Putting the unpacked bundle in place of the installed one.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/settings.hpp"
#include "core/stop.hpp"
#include "install/run_mark.hpp"
#include "install/unpack.hpp"
#include "release/install_location.hpp"

namespace kelp::install {

// What the install run adds: a stop that ends the copy tool (the error then is the copy's), and
// the last step before the swap (given the installed bundle's path), whose error ends placement
// with the staged copy removed.
struct PlacementControl {
  StopToken stop;
  std::function<Result<void>(const std::filesystem::path& installed)> before_swap;
};

// Resolves the install directory afresh and places the bundle there (place_bundle_into).
Result<void> place_bundle(const Settings& settings, const UnpackedBundle& unpacked,
                          const PlacementControl& control = {});

// Copies the unpacked "Kelp Studio.app" with the copy tool into a staging path beside the
// installed bundle, removes the temporary directory once the tool has run, checks that the copy
// holds exactly what was unpacked and, with a team ID configured, carries that team's code
// signature (check_code_signature, whose error stands), then exchanges it with the installed bundle
// in one step (two renames where the file system cannot) and clears the quarantine attribute (its
// outcome ignored). Whatever fails, the bundle that was installed stays where it was. Errors:
// "cannot create the install folder {dir}" with the system's error; "{bundle} is not an app bundle"
// when something other than a folder or a link is there; the system's error text (copy tool not
// started); "remove previous version (is Kelp Studio running?)" with the system's error;
// "copying into {install_dir} failed", with the first difference from what was unpacked or the
// system's error as cause where there is one; "{bundle} appeared while installing; try again"
// when another first install lands meanwhile.
Result<void> place_bundle_into(const Settings& settings, const UnpackedBundle& unpacked,
                               const std::filesystem::path& install_dir,
                               const PlacementControl& control = {});

// Where the run marked `run` stages its copy ("{prefix}{mark_text}" in the install folder), and
// where the two-rename swap puts the old bundle.
inline const std::string STAGING_PREFIX = "." + std::string(release::BUNDLE_NAME) + ".installing-";
inline const std::string PREVIOUS_PREFIX = "." + std::string(release::BUNDLE_NAME) + ".previous-";
std::filesystem::path staging_path(const std::filesystem::path& install_dir, const RunMark& run);
std::filesystem::path previous_path(const std::filesystem::path& install_dir, const RunMark& run);

// Renames `from` to `to` unless something is at `to` (then EEXIST); a plain rename where the file
// system cannot refuse the replacement in the same step. Returns 0 or the error number.
int move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kelp::install

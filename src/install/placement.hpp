#pragma once
// Putting the unpacked bundle in place of the installed one.

#include <filesystem>

#include "lib/error.hpp"
#include "lib/settings.hpp"

namespace kelp::install {

// Resolves the install directory afresh and places the bundle there (place_bundle_into).
Result<void> place_bundle(const Settings& settings, const std::filesystem::path& temp_dir);

// Copies temp_dir/"Kelp Studio.app" with the copy tool into a staging path beside the installed
// bundle, removes temp_dir once the tool has run, then swaps the copy into place with renames
// and clears the quarantine attribute (its outcome ignored). Whatever fails, the bundle that was
// installed stays where it was. Errors: the system's error text (install directory, copy tool
// not started); "remove previous version (is Kelp Studio running?)" with the system's error;
// "copying into {install_dir} failed".
Result<void> place_bundle_into(const Settings& settings, const std::filesystem::path& temp_dir,
                               const std::filesystem::path& install_dir);

}  // namespace kelp::install

#pragma once
// The names an install run gives what it puts on disk in the install folder, shared by placement
// (which makes them) and the leftover cleanup (which finds a dead run's by them).

#include <filesystem>
#include <string>

#include "install/run_mark.hpp"
#include "release/install_location.hpp"

namespace kelp::install {

// Where the run marked `run` stages its copy ("{prefix}{mark_text}" in the install folder), and
// where the two-rename swap puts the old bundle.
inline const std::string STAGING_PREFIX = "." + std::string(release::BUNDLE_NAME) + ".installing-";
inline const std::string PREVIOUS_PREFIX = "." + std::string(release::BUNDLE_NAME) + ".previous-";
std::filesystem::path staging_path(const std::filesystem::path& install_dir, const RunMark& run);
std::filesystem::path previous_path(const std::filesystem::path& install_dir, const RunMark& run);

// `text` (a tool's words about the staged copy at `staging`) with the staging name read as the
// bundle's own: what the user reads names the app the copy is to become, in its install folder.
std::string with_installed_name(std::string text, const std::filesystem::path& staging);

// Whether a rename's error `err` says that the file system cannot do that kind of rename (an
// exchange, a rename that refuses to replace), rather than that this one failed.
bool refused_by_file_system(int err);

// Renames `from` to `to` unless something is at `to` (then EEXIST); a plain rename where the file
// system cannot refuse the replacement in the same step. Returns 0 or the error number.
int move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kelp::install

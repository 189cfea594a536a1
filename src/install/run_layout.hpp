#pragma once
// The names an install run gives what it puts on disk in the install folder, shared by placement
// (which makes them) and the leftover cleanup (which finds a dead run's by them).

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "release/install_location.hpp"

namespace kelp::install {

// Where a run of process `pid` stages its copy ("{prefix}{pid}" in the install folder), and where
// the two-rename swap puts the old bundle.
inline const std::string STAGING_PREFIX = "." + std::string(release::BUNDLE_NAME) + ".installing-";
inline const std::string PREVIOUS_PREFIX = "." + std::string(release::BUNDLE_NAME) + ".previous-";
std::filesystem::path staging_path(const std::filesystem::path& install_dir, pid_t pid);
std::filesystem::path previous_path(const std::filesystem::path& install_dir, pid_t pid);

// Whether a rename's error `err` says that the file system cannot do that kind of rename (an
// exchange, a rename that refuses to replace), rather than that this one failed.
bool refused_by_file_system(int err);

// Renames `from` to `to` unless something is at `to` (then EEXIST); a plain rename where the file
// system cannot refuse the replacement in the same step. Returns 0 or the error number.
int move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kelp::install

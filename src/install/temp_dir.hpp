#pragma once
// The install run's own temporary directory, where the archive is unpacked.

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace kelp::install {

inline constexpr std::string_view TEMP_DIR_PREFIX = "kelp-studio-install-";

// temp_base() joined with "kelp-studio-install-{pid}".
std::filesystem::path temp_install_dir();
// The user's temporary folder (user_temp_dir()): $TMPDIR (taken unchanged, even empty), the
// per-user folder on macOS, or "/tmp".
std::filesystem::path temp_base();

// Removes a leftover of this process at `dir`, then creates `dir` afresh, private to the user,
// with any missing parents. Fails with the system's error text alone, also when something
// (a link included) appears at `dir` between the removal and the creation.
Result<void> prepare_temp_dir(const std::filesystem::path& dir);

}  // namespace kelp::install

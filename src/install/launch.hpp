#pragma once
// Opening the installed Kelp Studio once it is in place (or when the page asks for it).

#include <filesystem>

#include "core/error.hpp"
#include "core/settings.hpp"

namespace kelp::install {

// Starts the open tool on the bundle installed in `install_dir` (or in the folder resolved
// afresh) and does not wait for it. Fails only when the tool cannot be started (one level: the
// OS error).
Result<void> launch_installed_app(const Settings& settings,
                                  const std::filesystem::path& install_dir);
Result<void> launch_installed_app(const Settings& settings);

}  // namespace kelp::install

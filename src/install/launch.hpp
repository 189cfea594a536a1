#pragma once
// The launch of the installed app with the open tool.

#include "core/error.hpp"
#include "core/settings.hpp"

namespace kelp::install {

// Starts the open tool on the installed bundle's path and does not wait for it.
// Fails only when the tool cannot be started (one level: the OS error).
Result<void> launch_installed_app(const Settings& settings);

}  // namespace kelp::install

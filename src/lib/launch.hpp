#pragma once

#include "lib/error.hpp"
#include "lib/settings.hpp"

namespace kelp {

// Starts the open tool on the installed bundle's path and does not wait for it.
// Fails only when the tool cannot be started (one level: the OS error).
Result<void> launch_installed_app(const Settings& settings);

}  // namespace kelp

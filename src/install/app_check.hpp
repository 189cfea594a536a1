#pragma once
// Whether a bundle is an app the system can open: checked on the staged copy before it takes the
// installed bundle's place, so that a signed archive holding something else is never called
// installed.

#include <filesystem>

#include "core/error.hpp"
#include "core/settings.hpp"

namespace kelp::install {

// Succeeds when `bundle` holds a readable Contents/Info.plist with a non-empty version under the
// key the installed version is read from, and Contents/MacOS holds an executable file: the one
// CFBundleExecutable names, where the property list has that key. Which version it is does not
// matter. Error: "the downloaded Kelp Studio.app is not a complete app: {what is missing}".
Result<void> check_complete_app(const Settings& settings, const std::filesystem::path& bundle);

}  // namespace kelp::install

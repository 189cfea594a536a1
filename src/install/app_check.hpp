#pragma once
// Whether a bundle is an app the system can open: checked on the staged copy before it takes the
// installed bundle's place, so that a signed archive holding something else is never called
// installed.

#include <filesystem>
#include <optional>

#include "core/error.hpp"
#include "core/settings.hpp"
#include "install/mach_o.hpp"

namespace kelp::install {

// Succeeds when `bundle` holds a readable Contents/Info.plist with a non-empty version under the
// key the installed version is read from, and Contents/MacOS holds an executable regular file
// inside the bundle (links followed only while they stay inside it): the one CFBundleExecutable
// names, where the property list has that key. Which version it is does not matter. Error:
// "the downloaded Kelp Studio.app is not a complete app: {what is missing}". When `runnable` is
// given, a Mach-O executable must also have a slice for one of its CPU types, or the error is
// "the downloaded Kelp Studio.app cannot run on this Mac: {what it is built for}".
Result<void> check_complete_app(const Settings& settings, const std::filesystem::path& bundle,
                                const std::optional<RunnableCpuTypes>& runnable);

// check_complete_app with what this Mac runs (runnable_cpu_types; nothing elsewhere).
Result<void> check_complete_app(const Settings& settings, const std::filesystem::path& bundle);

}  // namespace kelp::install

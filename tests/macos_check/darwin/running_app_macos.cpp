// CHECK-ONLY STAND-IN for src/release/running_app_macos.mm (AppKit's NSRunningApplication, which
// is not here): scripts/check-darwin compiles no Objective-C++ (the file itself goes through
// scripts/check-macos), yet links the programs above the release library, which need these
// functions. It is linked only into executables that are never run.
#include "release/running_app.hpp"

namespace kelp::release {

std::vector<pid_t> running_instances(const std::filesystem::path&) { return {}; }

void ask_to_quit(pid_t) {}

bool still_running(pid_t, const std::filesystem::path&) { return false; }

}  // namespace kelp::release

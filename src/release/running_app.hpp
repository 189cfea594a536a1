#pragma once
// Kelp Studio running from the installed bundle: found, asked to quit, waited for.
// running_app_linux.cpp and running_app_macos.mm hold the calls that differ between systems.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/error.hpp"
#include "core/stop.hpp"

namespace kelp::release {

// The processes running from inside `bundle`, this one excepted: on macOS the applications with
// the bundle's identifier whose bundle is `bundle`; elsewhere those whose executable lies inside
// it. Empty when there is none or none can be seen.
std::vector<pid_t> running_instances(const std::filesystem::path& bundle);

// Asks one instance to quit as a user would: macOS lets it ask to save first; elsewhere SIGTERM.
void ask_to_quit(pid_t pid);

// Whether `pid` is still one of running_instances(bundle).
bool still_running(pid_t pid, const std::filesystem::path& bundle);

// Waits until no instance that runs from `bundle` now is running any more, or `limit` has passed;
// true when none is left (at once when none runs).
bool wait_until_gone(const std::filesystem::path& bundle, std::chrono::milliseconds limit);

// Asks every instance running from `bundle` to quit and waits, with no time limit, until all
// have ended: on a Mac the app may be asking its user about unsaved work, and only the user (or
// `stop`) ends the wait. `asking` runs once, just before the first is asked, and only when one
// was found. Error: "installation cancelled" when `stop` is requested during the wait.
Result<void> quit_running_app(const std::filesystem::path& bundle, const StopToken& stop,
                              const std::function<void()>& asking);

}  // namespace kelp::release

/*
 * Waits for the running instances of a bundle to end, either within a time limit or after asking
 * them to quit. Both functions list the processes once and then only strike off those that have
 * ended, so an instance started during the wait is not waited for.
 */
#include "release/running_app.hpp"

#include <chrono>
#include <string>
#include <thread>

#include "core/error.hpp"

namespace kelp::release {

namespace {

// How often a wait for the app to end looks again.
constexpr std::chrono::milliseconds LOOK_INTERVAL{50};

}  // namespace

bool wait_until_gone(const std::filesystem::path& bundle, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  auto left = running_instances(bundle);
  for (;;) {
    // The bundle is checked along with the number, so a pid reused by another program counts as
    // gone.
    std::erase_if(left, [&](pid_t pid) { return !still_running(pid, bundle); });
    if (left.empty()) return true;
    // Tested after the look, so a limit of zero still looks once.
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(LOOK_INTERVAL);
  }
}

Result<void> quit_running_app(const std::filesystem::path& bundle, const StopToken& stop,
                              const std::function<void()>& asking) {
  auto left = running_instances(bundle);
  if (left.empty()) return {};
  if (asking) asking();
  for (const pid_t pid : left) ask_to_quit(pid);

  for (;;) {
    std::erase_if(left, [&](pid_t pid) { return !still_running(pid, bundle); });
    if (left.empty()) return {};
    // Comes after the empty check: a stop requested once all have ended still counts as success.
    if (stop.stop_requested()) return fail(InstallerError::cancelled());
    (void)stop.sleep_for(LOOK_INTERVAL);
  }
}

}  // namespace kelp::release

#include "release/running_app.hpp"

#include <string>

#include "core/cancel.hpp"

namespace kelp::release {

Result<void> quit_running_app(const std::filesystem::path& bundle, std::chrono::milliseconds wait,
                              const StopToken& stop, const std::function<void()>& asking) {
  auto left = running_instances(bundle);
  if (left.empty()) return {};
  if (asking) asking();
  for (const pid_t pid : left) ask_to_quit(pid);

  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    std::erase_if(left, [&](pid_t pid) { return !still_running(pid, bundle); });
    if (left.empty()) return {};
    if (stop.stop_requested()) return fail(std::string(CANCELLED_MESSAGE));
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return fail(STILL_RUNNING_MESSAGE);
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    (void)stop.sleep_for(std::min(rest, std::chrono::milliseconds(50)));
  }
}

}  // namespace kelp::release

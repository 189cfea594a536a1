#include "release/running_app.hpp"

#include <chrono>
#include <string>

#include "core/error.hpp"

namespace kelp::release {

Result<void> quit_running_app(const std::filesystem::path& bundle, const StopToken& stop,
                              const std::function<void()>& asking) {
  auto left = running_instances(bundle);
  if (left.empty()) return {};
  if (asking) asking();
  for (const pid_t pid : left) ask_to_quit(pid);

  for (;;) {
    std::erase_if(left, [&](pid_t pid) { return !still_running(pid, bundle); });
    if (left.empty()) return {};
    if (stop.stop_requested()) return fail(InstallerError::cancelled());
    (void)stop.sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace kelp::release

#include "install/launch.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "core/process.hpp"
#include "release/install_location.hpp"

namespace kelp::install {

Result<void> launch_installed_app(const Settings& settings) {
  auto pid = spawn_process(settings.tools.open, {release::app_bundle_path(settings).string()});
  if (!pid) return pass_on(std::move(pid));
  // Not waited for by the caller; a detached reaper only keeps the ended child from lingering.
  std::thread([child = *pid] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace kelp::install

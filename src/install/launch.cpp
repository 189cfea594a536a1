#include "install/launch.hpp"

#include "core/process.hpp"
#include "release/install_location.hpp"

namespace kelp::install {

Result<void> launch_installed_app(const Settings& settings) {
  auto pid = spawn_detached(settings.tools.open, {release::app_bundle_path(settings).string()});
  if (!pid) return pass_on(std::move(pid));
  return {};
}

}  // namespace kelp::install

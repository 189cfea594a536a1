/*
 * Passes the installed bundle's path to the configured open tool as a detached process; success
 * says only that the tool was started.
 */
#include "install/launch.hpp"

#include "core/process.hpp"
#include "install/run_mark.hpp"
#include "release/install_location.hpp"

namespace kelp::install {

Result<void> launch_installed_app(const Settings& settings,
                                  const std::filesystem::path& install_dir) {
  auto pid = spawn_detached(settings.tools.open, {release::app_bundle_path(install_dir).string()});
  if (!pid) return pass_on(std::move(pid));
  return {};
}

// With no folder handed over from a run, the current settings decide which one is opened.
Result<void> launch_installed_app(const Settings& settings) {
  return launch_installed_app(settings,
                              release::resolve_install_dir(settings, mark_text(this_run())));
}

}  // namespace kelp::install

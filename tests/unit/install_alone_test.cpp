// Built against the install, release, http and core libraries alone: the lower layers must link
// without the shell, the command handler or any settings template above them.
#include <cstdio>
#include <filesystem>

#include "install/install_run.hpp"
#include "install/launch.hpp"
#include "release/release_info.hpp"

int main() {
  // Taking the addresses makes the linker resolve everything these entry points reach.
  using kelp::Result;
  using kelp::Settings;
  using Folder = const std::filesystem::path&;
  auto* volatile install = &kelp::install::run_install;
  Result<void> (*volatile launch)(const Settings&, Folder) = &kelp::install::launch_installed_app;
  Result<kelp::release::ReleaseInfo> (*volatile info)(
      const Settings&, const kelp::release::InstallFolder&, const kelp::StopToken&) =
      &kelp::release::release_info;
  if (!install || !launch || !info) return 1;
  std::puts("install, release, http and core link alone");
  return 0;
}

#include "release/release_info.hpp"

#include "core/text.hpp"
#include "release/install_location.hpp"
#include "release/manifest.hpp"
#include "release/running_app.hpp"

namespace kelp::release {

Result<ReleaseInfo> release_info(const Settings& settings) {
  auto manifest = fetch_manifest(settings);
  if (!manifest) return pass_on(std::move(manifest));
  if (!manifest->platforms.contains(settings.platform_key))
    return fail("Version " + manifest->version + " has no build for this system (" +
                settings.platform_key + ").");
  ReleaseInfo info;
  info.installed = read_installed_version(settings);
  info.install_dir = path_text(resolve_install_dir(settings));
  info.version = std::move(manifest->version);
  info.notes = std::move(manifest->notes);
  info.platform = settings.platform_key;
  info.running = !running_instances(app_bundle_path(settings)).empty();
  return info;
}

}  // namespace kelp::release

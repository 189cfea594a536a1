/*
 * Builds one release_info record by joining the published manifest with the state of the install
 * folder. The manifest comes first, and its failure is returned before the folder is looked at.
 * Only then does record read the installed version and search for running instances, both in the
 * folder the caller resolved.
 */
#include "release/release_info.hpp"

#include "core/text.hpp"
#include "release/install_location.hpp"
#include "release/manifest.hpp"
#include "release/running_app.hpp"

namespace kelp::release {

namespace {

// key is present in manifest.platforms when manifest_with_build returns this.
struct ManifestWithBuild {
  Manifest manifest;
  std::string key;  // the key of the build this installer takes
};

// The manifest, when it has a build for this system; the text names the preferred key.
Result<ManifestWithBuild> manifest_with_build(const Settings& settings,
                                              const StopToken& stop = {}) {
  auto manifest = fetch_manifest(settings, stop);
  if (!manifest) return pass_on(std::move(manifest));
  auto key = chosen_platform_key(*manifest, settings);
  if (!key)
    return fail("Version " + manifest->version + " has no build for this system (" +
                settings.platform_key + ").");
  // The key is a copy of its own, so moving the manifest does not disturb it.
  return ManifestWithBuild{std::move(*manifest), std::move(*key)};
}

ReleaseInfo record(const Settings& settings, ManifestWithBuild found, const InstallFolder& folder) {
  Manifest& manifest = found.manifest;
  ReleaseInfo info;
  info.installed = read_installed_version(settings, folder.dir);
  info.install_dir = path_text(folder.dir);
  info.install_dir_fallback = folder.fallback;
  info.version = std::move(manifest.version);
  info.notes = std::move(manifest.notes);
  info.platform = found.key;
  // chosen_platform_key returns either the preferred key or the fallback, so a key that differs
  // from the preferred one is the fallback.
  info.platform_fallback = found.key != settings.platform_key;
  info.running = !running_instances(app_bundle_path(folder.dir)).empty();
  return info;
}

}  // namespace

Result<ReleaseInfo> release_info(const Settings& settings, const InstallFolder& folder,
                                 const StopToken& stop) {
  auto manifest = manifest_with_build(settings, stop);
  if (!manifest) return pass_on(std::move(manifest));
  return record(settings, std::move(*manifest), folder);
}

}  // namespace kelp::release

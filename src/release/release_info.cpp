/*
 * Joins the published release and the local installation into one record and serialises that
 * record for the page. Both overloads first fetch the manifest and require a build for
 * settings.platform_key, then fill the record from the manifest and the install folder. A failure
 * in the manifest step returns before the folder is looked at.
 */
#include "release/release_info.hpp"

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "release/install_location.hpp"
#include "release/manifest.hpp"
#include "release/running_app.hpp"

namespace kelp::release {

std::string to_json(const ReleaseInfo& info) {
  // ordered_json keeps the keys in the order the page expects.
  nlohmann::ordered_json j;
  j["version"] = info.version;
  // An absent value is written as null rather than left out, so the key is there either way; notes
  // that are present but empty stay an empty string.
  j["notes"] = info.notes ? nlohmann::ordered_json(*info.notes) : nlohmann::ordered_json(nullptr);
  j["installed"] =
      info.installed ? nlohmann::ordered_json(*info.installed) : nlohmann::ordered_json(nullptr);
  j["install_dir"] = info.install_dir;
  j["platform"] = info.platform;
  j["running"] = info.running;
  j["install_dir_fallback"] = info.install_dir_fallback;
  // Indent -1 keeps the JSON on one line. With the replace handler, bytes that are not valid
  // UTF-8, such as those of an odd folder name, become U+FFFD instead of making dump() throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

// The manifest, when it has a build for this system.
Result<Manifest> manifest_with_build(const Settings& settings) {
  auto manifest = fetch_manifest(settings);
  if (!manifest) return pass_on(std::move(manifest));
  if (!manifest->platforms.contains(settings.platform_key))
    return fail("Version " + manifest->version + " has no build for this system (" +
                settings.platform_key + ").");
  return manifest;
}

ReleaseInfo record(const Settings& settings, Manifest manifest, const InstallFolder& folder) {
  ReleaseInfo info;
  info.installed = read_installed_version(settings, folder.dir);
  info.install_dir = path_text(folder.dir);
  info.install_dir_fallback = folder.fallback;
  info.version = std::move(manifest.version);
  info.notes = std::move(manifest.notes);
  info.platform = settings.platform_key;
  info.running = !running_instances(app_bundle_path(folder.dir)).empty();
  return info;
}

}  // namespace

Result<ReleaseInfo> release_info(const Settings& settings, const InstallFolder& folder) {
  auto manifest = manifest_with_build(settings);
  if (!manifest) return pass_on(std::move(manifest));
  return record(settings, std::move(*manifest), folder);
}

Result<ReleaseInfo> release_info(const Settings& settings) {
  auto manifest = manifest_with_build(settings);
  if (!manifest) return pass_on(std::move(manifest));
  return record(settings, std::move(*manifest), resolve_install_folder(settings));
}

}  // namespace kelp::release

#include "release/install_location.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "core/c_handle.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace kelp::release {

namespace {

// Whether a probe file can be created (or truncated) in dir. The probe never follows a link
// planted at its path, and never waits on a FIFO planted there: either counts as not writable.
bool probe_writable(const std::filesystem::path& dir) {
  auto probe = dir / WRITE_PROBE_NAME;
  UniqueFd fd(::open(probe.c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd) return false;
  fd.reset();
  ::unlink(probe.c_str());  // a probe that cannot be removed stays; the answer holds
  return true;
}

}  // namespace

InstallFolder resolve_install_folder(const Settings& settings) {
  if (const char* dir = std::getenv(INSTALL_DIR_VARIABLE)) return {std::filesystem::path(dir)};
  if (probe_writable(settings.system_applications_dir))
    return {settings.system_applications_dir, true};
  const char* home = std::getenv("HOME");
  return {std::filesystem::path(home ? home : "") / "Applications", false, true};
}

std::filesystem::path resolve_install_dir(const Settings& settings) {
  return resolve_install_folder(settings).dir;
}

std::filesystem::path app_bundle_path(const std::filesystem::path& install_dir) {
  return install_dir / BUNDLE_NAME;
}

std::optional<std::string> read_installed_version(const Settings& settings,
                                                  const std::filesystem::path& install_dir) {
  auto plist = app_bundle_path(install_dir) / "Contents/Info.plist";
  auto run = run_capture(settings.tools.plutil, {"-extract", VERSION_KEY, "raw", plist.string()});
  if (!run || !run->status.success()) return std::nullopt;
  const std::string output = lossy_utf8(run->standard_output);
  return std::string(trim_unicode_space(output));
}

}  // namespace kelp::release

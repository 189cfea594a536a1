#include "release/install_location.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/c_handle.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace kelp::release {

std::string write_probe_name(std::string_view mark) {
  return std::string(WRITE_PROBE_NAME) + "-" + std::string(mark);
}

int probe_write(const std::filesystem::path& dir, std::string_view mark) {
  const std::filesystem::path probe = dir / write_probe_name(mark);
  // Whatever is at this process's own name (a planted link, a FIFO) goes as an entry, never
  // followed or opened; then only a file made here and now counts.
  ::unlink(probe.c_str());
  UniqueFd fd(::open(probe.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) return errno;
  fd.reset();
  ::unlink(
      probe.c_str());  // one that cannot be removed stays for a later clean-up; the answer holds
  return 0;
}

InstallFolder resolve_install_folder(const Settings& settings, std::string_view mark) {
  if (const char* dir = std::getenv(INSTALL_DIR_VARIABLE)) return {std::filesystem::path(dir)};
  if (probe_write(settings.system_applications_dir, mark) == 0)
    return {settings.system_applications_dir, true};
  const char* home = std::getenv("HOME");
  return {std::filesystem::path(home ? home : "") / "Applications", false, true};
}

std::filesystem::path resolve_install_dir(const Settings& settings, std::string_view mark) {
  return resolve_install_folder(settings, mark).dir;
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

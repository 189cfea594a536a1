#include "install/app_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <system_error>

#include "core/c_handle.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "release/install_location.hpp"

namespace fs = std::filesystem;

namespace kelp::install {

namespace {

constexpr const char* INFO_PLIST = "Contents/Info.plist";
constexpr const char* EXECUTABLE_KEY = "CFBundleExecutable";

// The trimmed text at `key`, as the installed version is read; none when the tool says there is
// none (or cannot run), and none for an empty text.
std::optional<std::string> plist_value(const Settings& settings, const fs::path& plist,
                                       const char* key) {
  auto run = run_capture(settings.tools.plutil, {"-extract", key, "raw", plist.string()});
  if (!run || !run->status.success()) return std::nullopt;
  const std::string text = lossy_utf8(run->standard_output);
  const auto value = trim_unicode_space(text);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

bool readable_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  return fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
}

bool executable_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Any executable file directly in `dir`.
bool holds_executable(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (executable_file(it->path())) return true;
  }
  return false;
}

// What keeps `bundle` from being an app, or none.
std::optional<std::string> what_is_missing(const Settings& settings, const fs::path& bundle) {
  const fs::path plist = bundle / INFO_PLIST;
  if (!readable_file(plist)) return "no readable " + std::string(INFO_PLIST);
  if (!plist_value(settings, plist, release::VERSION_KEY)) {
    return "no version (" + std::string(release::VERSION_KEY) + ") in " + INFO_PLIST;
  }
  const fs::path macos = bundle / "Contents/MacOS";
  if (auto name = plist_value(settings, plist, EXECUTABLE_KEY)) {
    // A name is a file in Contents/MacOS, never a path that leads elsewhere.
    const bool plain_name = name->find('/') == std::string::npos && *name != "." && *name != "..";
    if (!plain_name || !executable_file(macos / *name))
      return "no executable Contents/MacOS/" + *name;
    return std::nullopt;
  }
  if (!holds_executable(macos)) return "no executable in Contents/MacOS";
  return std::nullopt;
}

}  // namespace

Result<void> check_complete_app(const Settings& settings, const fs::path& bundle) {
  if (auto missing = what_is_missing(settings, bundle)) {
    return fail(InstallerError::from_chain(
        {"the downloaded " + std::string(release::BUNDLE_NAME) + " is not a complete app",
         *missing},
        ErrorKind::not_an_app));
  }
  return {};
}

}  // namespace kelp::install

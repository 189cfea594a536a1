#include "install/placement.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "lib/process.hpp"
#include "lib/text.hpp"
#include "release/install_location.hpp"

namespace fs = std::filesystem;

namespace kelp::install {

namespace {

constexpr const char* REMOVE_PREVIOUS = "remove previous version (is Kelp Studio running?)";

std::string copy_failed(const fs::path& install_dir) {
  return "copying into " + path_text(install_dir) + " failed";
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace

Result<void> place_bundle(const Settings& settings, const fs::path& temp_dir) {
  return place_bundle_into(settings, temp_dir, release::resolve_install_dir(settings));
}

Result<void> place_bundle_into(const Settings& settings, const fs::path& temp_dir,
                               const fs::path& install_dir) {
  std::error_code ec;
  if (!install_dir.empty()) {
    fs::create_directories(install_dir, ec);
    if (ec) return fail_os(ec.value());
  }

  const std::string pid = std::to_string(::getpid());
  const fs::path source = temp_dir / release::BUNDLE_NAME;
  const fs::path destination = install_dir / release::BUNDLE_NAME;
  // The copy lands beside the installed bundle (same file system) so that swapping is a rename.
  const fs::path staging =
      install_dir / (std::string(".") + release::BUNDLE_NAME + ".installing-" + pid);
  const fs::path previous =
      install_dir / (std::string(".") + release::BUNDLE_NAME + ".previous-" + pid);

  // A plain file in the bundle's place cannot be removed as a directory tree: say so before
  // copying anything. A symbolic link is replaced as a link; what it points to stays.
  struct stat st {};
  if (::lstat(destination.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return fail(InstallerError::from_os(ENOTDIR).context(REMOVE_PREVIOUS));
  }
  remove_quietly(staging);
  remove_quietly(previous);

  auto copied = run_process(settings.tools.ditto, {source.string(), staging.string()});
  if (!copied) return tl::unexpected(copied.error());
  remove_quietly(temp_dir);  // the copy tool has run: the unpacked tree has served, whatever it did
  if (!copied->success()) {
    remove_quietly(staging);
    return fail(copy_failed(install_dir));
  }

  const bool had_previous = ::lstat(destination.c_str(), &st) == 0;
  if (had_previous && ::rename(destination.c_str(), previous.c_str()) != 0) {
    const int err = errno;
    remove_quietly(staging);
    return fail(InstallerError::from_os(err).context(REMOVE_PREVIOUS));
  }
  if (::rename(staging.c_str(), destination.c_str()) != 0) {
    const int err = errno;
    if (had_previous) (void)::rename(previous.c_str(), destination.c_str());
    remove_quietly(staging);
    return fail(InstallerError::from_os(err).context(copy_failed(install_dir)));
  }
  remove_quietly(previous);  // a leftover here harms nothing; the next run of this process retries

  (void)run_process(settings.tools.xattr, {"-dr", "com.apple.quarantine", destination.string()});
  return {};
}

}  // namespace kelp::install

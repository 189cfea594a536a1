#include "install/temp_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/platform.hpp"
#include "core/text.hpp"
#include "install/bundle_tree.hpp"
#include "install/run_mark.hpp"

namespace fs = std::filesystem;

namespace kelp::install {

fs::path temp_base() { return user_temp_dir(); }

fs::path temp_install_dir() {
  return temp_base() / (std::string(TEMP_DIR_PREFIX) + mark_text(this_run()));
}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
  if (this != &other) {
    remove_now();
    dir_ = std::move(other.dir_);
    other.dir_.clear();
  }
  return *this;
}

void TempFolder::remove_now() {
  if (dir_.empty()) return;
  (void)remove_tree(dir_);  // what cannot go now, a later run's clean-up removes
  dir_.clear();
}

Result<TempFolder> make_temp_folder() {
  const fs::path base = temp_base();
  const fs::path dir = temp_install_dir();
  auto cannot_use = [&](int err) {
    return fail(
        InstallerError::from_os(err).context("cannot use the temporary folder " + path_text(base)));
  };
  std::error_code ec;
  fs::remove_all(dir, ec);  // a leftover of an earlier run of this process; usually nothing
  if (dir.has_parent_path()) {
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return cannot_use(ec.value());
  }
  // Created here and now, private: a directory someone else put in place first (in a shared
  // /tmp) or a link at this path makes mkdir fail rather than be used.
  if (::mkdir(dir.c_str(), 0700) != 0) return cannot_use(errno);
  return TempFolder(dir);
}

}  // namespace kelp::install

#include "install/temp_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/platform.hpp"

namespace fs = std::filesystem;

namespace kelp::install {

fs::path temp_base() { return user_temp_dir(); }

fs::path temp_install_dir() {
  return temp_base() / (std::string(TEMP_DIR_PREFIX) + std::to_string(::getpid()));
}

Result<void> prepare_temp_dir(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);  // a leftover of an earlier run of this process; usually nothing
  if (dir.has_parent_path()) {
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return fail_os(ec.value());
  }
  // Created here and now, private: a directory someone else put in place first (in a shared
  // /tmp) or a link at this path makes mkdir fail rather than be used.
  if (::mkdir(dir.c_str(), 0700) != 0) return fail_os(errno);
  return {};
}

}  // namespace kelp::install

#include "install/disk_name.hpp"

#include <sys/stat.h>

#include <system_error>

#include "core/text.hpp"

namespace fs = std::filesystem;

namespace kelp::install {

std::string disk_name(const fs::path& path) {
  std::error_code ec;
  fs::path at = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return path_text(path);
  struct stat st {};
  while (::stat(at.c_str(), &st) != 0) {
    if (!at.has_relative_path()) return path_text(path);
    at = at.parent_path();
  }
  // Up the folders while they are on the same file system: the last one is where it is mounted.
  for (struct stat up{}; at.has_relative_path(); at = at.parent_path()) {
    if (::stat(at.parent_path().c_str(), &up) != 0 || up.st_dev != st.st_dev) break;
  }
  return path_text(at);
}

}  // namespace kelp::install

/*
 * Builds the per-process paths of a run and moves entries, choosing the fallback by the first
 * attempt's error.
 */
#include "install/run_layout.hpp"

#include <cerrno>
#include <cstdio>

#include "core/platform.hpp"

namespace fs = std::filesystem;

namespace kelp::install {

fs::path staging_path(const fs::path& install_dir, pid_t pid) {
  return install_dir / (STAGING_PREFIX + std::to_string(pid));
}

fs::path previous_path(const fs::path& install_dir, pid_t pid) {
  return install_dir / (PREVIOUS_PREFIX + std::to_string(pid));
}

bool refused_by_file_system(int err) { return err == EINVAL || err == ENOSYS || err == ENOTSUP; }

int move_without_replacing(const fs::path& from, const fs::path& to) {
  const int err = rename_no_replace(from, to);
  // Success and real failures, EEXIST among them, return here, so the plain rename, which could
  // replace `to`, never follows them.
  if (!refused_by_file_system(err)) return err;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace kelp::install

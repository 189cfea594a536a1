#include "install/run_layout.hpp"

#include <cerrno>
#include <cstdio>

#include "core/platform.hpp"

namespace fs = std::filesystem;

namespace kelp::install {

fs::path staging_path(const fs::path& install_dir, const RunMark& run) {
  return install_dir / (STAGING_PREFIX + mark_text(run));
}

fs::path previous_path(const fs::path& install_dir, const RunMark& run) {
  return install_dir / (PREVIOUS_PREFIX + mark_text(run));
}

std::string with_installed_name(std::string text, const fs::path& staging) {
  const std::string staged = staging.filename().string();
  const std::string shown(release::BUNDLE_NAME);
  if (staged.empty() || staged == shown) return text;
  for (auto at = text.find(staged); at != std::string::npos;
       at = text.find(staged, at + shown.size()))
    text.replace(at, staged.size(), shown);
  return text;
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

#include "install/leftovers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "install/bundle_tree.hpp"
#include "install/copy_tool.hpp"
#include "install/run_layout.hpp"
#include "install/run_mark.hpp"
#include "install/temp_dir.hpp"
#include "release/install_location.hpp"

namespace fs = std::filesystem;

namespace kelp::install {

namespace {

bool dead_runs(std::string_view name, std::string_view prefix) {
  auto mark = mark_after(name, prefix);
  return mark && run_gone(*mark);
}

// The unpacked trees of dead runs: only real directories of this user, since the temporary
// folder may be shared.
std::vector<fs::path> dead_temp_folders(const fs::path& temp_base) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(temp_base, ec), end; !ec && it != end; it.increment(ec)) {
    if (!dead_runs(it->path().filename().string(), TEMP_DIR_PREFIX)) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
      found.push_back(it->path());
  }
  return found;
}

}  // namespace

std::vector<LeftOver> clean_leftovers(const fs::path& install_dir, const fs::path& temp_base,
                                      std::chrono::milliseconds grace) {
  // A dead run's copy tool may still write into its staging copy (its guard died with it): it is
  // ended before anything goes.
  const std::vector<fs::path> temp_folders = dead_temp_folders(temp_base);
  for (const auto& dir : temp_folders) (void)end_recorded_tool(dir / COPY_TOOL_RECORD, grace);

  const std::string probe_prefix = release::write_probe_name("");
  std::vector<fs::path> staged, probes, set_aside;
  std::error_code ec;
  for (fs::directory_iterator it(install_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (dead_runs(name, STAGING_PREFIX)) {
      staged.push_back(it->path());
    } else if (dead_runs(name, probe_prefix) || name == release::WRITE_PROBE_NAME) {
      // (The bare name is an earlier installer's, whose probe carried no mark: one that is
      // still there was left by a run killed mid-probe.)
      probes.push_back(it->path());
    } else if (dead_runs(name, PREVIOUS_PREFIX)) {
      set_aside.push_back(it->path());
    }
  }
  // A run killed between moving the installed bundle aside and moving the new one in leaves no
  // bundle: the set-aside one goes back (the newest, should there be several).
  const fs::path bundle = install_dir / release::BUNDLE_NAME;
  struct stat st {};
  if (!set_aside.empty() && ::lstat(bundle.c_str(), &st) != 0 && errno == ENOENT) {
    auto newest = set_aside.begin();
    for (auto it = set_aside.begin(); it != set_aside.end(); ++it) {
      if (fs::last_write_time(*it, ec) > fs::last_write_time(*newest, ec)) newest = it;
    }
    if (move_without_replacing(*newest, bundle) == 0) set_aside.erase(newest);
  }
  // A bundle a run moved out of the way may be another user's, which stays (and is told).
  std::vector<LeftOver> kept;
  for (const auto* bundles : {&staged, &set_aside}) {
    for (const auto& path : *bundles) {
      if (auto left = remove_unless_others(path)) kept.push_back(std::move(*left));
    }
  }
  for (const auto& path : probes) (void)remove_tree(path);
  for (const auto& path : temp_folders) (void)remove_tree(path);
  return kept;
}

}  // namespace kelp::install

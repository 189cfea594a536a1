#include "install/leftovers.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/platform.hpp"
#include "install/bundle_tree.hpp"
#include "install/install_lock.hpp"
#include "install/run_layout.hpp"
#include "install/temp_dir.hpp"
#include "release/install_location.hpp"

namespace fs = std::filesystem;

namespace kelp::install {

namespace {

// The process id at the end of `name` after `prefix`, when the rest is a number.
std::optional<pid_t> pid_after(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

// Only a process that certainly no longer exists gives up what it made. One that we may not
// signal (another user's) still exists.
bool process_gone(pid_t pid) { return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

// Waits up to `limit` for the last process using `dir` to end.
bool unused_within(const fs::path& dir, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (processes_using(dir).empty()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A dead run's copy tool outlives it when the run is killed outright; it is ended before its
// folder goes, or it would go on filling a folder that no one owns any more.
bool end_users_of(const fs::path& dir, std::chrono::milliseconds grace) {
  auto users = processes_using(dir);
  if (users.empty()) return true;
  for (const pid_t pid : users) ::kill(pid, SIGTERM);
  if (unused_within(dir, grace)) return true;
  for (const pid_t pid : processes_using(dir)) ::kill(pid, SIGKILL);
  return unused_within(dir, std::chrono::seconds(1));
}

// A writer that starts helpers of its own may have one left that makes the folder again after
// the removal: a few rounds settle it.
void remove_dead_runs_folder(const fs::path& dir, std::chrono::milliseconds grace) {
  for (int round = 0; round < 3; ++round) {
    if (!end_users_of(dir, grace)) return;  // a live writer still fills it: it stays
    (void)remove_tree(dir);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 && processes_using(dir).empty()) return;
  }
}

}  // namespace

void clean_leftovers(const fs::path& install_dir, const fs::path& temp_base,
                     std::chrono::milliseconds grace) {
  const std::string probe_prefix = std::string(release::WRITE_PROBE_NAME) + "-";
  std::vector<fs::path> staged, probes, set_aside;
  std::error_code ec;
  for (fs::directory_iterator it(install_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (auto pid = pid_after(name, STAGING_PREFIX); pid && process_gone(*pid)) {
      staged.push_back(it->path());
    } else if (auto pid = pid_after(name, probe_prefix); pid && process_gone(*pid)) {
      probes.push_back(it->path());
    } else if (auto pid = pid_after(name, PREVIOUS_PREFIX); pid && process_gone(*pid)) {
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
  for (const auto& path : staged) remove_dead_runs_folder(path, grace);
  for (const auto& path : probes) (void)remove_tree(path);
  for (const auto& path : set_aside) (void)remove_tree(path);
  remove_stale_lock(install_dir);

  // Only real directories of this user: the temporary folder may be shared.
  for (fs::directory_iterator it(temp_base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    auto pid = pid_after(name, TEMP_DIR_PREFIX);
    if (!pid || !process_gone(*pid)) continue;
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
      remove_dead_runs_folder(it->path(), grace);
  }
}

}  // namespace kelp::install

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

#include "core/c_handle.hpp"
#include "release/running_app.hpp"

namespace fs = std::filesystem;

namespace kelp::release {

namespace {

using DirRef = CHandle<DIR, closedir>;

// The bundle as the kernel names executables: links and ".." resolved.
std::string resolved(const fs::path& bundle) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(bundle, ec);
  return ec ? bundle.lexically_normal().string() : p.string();
}

// Whether process `pid` runs an executable inside `root` (a file replaced since it started
// still counts: the kernel names it with " (deleted)" after its former path).
bool runs_from(pid_t pid, const std::string& root) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char target[4096];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return false;  // gone, or not ours
  const std::string_view exe(target, static_cast<std::size_t>(n));
  return exe.size() > root.size() + 1 && exe.starts_with(root) && exe[root.size()] == '/';
}

}  // namespace

std::vector<pid_t> running_instances(const fs::path& bundle) {
  std::vector<pid_t> found;
  const std::string root = resolved(bundle);
  DirRef proc(::opendir("/proc"));
  if (!proc) return found;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc.get())) {
    const std::string_view name(entry->d_name);
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size() || pid == self) continue;
    if (runs_from(pid, root)) found.push_back(pid);
  }
  return found;
}

void ask_to_quit(pid_t pid) { (void)::kill(pid, SIGTERM); }

bool still_running(pid_t pid, const fs::path& bundle) { return runs_from(pid, resolved(bundle)); }

}  // namespace kelp::release

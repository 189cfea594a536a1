#include "install/preflight.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <system_error>
#include <vector>

#include "core/c_handle.hpp"
#include "core/text.hpp"
#include "install/bundle_tree.hpp"
#include "install/placement.hpp"
#include "install/temp_dir.hpp"
#include "release/install_location.hpp"

namespace fs = std::filesystem;

namespace kelp::install {

namespace {

InstallerError cannot_write(const fs::path& dir, int err) {
  return InstallerError::from_os(err).context("cannot write to " + path_text(dir));
}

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

struct FreeSpace {
  dev_t device;
  std::uint64_t bytes;
  std::optional<std::uint64_t> files;  // none where the file system has no fixed inode count
};

Result<FreeSpace> free_space(fs::path dir) {
  // A folder that is still to be made will be made on its nearest existing parent's file system.
  struct stat st {};
  while (::stat(dir.c_str(), &st) != 0 && dir.has_relative_path()) dir = dir.parent_path();
  struct statvfs vfs {};
  if (::statvfs(dir.c_str(), &vfs) != 0) return fail_os(errno);
  FreeSpace space{st.st_dev, static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize, {}};
  if (vfs.f_files != 0) space.files = vfs.f_favail;
  return space;
}

InstallerError no_room(const fs::path& dir, std::uint64_t need, std::uint64_t free) {
  return InstallerError("not enough disk space in " + path_text(dir) + ": " + size_text(need) +
                        " needed, " + size_text(free) + " available");
}

}  // namespace

InstallerError cannot_create_install_dir(const fs::path& install_dir, int err) {
  return InstallerError::from_os(err).context("cannot create the install folder " +
                                              path_text(install_dir));
}

Result<void> check_writable(const fs::path& install_dir) {
  std::error_code ec;
  fs::create_directories(install_dir, ec);
  if (ec) return fail(cannot_create_install_dir(install_dir, ec.value()));
  // Named after the process, so that two installers never share one; whatever is at that name
  // (a planted link included) is removed as an entry, never followed.
  const fs::path probe =
      install_dir / (std::string(release::WRITE_PROBE_NAME) + "-" + std::to_string(::getpid()));
  ::unlink(probe.c_str());
  UniqueFd fd(::open(probe.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) return fail(cannot_write(install_dir, errno));
  fd.reset();
  ::unlink(probe.c_str());
  return {};
}

std::optional<std::uint64_t> gzip_stated_size(std::span<const std::uint8_t> archive) {
  if (archive.size() < 18) return std::nullopt;  // a gzip member is at least 18 bytes
  const auto* isize = archive.data() + archive.size() - 4;
  return std::uint64_t{isize[0]} | std::uint64_t{isize[1]} << 8 | std::uint64_t{isize[2]} << 16 |
         std::uint64_t{isize[3]} << 24;
}

Result<void> check_disk_space(std::uint64_t unpacked_bytes, const fs::path& temp_base,
                              const fs::path& install_dir) {
  auto temp = free_space(temp_base);
  auto install = free_space(install_dir);
  // A folder whose space cannot be told is left to the writes, which are all checked.
  if (temp && install && temp->device == install->device) {
    if (temp->bytes < 2 * unpacked_bytes)
      return fail(no_room(install_dir, 2 * unpacked_bytes, temp->bytes));
    return {};
  }
  if (temp && temp->bytes < unpacked_bytes)
    return fail(no_room(temp_base, unpacked_bytes, temp->bytes));
  if (install && install->bytes < unpacked_bytes)
    return fail(no_room(install_dir, unpacked_bytes, install->bytes));
  return {};
}

Result<void> check_room_for_copy(const TreeRecord& bundle, const fs::path& install_dir) {
  auto space = free_space(install_dir);
  if (!space) return {};  // left to the copy, whose failure is checked
  std::uint64_t bytes = 0;
  for (const auto& [path, entry] : bundle) bytes += entry.size;
  if (space->bytes < bytes) return fail(no_room(install_dir, bytes, space->bytes));
  const std::uint64_t files = bundle.size() + 1;
  if (space->files && *space->files < files) {
    return fail("not enough disk space in " + path_text(install_dir) + ": " +
                std::to_string(files) + " files needed, " + std::to_string(*space->files) +
                " available");
  }
  return {};
}

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t KB = 1024, MB = KB * KB, GB = MB * KB;
  // Whole tenths (hundredths for GB) rounded half up in integers, as the page rounds.
  if (bytes < KB) return std::to_string(bytes) + " bytes";
  if (bytes < MB) return std::to_string((bytes + KB / 2) / KB) + " KB";
  char out[40];
  if (bytes < GB) {
    const std::uint64_t tenths = (bytes * 10 + MB / 2) / MB;
    std::snprintf(out, sizeof out, "%llu.%llu MB", static_cast<unsigned long long>(tenths / 10),
                  static_cast<unsigned long long>(tenths % 10));
  } else {
    const std::uint64_t hundredths = (bytes / KB * 100 + MB / 2) / MB;
    std::snprintf(out, sizeof out, "%llu.%02llu GB",
                  static_cast<unsigned long long>(hundredths / 100),
                  static_cast<unsigned long long>(hundredths % 100));
  }
  return out;
}

void clean_leftovers(const fs::path& install_dir, const fs::path& temp_base) {
  const std::string probe_prefix = std::string(release::WRITE_PROBE_NAME) + "-";
  std::vector<fs::path> stale, set_aside;
  std::error_code ec;
  for (fs::directory_iterator it(install_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (auto pid = pid_after(name, STAGING_PREFIX); pid && process_gone(*pid)) {
      stale.push_back(it->path());
    } else if (auto pid = pid_after(name, probe_prefix); pid && process_gone(*pid)) {
      stale.push_back(it->path());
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
  for (const auto& path : stale) (void)remove_tree(path);
  for (const auto& path : set_aside) (void)remove_tree(path);

  // Only real directories of this user: the temporary folder may be shared.
  for (fs::directory_iterator it(temp_base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    auto pid = pid_after(name, TEMP_DIR_PREFIX);
    if (!pid || !process_gone(*pid)) continue;
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
      (void)remove_tree(it->path());
  }
}

}  // namespace kelp::install

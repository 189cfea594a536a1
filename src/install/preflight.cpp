#include "install/preflight.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/c_handle.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "install/disk_name.hpp"
#include "install/run_mark.hpp"
#include "release/install_location.hpp"

namespace fs = std::filesystem;

namespace kelp::install {

namespace {

InstallerError cannot_write(const fs::path& dir, int err) {
  return InstallerError::from_os(err).context("cannot write to " + path_text(dir));
}

struct FreeSpace {
  dev_t device;
  std::uint64_t bytes;
  std::uint64_t block_size;
  std::optional<std::uint64_t> files;  // none where the file system has no fixed inode count
};

Result<FreeSpace> free_space(fs::path dir) {
  // A folder that is still to be made will be made on its nearest existing parent's file system.
  struct stat st {};
  while (::stat(dir.c_str(), &st) != 0 && dir.has_relative_path()) dir = dir.parent_path();
  DiskSpace space;
  if (const int err = disk_space(dir, space); err != 0) return fail_os(err);
  return FreeSpace{st.st_dev, space.free_bytes, space.block_size, space.free_files};
}

InstallerError no_room(const fs::path& dir, std::uint64_t need, std::uint64_t free) {
  return InstallerError("not enough disk space in " + path_text(dir) + ": " + size_text(need) +
                            " needed, " + size_text(free) + " available",
                        ErrorKind::no_space);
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
  // Named after the run (its mark), so that two installers never share one; whatever is at that
  // name (a planted link included) is removed as an entry, never followed.
  const fs::path probe =
      install_dir / (std::string(release::WRITE_PROBE_NAME) + "-" + mark_text(this_run()));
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
  // A temporary folder is seldom one the user knows (/var/folders/… on a Mac): its disk is named.
  if (temp && temp->bytes < unpacked_bytes)
    return fail(InstallerError("not enough disk space in the temporary folder " +
                                   path_text(temp_base) + " on the disk " + disk_name(temp_base) +
                                   ": " + size_text(unpacked_bytes) + " needed, " +
                                   size_text(temp->bytes) + " available",
                               ErrorKind::no_space));
  if (install && install->bytes < unpacked_bytes)
    return fail(no_room(install_dir, unpacked_bytes, install->bytes));
  return {};
}

std::uint64_t space_needed(const TreeRecord& bundle, std::uint64_t block_size) {
  const std::uint64_t block = std::max<std::uint64_t>(block_size, 1);
  std::uint64_t bytes = block;  // the bundle folder
  for (const auto& [path, entry] : bundle) {
    if (entry.kind == TreeEntry::Kind::file)
      bytes += entry.size / block * block + (entry.size % block != 0 ? block : 0);
    else
      bytes += block;
  }
  return bytes;
}

Result<void> check_room_for_copy(const TreeRecord& bundle, const fs::path& install_dir) {
  auto space = free_space(install_dir);
  if (!space) return {};  // left to the copy, whose failure is checked
  const std::uint64_t bytes = space_needed(bundle, space->block_size);
  if (space->bytes < bytes) return fail(no_room(install_dir, bytes, space->bytes));
  const std::uint64_t files = bundle.size() + 1;
  if (space->files && *space->files < files) {
    return fail(InstallerError("not enough disk space in " + path_text(install_dir) + ": " +
                                   std::to_string(files) + " files needed, " +
                                   std::to_string(*space->files) + " available",
                               ErrorKind::no_space));
  }
  return {};
}

InstallerError copy_failure(const TreeRecord& bundle, const fs::path& install_dir,
                            std::string_view tool_errors) {
  if (auto room = check_room_for_copy(bundle, install_dir); !room) return std::move(room.error());
  const std::string failed = "copying into " + path_text(install_dir) + " failed";
  std::string cause = last_nonblank_line(tool_errors);
  if (cause.empty()) return InstallerError(failed);
  return InstallerError::from_chain({failed, std::move(cause)});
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

}  // namespace kelp::install

#pragma once
// The few calls whose form differs between operating systems; platform_linux.cpp and
// platform_macos.cpp hold the only OS-specific code outside the window backends. The file-system
// calls return 0 on success or the error number.

#include <spawn.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kelp {

// Swaps what the two paths name in one step; both must exist on one file system. EINVAL,
// ENOSYS or ENOTSUP when the file system cannot do it.
int exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// Renames `from` to `to`, failing with EEXIST when something is at `to` already. EINVAL,
// ENOSYS or ENOTSUP when the file system cannot refuse the replacement in the same step.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// A pipe whose both ends are closed on exec.
int make_pipe(int fds[2]);

// Makes a spawn pass the child only descriptors 0, 1 and 2 (after any redirection the file
// actions already hold); add it last. Returns 0 or the error number.
int inherit_only_standard_streams(posix_spawnattr_t& attr, posix_spawn_file_actions_t& actions);

// Names the calling thread for debuggers and process listings; a failure is ignored.
void name_this_thread(const char* name);

// Hints that the block is large and touched whole; nothing happens where there is no such hint.
void prefer_huge_pages(void* data, std::size_t length);

// What a file system has free for an unprivileged user, in 64-bit figures.
struct DiskSpace {
  std::uint64_t block_size = 0;  // the unit it allocates file data in
  std::uint64_t free_bytes = 0;
  std::optional<std::uint64_t> free_files;  // none where the file system has no fixed count
};

// The arithmetic over the counts the system reports: free blocks times the block size (at most
// the largest 64-bit number), and the free files where the file system counts a total.
inline DiskSpace disk_space_from(std::uint64_t block_size, std::uint64_t blocks_available,
                                 std::uint64_t files_total, std::uint64_t files_available) {
  constexpr auto MOST = std::numeric_limits<std::uint64_t>::max();
  DiskSpace space;
  space.block_size = block_size;
  space.free_bytes = block_size != 0 && blocks_available > MOST / block_size
                         ? MOST
                         : blocks_available * block_size;
  if (files_total != 0) space.free_files = files_available;
  return space;
}

// The free space of the file system that holds `path` (which must exist): statvfs on Linux,
// statfs on macOS, whose statvfs has 32-bit counts (a wrapped free size past 16 TiB, and an
// arbitrary free file count on APFS). Returns 0 or the error number.
int disk_space(const std::filesystem::path& path, DiskSpace& out);

// True when the file system holding the folder `dir` takes two names that differ only in case for
// one (a case-folding folder on Linux; APFS and HFS+ as macOS formats them by default).
bool ignores_case(const std::filesystem::path& dir);

// Other processes of any user whose arguments name `dir` or a path inside it, or whose working
// directory lies inside it: those that may still write there. A process that has ended (a
// zombie included) is not one.
std::vector<pid_t> processes_using(const std::filesystem::path& dir);

// The user's folder for temporary files: $TMPDIR when set (taken unchanged, even empty), else
// the per-user folder the system reports where it has one, else "/tmp".
std::filesystem::path user_temp_dir();

// The system's name and version for a support request: on macOS the version string the system
// reports ("macOS Version 14.5 (Build 23F79)"), elsewhere /etc/os-release's PRETTY_NAME, then
// the kernel's name, release and machine ("Debian GNU/Linux 12 (bookworm); Linux 6.1.0 x86_64").
std::string system_description();

}  // namespace kelp

#pragma once
// The few calls whose form differs between operating systems; platform_linux.cpp and
// platform_macos.cpp hold the only OS-specific code outside the window backends. The file-system
// calls return 0 on success or the error number.

#include <spawn.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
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

// Makes a spawn pass the child only descriptors 0 to `highest` (the standard streams, and any a
// redirection in the file actions set up below it); add it last. Returns 0 or the error number.
int inherit_only_standard_streams(posix_spawnattr_t& attr, posix_spawn_file_actions_t& actions,
                                  int highest = 2);

// Names the calling thread for debuggers and process listings; a failure is ignored.
void name_this_thread(const char* name);

// Hints that the block is large and touched whole; nothing happens where there is no such hint.
void prefer_huge_pages(void* data, std::size_t length);

// A process as the system knows it. `start_time` stays the same for the process's whole life
// (exec included) and differs for a later process given the same id; 0 when the system will not
// tell. `executable` is the program file it runs (for a script, its interpreter); empty when the
// system will not tell (another user's process).
struct ProcessIdentity {
  bool running = false;  // false: no such process, or one that has ended (a zombie)
  std::uint64_t start_time = 0;
  std::filesystem::path executable;
};
ProcessIdentity process_identity(pid_t pid);

// The user's folder for temporary files: $TMPDIR when set (taken unchanged, even empty), else
// the per-user folder the system reports where it has one, else "/tmp".
std::filesystem::path user_temp_dir();

// The system's name and version for a support request: on macOS the version string the system
// reports ("macOS Version 14.5 (Build 23F79)"), elsewhere /etc/os-release's PRETTY_NAME, then
// the kernel's name, release and machine ("Debian GNU/Linux 12 (bookworm); Linux 6.1.0 x86_64").
std::string system_description();

}  // namespace kelp

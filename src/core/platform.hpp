#pragma once
// Core's calls whose form differs between operating systems, made in platform_linux.cpp and
// platform_macos.cpp (system_description on macOS in system_name_macos.mm). The file-system calls
// return 0 on success or the error number.

#include <spawn.h>
#include <sys/types.h>

#include <cstddef>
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

// Makes a spawn pass the child only descriptors 0, 1 and 2 (after any redirection the file
// actions already hold); add it last. Returns 0 or the error number.
int inherit_only_standard_streams(posix_spawnattr_t& attr, posix_spawn_file_actions_t& actions);

// Names the calling thread for debuggers and process listings; a failure is ignored.
void name_this_thread(const char* name);

// Hints that the block is large and touched whole; nothing happens where there is no such hint.
void prefer_huge_pages(void* data, std::size_t length);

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

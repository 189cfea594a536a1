#include <fcntl.h>
#include <libproc.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/proc.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/platform.hpp"

namespace kelp {

int exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  return ::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0 ? 0 : errno;
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0 ? 0 : errno;
}

int make_pipe(int fds[2]) {
  // No pipe2 here. A spawn between the two steps is harmless: every spawn closes all but the
  // standard streams (inherit_only_standard_streams).
  if (::pipe(fds) != 0) return errno;
  for (int i = 0; i < 2; ++i) {
    if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) {
      const int error = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      return error;
    }
  }
  return 0;
}

int inherit_only_standard_streams(posix_spawnattr_t& attr, posix_spawn_file_actions_t& actions,
                                  int highest) {
  short flags = 0;
  if (const int rc = ::posix_spawnattr_getflags(&attr, &flags); rc != 0) return rc;
  if (const int rc = ::posix_spawnattr_setflags(&attr, flags | POSIX_SPAWN_CLOEXEC_DEFAULT);
      rc != 0)
    return rc;
  for (int fd = STDIN_FILENO; fd <= highest; ++fd) {
    if (const int rc = ::posix_spawn_file_actions_addinherit_np(&actions, fd); rc != 0) return rc;
  }
  return 0;
}

void name_this_thread(const char* name) { ::pthread_setname_np(name); }

// The allocator gives no hint for huge pages to malloc'd memory here.
void prefer_huge_pages(void*, std::size_t) {}

ProcessIdentity process_identity(pid_t pid) {
  ProcessIdentity found;
  struct proc_bsdinfo info {};
  if (pid <= 0 || ::proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, sizeof info) !=
                      static_cast<int>(sizeof info)) {
    // Another user's process may be hidden from us: it still runs, unknown.
    found.running = errno == EPERM;
    return found;
  }
  if (info.pbi_status == SZOMB) return found;
  found.running = true;
  found.start_time = static_cast<std::uint64_t>(info.pbi_start_tvsec) * 1000000u +
                     static_cast<std::uint64_t>(info.pbi_start_tvusec);
  char path[PROC_PIDPATHINFO_MAXSIZE];
  if (::proc_pidpath(pid, path, sizeof path) > 0) found.executable = path;
  return found;
}

int disk_space(const std::filesystem::path& path, DiskSpace& out) {
  // statfs's counts are 64-bit, and f_bsize is the unit of f_bavail. There is no count of files
  // kept for the superuser, so all free ones count.
  struct statfs fs {};
  if (::statfs(path.c_str(), &fs) != 0) return errno;
  out = disk_space_from(fs.f_bsize, fs.f_bavail, fs.f_files, fs.f_ffree);
  return 0;
}

bool ignores_case(const std::filesystem::path& dir) {
  // 1: names differ by case; 0: they do not; -1: the file system cannot say, and a Mac's
  // default formats ignore case.
  return ::pathconf(dir.c_str(), _PC_CASE_SENSITIVE) != 1;
}

std::filesystem::path user_temp_dir() {
  if (const char* tmpdir = std::getenv("TMPDIR")) return tmpdir;
  char buf[PATH_MAX];
  const size_t n = ::confstr(_CS_DARWIN_USER_TEMP_DIR, buf, sizeof buf);
  if (n > 0 && n <= sizeof buf) return std::filesystem::path(buf);
  return "/tmp";
}

}  // namespace kelp

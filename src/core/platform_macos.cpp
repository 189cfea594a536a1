#include <fcntl.h>
#include <libproc.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/sysctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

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

int inherit_only_standard_streams(posix_spawnattr_t& attr, posix_spawn_file_actions_t& actions) {
  short flags = 0;
  if (const int rc = ::posix_spawnattr_getflags(&attr, &flags); rc != 0) return rc;
  if (const int rc = ::posix_spawnattr_setflags(&attr, flags | POSIX_SPAWN_CLOEXEC_DEFAULT);
      rc != 0)
    return rc;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (const int rc = ::posix_spawn_file_actions_addinherit_np(&actions, fd); rc != 0) return rc;
  }
  return 0;
}

void name_this_thread(const char* name) { ::pthread_setname_np(name); }

// The allocator gives no hint for huge pages to malloc'd memory here.
void prefer_huge_pages(void*, std::size_t) {}

namespace {

bool names_inside(std::string_view path, std::string_view dir) {
  return path.starts_with(dir) && (path.size() == dir.size() || path[dir.size()] == '/');
}

// Whether an argument of `pid` names a path inside `dir`. KERN_PROCARGS2 lays out argc, the
// executable's path, padding NULs, then the arguments, each NUL-terminated.
bool arguments_name(pid_t pid, std::string_view dir, std::vector<char>& buffer) {
  int mib[3] = {CTL_KERN, KERN_PROCARGS2, pid};
  size_t size = buffer.size();
  if (::sysctl(mib, 3, buffer.data(), &size, nullptr, 0) != 0 || size < sizeof(int)) return false;
  int argc = 0;
  std::memcpy(&argc, buffer.data(), sizeof argc);
  const char* p = buffer.data() + sizeof argc;
  const char* end = buffer.data() + size;
  p = static_cast<const char*>(std::memchr(p, '\0', static_cast<size_t>(end - p)));
  while (p && p < end && *p == '\0') ++p;
  for (int i = 0; p && p < end && i < argc; ++i) {
    const char* nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<size_t>(end - p)));
    if (!nul) return false;
    if (names_inside(std::string_view(p, static_cast<size_t>(nul - p)), dir)) return true;
    p = nul + 1;
  }
  return false;
}

}  // namespace

std::vector<pid_t> processes_using(const std::filesystem::path& dir) {
  const std::string& folder = dir.native();
  std::vector<pid_t> found;
  int argmax = 0;
  size_t argmax_size = sizeof argmax;
  int argmax_mib[2] = {CTL_KERN, KERN_ARGMAX};
  if (::sysctl(argmax_mib, 2, &argmax, &argmax_size, nullptr, 0) != 0 || argmax <= 0)
    argmax = 1 << 20;
  std::vector<char> buffer(static_cast<size_t>(argmax));
  const int count = ::proc_listallpids(nullptr, 0);
  if (count <= 0) return found;
  std::vector<pid_t> pids(static_cast<size_t>(count) + 64);  // room for processes started since
  const int listed = ::proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
  for (int i = 0; i < listed && i < static_cast<int>(pids.size()); ++i) {
    const pid_t pid = pids[static_cast<size_t>(i)];
    if (pid <= 0 || pid == ::getpid()) continue;
    struct proc_vnodepathinfo paths {};
    const bool in_dir = ::proc_pidinfo(pid, PROC_PIDVNODEPATHINFO, 0, &paths, sizeof paths) ==
                            static_cast<int>(sizeof paths) &&
                        names_inside(paths.pvi_cdir.vip_path, folder);
    if (in_dir || arguments_name(pid, folder, buffer)) found.push_back(pid);
  }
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

#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "core/c_handle.hpp"
#include "core/platform.hpp"

namespace kelp {

int exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0
                                                                                          : errno;
}

int make_pipe(int fds[2]) {
  // One step: a child spawned by another thread in between never gets an end.
  return ::pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno;
}

int inherit_only_standard_streams(posix_spawnattr_t&, posix_spawn_file_actions_t& actions,
                                  int highest) {
  // Libraries open descriptors without close-on-exec (sockets of a concurrent request); the
  // child closes every one above those it is meant to have before it runs.
  return ::posix_spawn_file_actions_addclosefrom_np(&actions, highest + 1);
}

void name_this_thread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

void prefer_huge_pages(void* data, std::size_t length) {
  // Large blocks come straight from mmap: huge pages, since touching hundreds of megabytes page
  // by page costs more than the copy into them. Only whole pages inside the block are advised.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(data) + length;
  if (end > begin + page)
    ::madvise(reinterpret_cast<void*>(begin), (end - begin) & ~(page - 1), MADV_HUGEPAGE);
}

ProcessIdentity process_identity(pid_t pid) {
  ProcessIdentity found;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream stat(proc + "/stat");
  std::string line;
  if (pid <= 0 || !std::getline(stat, line)) return found;
  // pid (comm) state ppid ... with the start time (in clock ticks after boot) the 20th field
  // after the command name, which may itself hold spaces and parentheses.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return found;
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  char state = 0;
  rest >> state;
  for (int i = 0; i < 18 && rest >> field;) ++i;
  std::uint64_t start = 0;
  if (state == 'Z' || state == 'X' || !(rest >> start)) return found;
  found.running = true;
  found.start_time = start;
  std::error_code ec;
  found.executable = std::filesystem::read_symlink(proc + "/exe", ec);
  if (ec) found.executable.clear();
  return found;
}

int disk_space(const std::filesystem::path& path, DiskSpace& out) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return errno;
  // f_frsize is the unit of the block counts; f_bsize is only the preferred I/O size.
  out = disk_space_from(vfs.f_frsize, vfs.f_bavail, vfs.f_files, vfs.f_favail);
  return 0;
}

bool ignores_case(const std::filesystem::path& dir) {
#ifdef FS_CASEFOLD_FL
  // ext4 and f2fs fold case per folder (chattr +F); what is made inside inherits it.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int flags = 0;  // what the file systems read and write, whatever the request's declared type
  if (fd && ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0) return (flags & FS_CASEFOLD_FL) != 0;
#else
  (void)dir;
#endif
  return false;  // file systems without the flag keep case apart
}

std::filesystem::path user_temp_dir() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir ? std::filesystem::path(tmpdir) : std::filesystem::path("/tmp");
}

namespace {

// PRETTY_NAME of /etc/os-release (a shell-style assignment, its value maybe quoted), or "".
std::string pretty_name() {
  std::ifstream file("/etc/os-release");
  for (std::string line; std::getline(file, line);) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    std::string value = line.substr(12);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return "";
}

}  // namespace

std::string system_description() {
  std::string kernel;
  struct utsname names {};
  if (::uname(&names) == 0)
    kernel = std::string(names.sysname) + " " + names.release + " " + names.machine;
  const std::string distribution = pretty_name();
  if (distribution.empty()) return kernel;
  if (kernel.empty()) return distribution;
  return distribution + "; " + kernel;
}

}  // namespace kelp

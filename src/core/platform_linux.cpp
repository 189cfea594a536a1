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
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

int inherit_only_standard_streams(posix_spawnattr_t&, posix_spawn_file_actions_t& actions) {
  // Libraries open descriptors without close-on-exec (sockets of a concurrent request); the
  // child closes every one above the standard streams before it runs.
  return ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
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

namespace {

bool names_inside(std::string_view path, std::string_view dir) {
  return path.starts_with(dir) && (path.size() == dir.size() || path[dir.size()] == '/');
}

}  // namespace

std::vector<pid_t> processes_using(const std::filesystem::path& dir) {
  const std::string& folder = dir.native();
  std::vector<pid_t> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().native();
    pid_t pid = 0;
    auto [rest, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (parsed != std::errc() || rest != name.data() + name.size() || pid == ::getpid()) continue;
    // A zombie's command line reads empty and its working directory cannot be read.
    std::ifstream in(it->path() / "cmdline", std::ios::binary);
    const std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bool uses = false;
    for (std::string_view rest_of(args); !uses && !rest_of.empty();) {
      const auto nul = rest_of.find('\0');
      uses = names_inside(rest_of.substr(0, nul), folder);
      rest_of = nul == std::string_view::npos ? std::string_view() : rest_of.substr(nul + 1);
    }
    if (!uses) {
      std::error_code link_ec;
      const auto cwd = std::filesystem::read_symlink(it->path() / "cwd", link_ec);
      uses = !link_ec && names_inside(cwd.native(), folder);
    }
    if (uses) found.push_back(pid);
  }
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

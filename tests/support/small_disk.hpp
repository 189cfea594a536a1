#pragma once
// Where writes run out of room, for tests of what a full disk does: a tmpfs of a given size
// mounted by the test when it runs as root (CI does), or, where it cannot mount, a file-size
// limit in a child process (writes past it then fail with EFBIG instead of ENOSPC). macOS has
// no tmpfs: there the limit is always the way.

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#if !defined(__linux__)
// Linux's mount(2) and umount2(2) where they do not exist: nothing is ever mounted.
inline int mount(const char*, const char*, const char*, unsigned long, const void*) { return -1; }
inline int umount2(const char*, int) { return -1; }
#ifndef MNT_DETACH
inline constexpr int MNT_DETACH = 2;
#endif
#endif

namespace kelp::test {

class SmallDisk {
 public:
  // `files`: the most inodes it holds (its root folder included); 0 for tmpfs's default.
  SmallDisk(const std::filesystem::path& dir, std::size_t bytes, std::size_t files = 0)
      : dir_(dir) {
    std::filesystem::create_directories(dir);
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (files != 0) options += ",nr_inodes=" + std::to_string(files);
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
};

// Runs `work` in a child process whose files may grow to `limit` bytes at most and returns the
// text it produced (its exit status is 0 when it finished).
inline std::string run_with_file_size_limit(std::size_t limit,
                                            const std::function<std::string()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    const std::string text = work();
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

// The unprivileged user that as_unprivileged runs as.
inline constexpr uid_t NOBODY = 65534;

// Runs `work` as an unprivileged user when the test runs as root (in a child process), else as
// ourselves; returns its text.
inline std::string as_unprivileged(const std::function<std::string()>& work) {
  if (::geteuid() != 0) return work();
  return run_with_file_size_limit(RLIM_INFINITY, [&] {
    if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) return std::string("setuid failed");
    return work();
  });
}

}  // namespace kelp::test

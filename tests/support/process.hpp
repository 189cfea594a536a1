#pragma once
// Child processes for tests: started with posix_spawn (absolute path, no shell), waited for.

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "files.hpp"

extern char** environ;

namespace kelp::test {

// Starts argv[0] (absolute path) with the given arguments; standard output goes to out_fd
// when it is not -1. Returns the child's id; a child that cannot start ends the test process.
inline pid_t spawn_child(const std::vector<std::string>& argv, int out_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) support_abort("cannot start " + argv[0]);
  return pid;
}

inline int wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Runs a child to its end; returns its raw wait status.
inline int run_child(const std::vector<std::string>& argv) { return wait_child(spawn_child(argv)); }

// Runs a child to its end with its standard output thrown away; true when it exited with 0.
inline bool run_quietly(const std::vector<std::string>& argv) {
  int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (quiet < 0) support_abort("cannot open /dev/null");
  pid_t pid = spawn_child(argv, quiet);
  ::close(quiet);
  int status = wait_child(pid);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// This process as `uid` in group `gid` alone. As root, setgid and setuid set the real, effective
// and saved ids alike; macOS has no setresuid.
inline bool become_user(uid_t uid, gid_t gid) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
}

// What `body` says when run as `uid` in group `gid` (become_user) in a forked child. The child
// ends with _exit: no destructors, so what the body holds is dropped as by a killed process.
inline std::string as_user(uid_t uid, gid_t gid, const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return "no child";
  }
  if (pid == 0) {
    ::close(fds[0]);
    const std::string said = become_user(uid, gid) ? body() : "cannot become the user";
    (void)!::write(fds[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) said.append(buf, n);
  ::close(fds[0]);
  wait_child(pid);
  return said;
}

// The processes of group `pgid` that still run: a zombie, ended but not yet reaped by whoever
// inherited it, does not count. Read from ps, which Linux and macOS both have (macOS has no /proc).
inline std::vector<pid_t> running_in_group(pid_t pgid) {
  int fds[2];
  if (::pipe(fds) != 0 || ::fcntl(fds[0], F_SETFD, FD_CLOEXEC) != 0 ||
      ::fcntl(fds[1], F_SETFD, FD_CLOEXEC) != 0)
    support_abort("cannot make a pipe for ps");
  const pid_t ps =
      spawn_child({"/bin/ps", "-A", "-o", "pid=", "-o", "pgid=", "-o", "stat="}, fds[1]);
  ::close(fds[1]);
  std::string table;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      table.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  const int status = wait_child(ps);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || table.empty())
    support_abort("ps did not list the processes");
  std::vector<pid_t> found;
  std::istringstream lines(table);
  pid_t pid = 0, group = 0;
  std::string state;
  while (lines >> pid >> group >> state) {
    if (group == pgid && state[0] != 'Z') found.push_back(pid);
  }
  return found;
}

}  // namespace kelp::test

#pragma once
// Child processes for tests: started with posix_spawn (absolute path, no shell), waited for.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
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

// The processes of group `pgid` that still run: a zombie, ended but not yet reaped by whoever
// inherited it, does not count.
inline std::vector<pid_t> running_in_group(pid_t pgid) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid pgrp ...; comm may hold spaces and parentheses.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    char state = 0;
    pid_t ppid = 0, group = 0;
    if (rest >> state >> ppid >> group && group == pgid && state != 'Z')
      found.push_back(std::stoi(name));
  }
  return found;
}

}  // namespace kelp::test

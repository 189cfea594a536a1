#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <system_error>
#include <thread>

#include "core/c_handle.hpp"
#include "core/cancel.hpp"
#include "core/platform.hpp"
#include "core/process.hpp"

extern char** environ;

namespace kelp {

bool ExitStatus::exited_normally() const { return WIFEXITED(raw); }
int ExitStatus::exit_code() const { return WEXITSTATUS(raw); }

namespace {

// Both live on the stack; the handles only destroy them, whatever way the spawn ends.
using SpawnAttrRef = CHandle<posix_spawnattr_t, posix_spawnattr_destroy>;
using SpawnActionsRef = CHandle<posix_spawn_file_actions_t, posix_spawn_file_actions_destroy>;

std::vector<char*> argv_of(const std::filesystem::path& program,
                           const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Every spawn passes the child the standard streams alone; `redirect` may point them elsewhere.
Result<pid_t> spawn_with(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::function<int(posix_spawn_file_actions_t&)>& redirect,
                         bool own_group = false) {
  auto argv = argv_of(program, args);
  posix_spawnattr_t attr_storage;
  if (const int rc = posix_spawnattr_init(&attr_storage); rc != 0) return fail_os(rc);
  const SpawnAttrRef attr(&attr_storage);
  posix_spawn_file_actions_t actions_storage;
  if (const int rc = posix_spawn_file_actions_init(&actions_storage); rc != 0) return fail_os(rc);
  const SpawnActionsRef actions(&actions_storage);
  int rc = redirect ? redirect(*actions) : 0;
  // The child starts with no signal blocked, whatever the starting thread blocks (kelp-invoke
  // blocks SIGTERM and SIGINT on every thread but the one that waits for them).
  sigset_t none;
  sigemptyset(&none);
  short flags = POSIX_SPAWN_SETSIGMASK;
  if (rc == 0) rc = posix_spawnattr_setsigmask(attr.get(), &none);
  if (rc == 0 && own_group) {
    rc = posix_spawnattr_setpgroup(attr.get(), 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  if (rc == 0) rc = posix_spawnattr_setflags(attr.get(), flags);
  if (rc == 0) rc = inherit_only_standard_streams(*attr, *actions);
  pid_t pid = -1;
  if (rc == 0)
    rc = posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), environ);
  if (rc != 0) return fail_os(rc);
  return pid;
}

Result<ExitStatus> wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail_os(errno);
  }
  return ExitStatus{status};
}

// Everything until the writers close their ends.
std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return text;
}

// Owns a started process group until its leader has been reaped; a return on any path ends the
// group first, so the child never outlives the call that started it.
class GroupOwner {
 public:
  GroupOwner(pid_t leader, std::chrono::milliseconds grace) : leader_(leader), grace_(grace) {}
  GroupOwner(const GroupOwner&) = delete;
  GroupOwner& operator=(const GroupOwner&) = delete;
  ~GroupOwner() {
    if (!reaped_) (void)wait(StopToken(), true);
  }

  // Waits for the leader, ending the group once `stop` is requested (or at once with `ending`),
  // or once `deadline` (when set) has passed: then timed_out().
  Result<ExitStatus> wait(const StopToken& stop, bool ending = false,
                          std::chrono::steady_clock::time_point deadline = {}) {
    std::chrono::steady_clock::time_point kill_at{};
    bool terminated = false;
    for (;;) {
      int status = 0;
      const pid_t r = waitpid(leader_, &status, WNOHANG);
      if (r == leader_) {
        reaped_ = true;
        // What the leader started may still run in its group.
        if (terminated) (void)::killpg(leader_, SIGKILL);
        return ExitStatus{status};
      }
      if (r < 0 && errno != EINTR) {
        const int error = errno;
        (void)::killpg(leader_, SIGKILL);
        reaped_ = true;  // nothing left to wait for
        return fail_os(error);
      }
      if (!terminated && deadline != std::chrono::steady_clock::time_point{} &&
          std::chrono::steady_clock::now() >= deadline) {
        timed_out_ = true;
        ending = true;
      }
      if (!terminated && (ending || stop.stop_requested())) {
        (void)::killpg(leader_, SIGTERM);
        terminated = true;
        kill_at = std::chrono::steady_clock::now() + grace_;
      }
      if (terminated && std::chrono::steady_clock::now() >= kill_at)
        (void)::killpg(leader_, SIGKILL);
      // Short polls: the copy it waits for takes seconds, the stop must be seen at once.
      (void)(terminated ? StopToken() : stop).sleep_for(std::chrono::milliseconds(10));
    }
  }
  bool timed_out() const { return timed_out_; }

 private:
  pid_t leader_;
  std::chrono::milliseconds grace_;
  bool reaped_ = false;
  bool timed_out_ = false;
};

}  // namespace

Result<pid_t> spawn_detached(const std::filesystem::path& program,
                             const std::vector<std::string>& args) {
  auto pid = spawn_with(program, args, nullptr);
  if (!pid) return pid;
  try {
    std::thread([child = *pid] { (void)wait_for(child); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the child runs all the same, and its exit status waits for our end.
  }
  return pid;
}

Result<ExitStatus> run_process(const std::filesystem::path& program,
                               const std::vector<std::string>& args) {
  auto pid = spawn_with(program, args, nullptr);
  if (!pid) return pass_on(std::move(pid));
  return wait_for(*pid);
}

namespace {

// Runs `program` with its stream `captured` (standard output or error) read whole; standard
// input is empty, and when output is captured, the tool's complaints are not ours to show.
Result<CapturedRun> run_capturing(const std::filesystem::path& program,
                                  const std::vector<std::string>& args, int captured) {
  int fds[2];
  if (const int rc = make_pipe(fds); rc != 0) return fail_os(rc);
  UniqueFd read_end(fds[0]), write_end(fds[1]);

  auto pid = spawn_with(program, args, [&write_end, captured](posix_spawn_file_actions_t& actions) {
    int rc = posix_spawn_file_actions_adddup2(&actions, write_end.get(), captured);
    if (rc == 0)
      rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0 && captured == STDOUT_FILENO)
      rc = posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    return rc;
  });
  write_end.reset();
  if (!pid) return pass_on(std::move(pid));

  CapturedRun run;
  (captured == STDOUT_FILENO ? run.standard_output : run.standard_error) = read_all(read_end.get());
  auto status = wait_for(*pid);
  if (!status) return pass_on(std::move(status));
  run.status = *status;
  return run;
}

}  // namespace

Result<CapturedRun> run_capture(const std::filesystem::path& program,
                                const std::vector<std::string>& args) {
  return run_capturing(program, args, STDOUT_FILENO);
}

Result<CapturedRun> run_capture_error(const std::filesystem::path& program,
                                      const std::vector<std::string>& args) {
  return run_capturing(program, args, STDERR_FILENO);
}

Result<ExitStatus> run_process_group(const std::filesystem::path& program,
                                     const std::vector<std::string>& args, const StopToken& stop,
                                     std::chrono::milliseconds grace) {
  auto pid = spawn_with(program, args, nullptr, /*own_group=*/true);
  if (!pid) return pass_on(std::move(pid));
  GroupOwner group(*pid, grace);
  return group.wait(stop);
}

Result<CapturedRun> run_process_group_capturing_error(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const StopToken& stop, std::chrono::milliseconds grace,
    std::optional<std::chrono::milliseconds> limit) {
  // A file rather than a pipe: nothing has to read while the program runs, and a child it leaves
  // behind holding the descriptor cannot keep us waiting.
  const CHandle<FILE, std::fclose> scratch(std::tmpfile());
  const int fd = scratch ? ::fileno(scratch.get()) : -1;
  auto pid = spawn_with(
      program, args,
      [fd](posix_spawn_file_actions_t& actions) {
        return fd < 0 ? 0 : posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
      },
      /*own_group=*/true);
  if (!pid) return pass_on(std::move(pid));
  GroupOwner group(*pid, grace);
  auto status = group.wait(
      stop, false,
      limit ? std::chrono::steady_clock::now() + *limit : std::chrono::steady_clock::time_point{});
  if (!status) return pass_on(std::move(status));
  CapturedRun run;
  run.status = *status;
  run.timed_out = group.timed_out();
  constexpr off_t TAIL = 64 * 1024;
  const off_t end = fd < 0 ? -1 : ::lseek(fd, 0, SEEK_END);
  if (end > 0 && ::lseek(fd, end > TAIL ? end - TAIL : 0, SEEK_SET) >= 0)
    run.standard_error = read_all(fd);
  return run;
}

}  // namespace kelp

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/c_handle.hpp"
#include "core/cancel.hpp"
#include "core/platform.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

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

// Every spawn passes the child the standard streams alone (and up to `highest_fd` where
// `redirect` sets more up); `redirect` may point them elsewhere.
Result<pid_t> spawn_with(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::function<int(posix_spawn_file_actions_t&)>& redirect,
                         bool own_group = false, int highest_fd = STDERR_FILENO) {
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
  // Nor ignoring the stop signals: the Cocoa shell ignores them to take them from a dispatch
  // source instead, and a copy tool that inherited that would outlast every stop's SIGTERM.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (rc == 0) rc = posix_spawnattr_setsigmask(attr.get(), &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(attr.get(), &stop_signals);
  if (rc == 0 && own_group) {
    rc = posix_spawnattr_setpgroup(attr.get(), 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  if (rc == 0) rc = posix_spawnattr_setflags(attr.get(), flags);
  if (rc == 0) rc = inherit_only_standard_streams(*attr, *actions, highest_fd);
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
  // `watch`: the guard's pipe, closed (so the guard ends what is left of the group) once the
  // leader has been reaped.
  GroupOwner(pid_t leader, std::chrono::milliseconds grace, UniqueFd watch = {})
      : leader_(leader), grace_(grace), watch_(std::move(watch)) {}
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
        watch_.reset();
        // What the leader started may still run in its group.
        if (terminated) (void)::killpg(leader_, SIGKILL);
        return ExitStatus{status};
      }
      if (r < 0 && errno != EINTR) {
        const int error = errno;
        (void)::killpg(leader_, SIGKILL);
        reaped_ = true;  // nothing left to wait for
        watch_.reset();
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
  UniqueFd watch_;
  bool reaped_ = false;
  bool timed_out_ = false;
};

// The descriptors the guard is given: 3 reads the pipe whose only writer is this process, 4
// reports an error number should the tool not start (closed on exec, so its end says it runs).
constexpr int GUARD_WATCH_FD = 3;
constexpr int GUARD_REPORT_FD = 4;

// A copy of `fd` numbered above the guard's two, so that the spawn's dup2 never meets itself.
Result<UniqueFd> above_guard_fds(UniqueFd fd) {
  if (fd.get() > GUARD_REPORT_FD) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, GUARD_REPORT_FD + 1);
  if (moved < 0) return fail_os(errno);
  return UniqueFd(moved);
}

struct Pipe {
  UniqueFd read_end, write_end;
};

Result<Pipe> guard_pipe() {
  int fds[2];
  if (const int rc = make_pipe(fds); rc != 0) return fail_os(rc);
  auto read_end = above_guard_fds(UniqueFd(fds[0]));
  auto write_end = above_guard_fds(UniqueFd(fds[1]));
  if (!read_end) return pass_on(std::move(read_end));
  if (!write_end) return pass_on(std::move(write_end));
  return Pipe{std::move(*read_end), std::move(*write_end)};
}

// The guard leads the group and becomes the tool (it execs it, after forking the watcher), so
// the id it is started with is the tool's. Returns that id and the watch pipe's write end.
Result<std::pair<pid_t, UniqueFd>> spawn_guarded(const ProcessGuard& guard,
                                                 const std::filesystem::path& program,
                                                 const std::vector<std::string>& args,
                                                 int error_fd) {
  auto watch = guard_pipe();
  if (!watch) return pass_on(std::move(watch));
  auto report = guard_pipe();
  if (!report) return pass_on(std::move(report));
  std::vector<std::string> guard_args{program.string()};
  guard_args.insert(guard_args.end(), args.begin(), args.end());
  auto pid = spawn_with(
      guard.program, guard_args,
      [&](posix_spawn_file_actions_t& actions) {
        // Standard error first: `error_fd` may be one of the numbers the guard's two take next.
        int rc =
            error_fd < 0 ? 0 : posix_spawn_file_actions_adddup2(&actions, error_fd, STDERR_FILENO);
        if (rc == 0)
          rc = posix_spawn_file_actions_adddup2(&actions, watch->read_end.get(), GUARD_WATCH_FD);
        if (rc == 0)
          rc = posix_spawn_file_actions_adddup2(&actions, report->write_end.get(), GUARD_REPORT_FD);
        return rc;
      },
      /*own_group=*/true, GUARD_REPORT_FD);
  watch->read_end.reset();
  report->write_end.reset();
  // Missing or not executable: the guard's failure, which would read as the tool's otherwise.
  if (!pid)
    return fail(std::move(pid).error().context("cannot start " + guard.name + " " +
                                               path_text(guard.program)));
  // Nothing until the exec closes the guard's end; an error number when the tool did not start.
  int error = 0;
  std::size_t got = 0;
  while (got < sizeof error) {
    const ssize_t n =
        ::read(report->read_end.get(), reinterpret_cast<char*>(&error) + got, sizeof error - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  if (got == sizeof error && error != 0) {
    (void)wait_for(*pid);
    return fail_os(error);
  }
  return std::make_pair(*pid, std::move(watch->write_end));
}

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

namespace {

// The group run behind both public forms: `error_fd`, when not -1, becomes the program's standard
// error; past `limit` (when given) the group is ended as a stop ends it, and `timed_out` says so.
Result<ExitStatus> run_group(const std::filesystem::path& program,
                             const std::vector<std::string>& args, const StopToken& stop,
                             std::chrono::milliseconds grace, const ProcessGuard& guard,
                             int error_fd, std::optional<std::chrono::milliseconds> limit,
                             bool& timed_out) {
  const auto redirect = [error_fd](posix_spawn_file_actions_t& actions) {
    return error_fd < 0 ? 0 : posix_spawn_file_actions_adddup2(&actions, error_fd, STDERR_FILENO);
  };
  pid_t pid = -1;
  UniqueFd watch;
  if (guard.program.empty()) {
    auto spawned = spawn_with(program, args, redirect, /*own_group=*/true);
    if (!spawned) return pass_on(std::move(spawned));
    pid = *spawned;
  } else {
    auto spawned = spawn_guarded(guard, program, args, error_fd);
    if (!spawned) return pass_on(std::move(spawned));
    pid = spawned->first;
    watch = std::move(spawned->second);
  }
  GroupOwner group(pid, grace, std::move(watch));
  if (guard.started) guard.started(pid);
  auto status = group.wait(
      stop, false,
      limit ? std::chrono::steady_clock::now() + *limit : std::chrono::steady_clock::time_point{});
  timed_out = group.timed_out();
  return status;
}

}  // namespace

Result<ExitStatus> run_process_group(const std::filesystem::path& program,
                                     const std::vector<std::string>& args, const StopToken& stop,
                                     std::chrono::milliseconds grace, const ProcessGuard& guard) {
  bool timed_out = false;
  return run_group(program, args, stop, grace, guard, -1, std::nullopt, timed_out);
}

Result<CapturedRun> run_process_group_capturing_error(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const StopToken& stop, std::chrono::milliseconds grace, const ProcessGuard& guard,
    std::optional<std::chrono::milliseconds> limit) {
  // A file rather than a pipe: nothing has to read while the program runs, and a child it leaves
  // behind holding the descriptor cannot keep us waiting.
  const CHandle<FILE, std::fclose> scratch(std::tmpfile());
  const int fd = scratch ? ::fileno(scratch.get()) : -1;
  CapturedRun run;
  auto status = run_group(program, args, stop, grace, guard, fd, limit, run.timed_out);
  if (!status) return pass_on(std::move(status));
  run.status = *status;
  constexpr off_t TAIL = 64 * 1024;
  const off_t end = fd < 0 ? -1 : ::lseek(fd, 0, SEEK_END);
  if (end > 0 && ::lseek(fd, end > TAIL ? end - TAIL : 0, SEEK_SET) >= 0)
    run.standard_error = read_all(fd);
  return run;
}

}  // namespace kelp

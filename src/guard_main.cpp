// kelp-tool-guard PROGRAM [ARGS...]
// Started by the installer (run_process_group with a guard) as the leader of a new process group,
// with descriptor 3 reading a pipe whose only writer is the installer and descriptor 4 to report
// an error number. It forks a watcher, then becomes PROGRAM (exec), so the installer waits for
// the tool itself. The watcher ends the tool's whole group (SIGTERM, then SIGKILL half a second
// later) when the installer is gone, however it ended (SIGKILL included, which no parent-death
// signal covers on macOS), and also when the tool has exited: what the tool started and left
// behind must not go on writing into what the installer checks next.
// Plain POSIX, no library of ours: it must start fast and hold nothing.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr int WATCH_FD = 3;
constexpr int REPORT_FD = 4;
constexpr int POLL_MS = 100;
constexpr int GRACE_MS = 500;

// Whether the installer has gone: the pipe's end (or an error reading it).
bool installer_gone() {
  char byte;
  for (;;) {
    const ssize_t n = ::read(WATCH_FD, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    return n <= 0;
  }
}

[[noreturn]] void watch(pid_t tool) {
  // Quiet, and holding none of the tool's streams: whoever reads the installer's output to its
  // end must not wait for us.
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int fd = 0; fd <= 2; ++fd) (void)::dup2(null, fd);
    if (null > 2) ::close(null);
  }
  ::close(REPORT_FD);
  // The group's SIGTERM is for the tool; the installer's stop reaches us only with SIGKILL.
  ::signal(SIGTERM, SIG_IGN);
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  for (;;) {
    pollfd p{WATCH_FD, POLLIN, 0};
    const int ready = ::poll(&p, 1, POLL_MS);
    // Orphaned: the tool has exited (the installer closes the pipe once it has reaped it, so
    // this is seen at once). Its group lives on while anything it started does.
    if (::getppid() != tool) break;
    if (ready > 0 && installer_gone()) break;
    if (ready < 0 && errno != EINTR) break;
  }
  ::kill(0, SIGTERM);
  // The whole grace, whether or not the tool has gone: what it started cannot be counted from
  // here (this watcher is one of the group itself).
  ::usleep(GRACE_MS * 1000);
  ::kill(0, SIGKILL);  // what is left of the group, this watcher with it
  ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || ::fcntl(WATCH_FD, F_GETFD) < 0 || ::fcntl(REPORT_FD, F_GETFD) < 0) {
    std::fputs("kelp-tool-guard: started by the installer only\n", stderr);
    return 125;
  }
  (void)::fcntl(REPORT_FD, F_SETFD, FD_CLOEXEC);
  const pid_t tool = ::getpid();
  const pid_t watcher = ::fork();
  if (watcher < 0) {
    const int error = errno;
    (void)!::write(REPORT_FD, &error, sizeof error);
    return 127;
  }
  if (watcher == 0) watch(tool);
  ::close(WATCH_FD);
  ::execv(argv[1], argv + 1);
  const int error = errno;
  (void)!::write(REPORT_FD, &error, sizeof error);
  return 127;
}

// kelp-studio-installer: opens the installer window and runs until it is closed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "app/run.hpp"
#include "core/platform.hpp"

namespace {

// Later writes to standard error and the streams that child processes inherit always have a
// target, even when the program was started with a descriptor closed.
void open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

}  // namespace

int main() {
  open_standard_descriptors();
  std::signal(SIGPIPE, SIG_IGN);
  kelp::name_this_thread("main");
  kelp::run_installer();
}

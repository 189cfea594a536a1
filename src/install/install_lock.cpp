#include "install/install_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/text.hpp"

namespace fs = std::filesystem;

namespace kelp::install {

InstallLock::~InstallLock() {
  // Removed before it is unlocked: whoever opened this file meanwhile finds, once it has the
  // lock, that the name no longer leads to it, and starts over with a new file.
  if (fd_) ::unlink(path_.c_str());
}

Result<InstallLock> lock_install_dir(const fs::path& install_dir) {
  const fs::path path = install_dir / LOCK_FILE_NAME;
  const auto cannot_write = [&](int err) {
    return fail(InstallerError::from_os(err).context("cannot write to " + path_text(install_dir)));
  };
  // A few rounds at most: each lost round means another run released the lock just then.
  for (int round = 0; round < 16; ++round) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (!fd) return cannot_write(errno);
    struct stat held {};
    if (::fstat(fd.get(), &held) != 0) return cannot_write(errno);
    if (!S_ISREG(held.st_mode)) return cannot_write(EEXIST);  // a FIFO or device planted there
    int rc;
    while ((rc = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      if (errno == EWOULDBLOCK) {
        return fail(InstallerError("another installation of Kelp Studio is running in " +
                                       path_text(install_dir) + "; try again when it has finished",
                                   ErrorKind::busy));
      }
      return cannot_write(errno);
    }
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      return InstallLock(path, std::move(fd));
    }
  }
  return cannot_write(EAGAIN);
}

void remove_stale_lock(const fs::path& install_dir) {
  struct stat st {};
  if (::lstat((install_dir / LOCK_FILE_NAME).c_str(), &st) != 0) return;  // never make one here
  (void)lock_install_dir(install_dir);  // taken and released at once: its end removes the file
}

}  // namespace kelp::install

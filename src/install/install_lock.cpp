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

namespace {

// Readable by everyone: flock needs only a descriptor open for reading, so another user's run
// can use the file this one made (it may also remove it: that takes the folder's rights alone).
constexpr mode_t LOCK_MODE = 0644;

// A few rounds at most: each lost round means another run released or replaced the file just then.
constexpr int ROUNDS = 16;

const char* kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "something other than a file";
}

InstallerError not_a_lock_file(const fs::path& path, mode_t mode) {
  return InstallerError(path_text(path) + " is " + kind_of(mode) +
                        ", not a lock file; remove it, then try again");
}

InstallerError cannot_write(const fs::path& install_dir, int err) {
  return InstallerError::from_os(err).context("cannot write to " + path_text(install_dir));
}

enum class Opened { file, gone, replaced };

// Opens the lock file at `path` for reading, making it when there is none. `gone`: it vanished
// between two looks, `replaced`: an unreadable one was removed; either way, look again.
Result<UniqueFd> open_lock_file(const fs::path& install_dir, const fs::path& path, Opened& what) {
  what = Opened::gone;
  UniqueFd made(
      ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, LOCK_MODE));
  if (made) {
    what = Opened::file;
    // The umask may have taken the others' read bit; without it they could not take the lock.
    // Should this fail, the lock still serves this user.
    (void)::fchmod(made.get(), LOCK_MODE);
    return made;
  }
  if (errno != EEXIST) return fail(cannot_write(install_dir, errno));
  // Looked at before it is opened: a FIFO or a device planted there is never opened.
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0) {
    if (errno == ENOENT) return UniqueFd();
    return fail(cannot_write(install_dir, errno));
  }
  if (!S_ISREG(named.st_mode)) return fail(not_a_lock_file(path, named.st_mode));
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return UniqueFd();
    if (errno == ELOOP) return fail(not_a_lock_file(path, S_IFLNK));  // replaced just now
    if (errno != EACCES) return fail(cannot_write(install_dir, errno));
    // A file another user's run made unreadable to us (an earlier installer under a strict
    // umask). This installer's runs always make it readable, so none of them holds it; an
    // earlier installer's run might, a risk taken rather than refusing every run for good.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return fail(InstallerError::from_os(errno).context("cannot replace the lock file " +
                                                         path_text(path) + " of another user"));
    what = Opened::replaced;
    return UniqueFd();
  }
  struct stat held {};
  if (::fstat(fd.get(), &held) != 0) return fail(cannot_write(install_dir, errno));
  if (!S_ISREG(held.st_mode)) return fail(not_a_lock_file(path, held.st_mode));
  what = Opened::file;
  return fd;
}

}  // namespace

InstallLock::~InstallLock() {
  // Removed before it is unlocked: whoever opened this file meanwhile finds, once it has the
  // lock, that the name no longer leads to it, and starts over with a new file.
  if (fd_) ::unlink(path_.c_str());
}

Result<InstallLock> lock_install_dir(const fs::path& install_dir) {
  const fs::path path = install_dir / LOCK_FILE_NAME;
  for (int round = 0; round < ROUNDS; ++round) {
    Opened what = Opened::gone;
    auto fd = open_lock_file(install_dir, path, what);
    if (!fd) return pass_on(std::move(fd));
    if (what != Opened::file) continue;
    int rc;
    while ((rc = ::flock(fd->get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      if (errno == EWOULDBLOCK) {
        return fail(InstallerError("another installation of Kelp Studio is running in " +
                                       path_text(install_dir) + "; try again when it has finished",
                                   ErrorKind::busy));
      }
      return fail(cannot_write(install_dir, errno));
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd->get(), &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      return InstallLock(path, std::move(*fd));
    }
  }
  return fail(cannot_write(install_dir, EAGAIN));
}

}  // namespace kelp::install

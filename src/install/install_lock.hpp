#pragma once
// One install at a time per install folder: a run holds an exclusive lock on a file in the folder
// for its whole life, and a second installer aimed at the same folder is refused at once. Every
// user who may write the folder may take it, whoever made the file.

#include <filesystem>

#include "core/c_handle.hpp"
#include "core/error.hpp"

namespace kelp::install {

// The lock file's name in the install folder.
inline constexpr const char* LOCK_FILE_NAME = ".Kelp Studio.app.lock";

// Held while it lives; its end (or the process's, however it ends) releases the lock. The file is
// removed when the lock is released in the ordinary way. A file left by a run that ended
// otherwise stays until the next run that takes the lock: taking it only to remove the file would
// refuse a run that starts at that moment.
class InstallLock {
 public:
  InstallLock(InstallLock&&) noexcept = default;
  // No move assignment: the lock it would replace must go by the destructor's rule (the file
  // removed before the lock is let go).
  InstallLock& operator=(InstallLock&&) = delete;
  ~InstallLock();

 private:
  friend Result<InstallLock> lock_install_dir(const std::filesystem::path& install_dir);
  InstallLock(std::filesystem::path path, UniqueFd fd)
      : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  UniqueFd fd_;
};

// Takes the lock of `install_dir` (which must exist) without waiting. The file is opened for
// reading only and made readable by all, so the folder's own rights are all a taker needs; one
// that another user made unreadable is replaced. Errors: "another installation of Kelp Studio is
// running in {dir}; try again when it has finished" when another holds it; "{lock file} is {a
// symbolic link, a folder, …}, not a lock file; remove it, then try again" when something else is
// at its name; "cannot write to {dir}" with the system's error when the file cannot be made.
Result<InstallLock> lock_install_dir(const std::filesystem::path& install_dir);

}  // namespace kelp::install

/*
 * Both operations are one renameat2 call, with a flag that makes the kernel swap or refuse
 * atomically.
 */
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "lib/platform.hpp"

namespace kelp {

int exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  // AT_FDCWD resolves relative paths against the current directory.
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0
                                                                                          : errno;
}

}  // namespace kelp

/*
 * Both operations are one renamex_np call, whose flag picks an atomic swap or a refusal to
 * replace; errno is read only on failure.
 */
#include <stdio.h>

#include <cerrno>

#include "lib/platform.hpp"

namespace kelp {

int exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  return ::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0 ? 0 : errno;
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0 ? 0 : errno;
}

}  // namespace kelp

/*
 * Removes a bundle tree, or reports its owner when it is another user's and stays. Ownership is
 * looked up again after a failed removal, so a tree of our own is not reported.
 */
#include "install/left_over.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "install/bundle_tree.hpp"

namespace fs = std::filesystem;

namespace kelp::install {

namespace {

// Another user's tree: neither ours nor one that root may remove whatever it holds.
std::optional<uid_t> others(const fs::path& path) {
  struct stat st {};
  // lstat, so that a symbolic link is judged by its own owner, not its target's.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (st.st_uid == ::geteuid() || ::geteuid() == 0) return std::nullopt;
  return st.st_uid;
}

}  // namespace

std::optional<LeftOver> remove_unless_others(const fs::path& path) {
  // Removing entries takes write and search rights on the folder; AT_EACCESS tests them for the
  // effective user, the one others() compares.
  if (const auto owner = others(path);
      owner && ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return LeftOver{path, user_name(*owner)};  // nothing in it could go
  }
  if (remove_tree(path) == 0) return std::nullopt;
  if (const auto owner = others(path)) return LeftOver{path, user_name(*owner)};
  return std::nullopt;
}

std::string user_name(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 4096);
  passwd entry{};
  passwd* found = nullptr;
  int rc;
  // A buffer of 4096 bytes doubles up to 1 MiB at most; an entry still too large then gives "user
  // 501" for uid 501.
  while ((rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (rc == 0 && found && found->pw_name && *found->pw_name) return found->pw_name;
  return "user " + std::to_string(uid);
}

}  // namespace kelp::install

/*
 * Lists a directory tree as a sorted map, compares two such lists, and deletes trees. record_tree
 * notes each entry's kind and its file size or link target, and first_difference walks two records
 * side by side to name the first path that differs. remove_tree uses neither and works on the disk
 * directly.
 */
#include "install/bundle_tree.hpp"

#include <sys/stat.h>

#include <system_error>

#include "core/text.hpp"

namespace fs = std::filesystem;

namespace kelp::install {

namespace {

const char* kind_name(TreeEntry::Kind kind) {
  switch (kind) {
    case TreeEntry::Kind::directory:
      return "a directory";
    case TreeEntry::Kind::symlink:
      return "a symbolic link";
    case TreeEntry::Kind::file:
      break;
  }
  return "a file";
}

std::string quoted(const std::string& relative) {
  // Built by appending: g++ 12 at -O3 warns (-Wrestrict) about `"`" + std::string&&`.
  std::string out = "`";
  out += lossy_utf8(relative);
  out += '`';
  return out;
}

}  // namespace

Result<TreeRecord> record_tree(const fs::path& root) {
  TreeRecord record;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) return fail_os(ec.value());
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail_os(ec.value());
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) return fail_os(errno);
    TreeEntry entry;
    if (S_ISDIR(st.st_mode)) {
      entry.kind = TreeEntry::Kind::directory;
    } else if (S_ISLNK(st.st_mode)) {
      entry.kind = TreeEntry::Kind::symlink;
      entry.target = fs::read_symlink(it->path(), ec).native();
      if (ec) return fail_os(ec.value());
    } else if (S_ISREG(st.st_mode)) {
      entry.size = static_cast<std::uint64_t>(st.st_size);
    } else {
      // The kind stays file and the size 0, so an empty regular file gets past those two
      // comparisons and differs on the target.
      entry.target = "?";
    }
    record.emplace(it->path().lexically_relative(root).generic_string(), std::move(entry));
  }
  // A failed increment makes the iterator equal to end and leaves the loop, so its error is picked
  // up here; otherwise a partial record would pass as whole.
  if (ec) return fail_os(ec.value());
  return record;
}

std::optional<std::string> first_difference(const TreeRecord& expected, const TreeRecord& actual) {
  auto e = expected.begin();
  auto a = actual.begin();
  while (e != expected.end() || a != actual.end()) {
    // Both maps are sorted, so the smaller path cannot turn up later in the other one. Expected
    // {a, c} against actual {b, c} reports a as missing and never gets to b.
    if (a == actual.end() || (e != expected.end() && e->first < a->first))
      return quoted(e->first) + " is missing";
    if (e == expected.end() || a->first < e->first)
      return quoted(a->first) + " was not in the package";
    if (e->second.kind != a->second.kind) {
      return quoted(e->first) + " is " + kind_name(a->second.kind) + ", unpacked as " +
             kind_name(e->second.kind);
    }
    if (e->second.size != a->second.size) {
      return quoted(e->first) + " holds " + std::to_string(a->second.size) + " bytes, unpacked " +
             std::to_string(e->second.size);
    }
    if (e->second.target != a->second.target)
      return quoted(e->first) + " does not hold what was unpacked";
    ++e;
    ++a;
  }
  return std::nullopt;
}

int remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (!ec) return 0;
  // Make every directory of the tree writable and searchable by its owner, never following a
  // link, then try again.
  struct stat st {};
  // Only a directory can be helped by new permissions; for anything else the first error stands.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ec.value();
  ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
  std::error_code walk;
  for (fs::recursive_directory_iterator it(path, walk), end; !walk && it != end;
       it.increment(walk)) {
    // The walk yields a directory before going into it, so widening its mode here, say 0555 to
    // 0755, lets the next increment open it.
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      ::chmod(it->path().c_str(), (st.st_mode & 07777) | S_IRWXU);
  }
  // An error of the walk itself is not returned; this second removal decides the result.
  fs::remove_all(path, ec);
  return ec.value();
}

}  // namespace kelp::install

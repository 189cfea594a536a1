#pragma once
// What a bundle tree holds, as a record that can be compared: what the unpacker wrote against
// what the copy tool placed. Also the removal of our own trees, read-only folders included.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace kelp::install {

struct TreeEntry {
  enum class Kind { directory, file, symlink };
  Kind kind = Kind::file;
  std::uint64_t size = 0;  // files only
  std::string target;      // symbolic links only
  bool operator==(const TreeEntry&) const = default;
};

// Relative path ("Contents/MacOS/x", "/"-separated) to entry; the root itself is not listed.
using TreeRecord = std::map<std::string, TreeEntry>;

// Walks `root` without following links. Anything that is not a directory, a regular file or a
// symbolic link is listed as a file of size 0 with a target of "?", so that it never matches.
Result<TreeRecord> record_tree(const std::filesystem::path& root);

// The first difference between what was expected and what is there, in path order, as a
// sentence naming the path; none when both hold the same.
std::optional<std::string> first_difference(const TreeRecord& expected, const TreeRecord& actual);

// Removes the tree at `path` (a link alone when it is one). Directories that our unpacking made
// read-only are made writable first, so that a user who may not write into them can still remove
// what is theirs. Returns the last error number, or 0.
int remove_tree(const std::filesystem::path& path);

}  // namespace kelp::install

#pragma once
// The record of what an unpacking wrote, kept entry by entry.

#include <archive_entry.h>

#include <optional>
#include <set>
#include <string>

#include "install/bundle_tree.hpp"

namespace kelp::install {

// Paths are relative to the unpacking's root, in the order written: a later entry replaces an
// earlier one of the same path, and the directories made on the way to an entry are recorded
// too.
class WrittenTree {
 public:
  // An entry left out (a device, a FIFO, a socket): hard links to it are left out as well.
  void skip(const std::string& path) { skipped_.insert(path); }
  bool skipped(const std::string& path) const { return skipped_.contains(path); }

  // Records `entry`, just written at `path`; `hard_link`: the path it was linked to, if any.
  void add(const std::string& path, struct archive_entry* entry,
           const std::optional<std::string>& hard_link);

  TreeRecord take() { return std::move(tree_); }

 private:
  TreeRecord tree_;
  std::set<std::string> skipped_;
};

}  // namespace kelp::install

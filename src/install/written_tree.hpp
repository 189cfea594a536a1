#pragma once
// The record of what an unpacking wrote, kept entry by entry.

#include <archive_entry.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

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

// The paths of an unpacking as a file system that ignores case sees them: two entries, or two
// folders on their way, whose names differ only in case would land on one name there. Only ASCII
// letters are folded: such file systems fold other letters too, but a bundle's names are ASCII
// in practice.
class CaseFoldedPaths {
 public:
  // Records `path` and each folder on its way; returns the first clash found, as (the name seen
  // before, this entry's name for the same thing), or none. The same name again is no clash.
  std::optional<std::pair<std::string, std::string>> add(const std::string& path);

 private:
  std::map<std::string, std::string> seen_;  // folded -> as first written
};

}  // namespace kelp::install

#include "install/written_tree.hpp"

#include <algorithm>
#include <cstdint>

#include "core/text.hpp"

namespace kelp::install {

void WrittenTree::add(const std::string& path, struct archive_entry* entry,
                      const std::optional<std::string>& hard_link) {
  TreeEntry written;
  if (hard_link) {
    auto target = tree_.find(*hard_link);
    if (target != tree_.end()) written = target->second;
  } else if (archive_entry_filetype(entry) == AE_IFDIR) {
    written.kind = TreeEntry::Kind::directory;
  } else if (archive_entry_filetype(entry) == AE_IFLNK) {
    written.kind = TreeEntry::Kind::symlink;
    const char* target = archive_entry_symlink(entry);
    written.target = target ? target : "";
  } else {
    written.size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
  }
  // A file on the way was replaced by a directory; a link on the way was followed (it stays
  // inside), so what is written through it is not where the record says and will not match.
  for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    auto& above = tree_[path.substr(0, slash)];
    if (above.kind != TreeEntry::Kind::symlink)
      above = TreeEntry{TreeEntry::Kind::directory, 0, {}};
  }
  if (written.kind != TreeEntry::Kind::directory) {
    // What was beneath a directory that this entry replaced is gone with it.
    const std::string below = path + "/";
    tree_.erase(tree_.lower_bound(below), tree_.lower_bound(path + "0"));  // '0' follows '/'
  }
  tree_[path] = std::move(written);
}

std::optional<std::pair<std::string, std::string>> CaseFoldedPaths::add(const std::string& path) {
  for (std::size_t end = path.find('/');; end = path.find('/', end + 1)) {
    const std::string name = path.substr(0, end);
    const auto [it, added] = seen_.try_emplace(ascii_lower(name), name);
    if (!added && it->second != name) return std::pair(it->second, name);
    if (end == std::string::npos) return std::nullopt;
  }
}

}  // namespace kelp::install
